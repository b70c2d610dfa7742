// The file names the pages suggest for downloads; the native side sanitises them again on its own.

export const downloadNameLimit = 100;

/**
 * A name safe to save under: no path separators or "..", no control characters, no leading dot, at
 * most 100 characters; "download" when nothing is left.
 */
export function sanitizeDownloadName(name: string): string {
  let cleaned = Array.from(name.normalize("NFC"))
    .map((c) => (/[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u.test(c) ? "" : c === "/" || c === "\\" ? "_" : c))
    .join("");
  cleaned = cleaned.replace(/\.{2,}/g, ".").replace(/^[\s.]+/, "").trim();
  cleaned = Array.from(cleaned).slice(0, downloadNameLimit).join("").trim();
  return cleaned || "download";
}

/** The Save As name of a picture from someone: built from their name only after it is sanitised. */
export function pictureFileName(from: string): string {
  return sanitizeDownloadName(`vorn-picture-${sanitizeDownloadName(from)}`);
}
