/** The native store's text for a document larger than it keeps. */
export const documentTooBigText = "the cache is too big";

/** A write refused because the document's text is larger than the store keeps. */
export class DocumentTooBig extends Error {
  override readonly name = "DocumentTooBig";

  constructor(options?: { cause?: unknown }) {
    super(documentTooBigText, options);
  }
}
