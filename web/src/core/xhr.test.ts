import { describe, expect, it } from "vitest";
import { ByteReadError, xhrBytes } from "./xhr";

function fakeXhr(outcome: { status: number; response: ArrayBuffer | null; error?: boolean }) {
  return class {
    status = 0;
    response: ArrayBuffer | null = null;
    responseType = "";
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    opened = "";
    open(_method: string, url: string) {
      this.opened = url;
    }
    send() {
      queueMicrotask(() => {
        this.status = outcome.status;
        this.response = outcome.response;
        if (outcome.error) this.onerror?.();
        else this.onload?.();
      });
    }
  } as unknown as new () => XMLHttpRequest;
}

describe("xhrBytes", () => {
  const bytes = new Uint8Array([1, 2, 3]).buffer;
  it.each([
    ["a 200 answer", { status: 200, response: bytes }, true],
    ["a custom scheme's answer with status 0", { status: 0, response: bytes }, true],
    ["a 404", { status: 404, response: bytes }, false],
    ["a network error", { status: 0, response: null, error: true }, false],
  ])("%s", async (_name, outcome, ok) => {
    const read = xhrBytes("vorn-media://localhost/x", fakeXhr(outcome));
    if (ok) await expect(read).resolves.toBe(bytes);
    else await expect(read).rejects.toBeInstanceOf(ByteReadError);
  });
});
