// Reads bytes from the app origin or the media scheme. The web engine refuses `fetch` to custom
// schemes, so every such read goes through XMLHttpRequest here.
//
// The media scheme cannot send a status: it answers a picture, or fails the request. A request it
// aborts got no answer from the service (no connection, no session, a time-out, a body too big:
// its 504); any other failure stands for a status outside 2xx that the service (or the scheme, for a
// path it does not serve) answered, whose number pages cannot see.
import { mediaOrigin } from "./adapters";

/** Why a read gave no bytes: nothing answered, or the answer was a status outside 2xx. */
export type ByteReadFailure = "unreachable" | "refused";

export class ByteReadError extends Error {
  override readonly name = "ByteReadError" as const;
  readonly url: string;
  /** The answer's status when pages can see it (504 when the media scheme got no answer); else 0. */
  readonly status: number;
  readonly failure: ByteReadFailure;
  /** What came with a refusal whose status pages can see (the service's error text, say). */
  readonly body: ArrayBuffer | undefined;

  constructor(url: string, status: number, failure: ByteReadFailure, options?: { cause?: unknown; body?: ArrayBuffer }) {
    super(
      failure === "unreachable"
        ? `Reading ${url} failed: no answer`
        : `Reading ${url} failed${status ? ` (${status})` : ""}`,
      options,
    );
    this.url = url;
    this.status = status;
    this.failure = failure;
    this.body = options?.body;
  }
}

/** The status the media scheme stands for when it aborts a request. */
export const mediaNoAnswerStatus = 504;

function isMediaUrl(url: string): boolean {
  return url.startsWith(`${mediaOrigin}/`);
}

type XhrConstructor = new () => XMLHttpRequest;

/** The bytes at the URL, or a `ByteReadError`; `Xhr` is for tests. */
export function xhrBytes(url: string, Xhr: XhrConstructor = XMLHttpRequest): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new Xhr();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => {
      // Custom schemes may report status 0 for a served answer; a failed one ends in `onerror` or `onabort`.
      const ok = (request.status >= 200 && request.status <= 299) || (request.status === 0 && request.response);
      if (ok) resolve(request.response as ArrayBuffer);
      else reject(new ByteReadError(url, request.status, "refused", request.response ? { body: request.response as ArrayBuffer } : undefined));
    };
    request.onabort = () =>
      reject(isMediaUrl(url) ? new ByteReadError(url, mediaNoAnswerStatus, "unreachable") : new ByteReadError(url, 0, "unreachable"));
    request.onerror = () => reject(new ByteReadError(url, 0, isMediaUrl(url) ? "refused" : "unreachable"));
    request.send();
  });
}

/** The bytes at the URL as a blob of the given media type. */
export async function xhrBlob(url: string, type = "", Xhr?: XhrConstructor): Promise<Blob> {
  return new Blob([await xhrBytes(url, Xhr)], { type });
}
