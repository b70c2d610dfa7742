import { afterEach, describe, expect, it, vi } from "vitest";
import { mediaUrl } from "../core/adapters";
import { ByteReadError } from "../core/xhr";
import { FakeClock } from "../core/testkit";
import { createGifSearch, fetchGifPicture, gifPath, gifQuery } from "./gifs";

describe("gifQuery", () => {
  it.each([
    ["  Happy   Cats ", "happy cats"],
    ["\tA\n\nB ", "a b"],
    ["   ", ""],
    ["x".repeat(49) + "YZ", "x".repeat(49) + "y"],
    // Cut by characters, not halves of one.
    ["😀".repeat(51), "😀".repeat(50)],
  ])("cleans %j to %j", (typed, cleaned) => {
    expect(gifQuery(typed)).toBe(cleaned);
  });
});

describe("gifPath", () => {
  it("names the preview or the full GIF, served by the media scheme", () => {
    expect(gifPath("happy-cat")).toBe("/api/messenger/gifs/happy-cat");
    expect(gifPath("happy-cat", "full")).toBe("/api/messenger/gifs/happy-cat?size=full");
    expect(mediaUrl(gifPath("happy-cat", "full"))).toBe("vorn-media://localhost/%2Fapi%2Fmessenger%2Fgifs%2Fhappy-cat%3Fsize%3Dfull");
  });

  it("keeps an id that holds path or query characters inside its own segment", () => {
    expect(gifPath("../avatars/x?size=full")).toBe("/api/messenger/gifs/..%2Favatars%2Fx%3Fsize%3Dfull");
  });
});

describe("fetchGifPicture", () => {
  afterEach(() => vi.unstubAllGlobals());
  const gifBytes = (size: number) => new Uint8Array(size);

  it("reads the full GIF through the media address and prepares it as an animated picture", async () => {
    vi.stubGlobal("createImageBitmap", async () => ({ width: 160, height: 120, close() {} }));
    vi.stubGlobal("URL", Object.assign(Object.create(URL), { createObjectURL: () => "blob:gif", revokeObjectURL: () => {} }));
    const read = vi.fn(async (_url: string, type: string) => new Blob([gifBytes(10)], { type }));
    const picture = await fetchGifPicture("happy-cat", mediaUrl, read);
    expect(read).toHaveBeenCalledWith(mediaUrl("/api/messenger/gifs/happy-cat?size=full"), "image/gif");
    expect(picture).toMatchObject({ width: 160, height: 120, animated: true, local: "blob:gif" });
    expect(picture.bytes.type).toBe("image/gif");
  });

  const url = mediaUrl(gifPath("a", "full"));
  const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value)).buffer;
  it.each([
    ["no answer", new ByteReadError(url, 504, "unreachable"), "Can't reach vorn."],
    ["a read that failed outright", new TypeError("network"), "Can't reach vorn."],
    ["a refusal without a body (the media scheme's)", new ByteReadError(url, 0, "refused"), "That GIF didn't load. Try another."],
    ["a refusal with the service's error", new ByteReadError(url, 404, "refused", { body: json({ error: { message: "That GIF isn't here." } }) }), "That GIF isn't here."],
    ["a refusal with a body that is no error", new ByteReadError(url, 500, "refused", { body: new TextEncoder().encode("<html>").buffer }), "That GIF didn't load. Try another."],
  ])("fails with the picture text for %s", async (_name, failure, text) => {
    const error = await fetchGifPicture("a", mediaUrl, async () => Promise.reject(failure)).catch((e: unknown) => e);
    expect(error).toMatchObject({ name: "PictureError", message: text });
  });

  it("refuses a full GIF over 5 MB", async () => {
    const read = async (_url: string, type: string) => new Blob([gifBytes(6 * 1024 * 1024)], { type });
    await expect(fetchGifPicture("big", mediaUrl, read)).rejects.toMatchObject({ name: "PictureError", message: "GIFs can be up to 5 MB." });
  });
});

describe("createGifSearch", () => {
  it.each([
    ["a failure without a message", new Error(""), "GIF search isn't answering."],
    ["a rejection that is no error", undefined, "GIF search isn't answering."],
    ["a failure with its message", new Error("GIF search isn't available."), "GIF search isn't available."],
  ])("ends loading with the search error for %s", async (_name, failure, text) => {
    const search = createGifSearch(() => Promise.reject(failure), new FakeClock());
    search.type("");
    await Promise.resolve();
    await Promise.resolve();
    expect(search.get()).toMatchObject({ query: "", loading: false, error: text, gifs: [] });
  });

  it("keeps only well-formed GIFs and a whole-number next offset", async () => {
    const answer = { gifs: [{ id: "a", title: "A", width: 4, height: 3 }, { id: "", title: "B", width: 1, height: 1 }, { id: "c", title: "C", width: 0, height: 1 }, "x"], next: "12" };
    const search = createGifSearch(async () => answer, new FakeClock());
    search.type("");
    await Promise.resolve();
    await Promise.resolve();
    expect(search.get()).toMatchObject({ gifs: [{ id: "a" }], next: null, loading: false });
  });
});
