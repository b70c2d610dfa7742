import { describe, expect, it } from "vitest";
import { mediaUrl } from "./adapters";
import { ByteReadError, xhrBytes } from "./xhr";

type Ending = "load" | "error" | "abort";

function fakeXhr(outcome: { status: number; response: ArrayBuffer | null; ending?: Ending }) {
  return class {
    status = 0;
    response: ArrayBuffer | null = null;
    responseType = "";
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    opened = "";
    open(_method: string, url: string) {
      this.opened = url;
    }
    send() {
      queueMicrotask(() => {
        this.status = outcome.status;
        this.response = outcome.response;
        const ending = outcome.ending ?? "load";
        if (ending === "error") this.onerror?.();
        else if (ending === "abort") this.onabort?.();
        else this.onload?.();
      });
    }
  } as unknown as new () => XMLHttpRequest;
}

const media = mediaUrl("/api/messenger/pictures/p1");
const asset = "vorn-app://localhost/messenger-buzz-2.mp3";

describe("xhrBytes", () => {
  const bytes = new Uint8Array([1, 2, 3]).buffer;
  it.each([
    ["a 200 answer", media, { status: 200, response: bytes }],
    ["a custom scheme's answer with status 0", asset, { status: 0, response: bytes }],
    ["an empty 200 (the media scheme's answer for what is no picture)", media, { status: 200, response: new ArrayBuffer(0) }],
  ])("resolves %s", async (_name, url, outcome) => {
    await expect(xhrBytes(url, fakeXhr(outcome))).resolves.toBe(outcome.response);
  });

  it.each([
    ["a 404 that a page can see", asset, { status: 404, response: bytes }, 404, "refused"],
    ["a media status outside 2xx (the scheme fails the request)", media, { status: 0, response: null, ending: "error" as const }, 0, "refused"],
    ["no answer from the service (the scheme aborts the request)", media, { status: 0, response: null, ending: "abort" as const }, 504, "unreachable"],
    ["a failed read at the app origin", asset, { status: 0, response: null, ending: "error" as const }, 0, "unreachable"],
  ])("rejects %s", async (_name, url, outcome, status, failure) => {
    const error = await xhrBytes(url, fakeXhr(outcome)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ByteReadError);
    expect(error).toMatchObject({ url, status, failure, name: "ByteReadError" });
  });
});
