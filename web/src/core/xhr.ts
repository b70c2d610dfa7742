// Reads bytes from the app origin or the media scheme. The web engine refuses `fetch` to custom
// schemes, so every such read goes through XMLHttpRequest here.

export class ByteReadError extends Error {
  override readonly name = "ByteReadError" as const;
  readonly status: number;
  readonly url: string;

  constructor(url: string, status: number, options?: { cause?: unknown }) {
    super(status ? `Reading ${url} failed (${status})` : `Reading ${url} failed`, options);
    this.url = url;
    this.status = status;
  }
}

type XhrConstructor = new () => XMLHttpRequest;

/** The bytes at the URL, or a `ByteReadError`; `Xhr` is for tests. */
export function xhrBytes(url: string, Xhr: XhrConstructor = XMLHttpRequest): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const request = new Xhr();
    request.open("GET", url);
    request.responseType = "arraybuffer";
    request.onload = () => {
      // Custom schemes report status 0 for a served answer; a failed one ends in `onerror` instead.
      const ok = (request.status >= 200 && request.status <= 299) || (request.status === 0 && request.response);
      if (ok) resolve(request.response as ArrayBuffer);
      else reject(new ByteReadError(url, request.status));
    };
    request.onerror = () => reject(new ByteReadError(url, request.status));
    request.send();
  });
}

/** The bytes at the URL as a blob of the given media type. */
export async function xhrBlob(url: string, type = "", Xhr?: XhrConstructor): Promise<Blob> {
  return new Blob([await xhrBytes(url, Xhr)], { type });
}
