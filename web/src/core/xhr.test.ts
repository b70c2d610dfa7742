import { describe, expect, it } from "vitest";
import { mediaUrl } from "./adapters";
import { fakeXhr, type XhrOutcome } from "./fakeXhr";
import { ByteReadError, xhrBytes } from "./xhr";

const fake = (outcome: XhrOutcome) => fakeXhr(() => outcome).Xhr;

const media = mediaUrl("/api/messenger/pictures/p1");
const asset = "vorn-app://localhost/messenger-buzz-2.mp3";

describe("xhrBytes", () => {
  const bytes = new Uint8Array([1, 2, 3]).buffer;
  it.each([
    ["a 200 answer", media, { status: 200, response: bytes }],
    ["a custom scheme's answer with status 0", asset, { status: 0, response: bytes }],
    ["an empty 200 (the media scheme's answer for what is no picture)", media, { status: 200, response: new ArrayBuffer(0) }],
  ])("resolves %s", async (_name, url, outcome) => {
    await expect(xhrBytes(url, fake(outcome))).resolves.toBe(outcome.response);
  });

  it.each([
    ["a 404 that a page can see", asset, { status: 404, response: bytes }, 404, "refused"],
    ["a media status outside 2xx (the scheme fails the request)", media, { status: 0, response: null, ending: "error" as const }, 0, "refused"],
    ["no answer from the service (the scheme aborts the request)", media, { status: 0, response: null, ending: "abort" as const }, 504, "unreachable"],
    ["a failed read at the app origin", asset, { status: 0, response: null, ending: "error" as const }, 0, "unreachable"],
  ])("rejects %s", async (_name, url, outcome, status, failure) => {
    const error = await xhrBytes(url, fake(outcome)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ByteReadError);
    expect(error).toMatchObject({ url, status, failure, name: "ByteReadError" });
    // What a visible refusal came with stays readable (the service's error text, say).
    expect((error as ByteReadError).body).toBe(outcome.response ?? undefined);
  });
});
