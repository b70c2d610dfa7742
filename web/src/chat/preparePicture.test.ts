import { afterEach, describe, expect, it, vi } from "vitest";
import { isOwnLocalUrl, maxPictureResult, preparePicture, releaseLocalUrl, type PictureCodec } from "./preparePicture";

/** A file of `size` bytes without allocating them. */
function fileOf(type: string, size: number): Blob {
  const blob = new Blob([], { type });
  Object.defineProperty(blob, "size", { value: size });
  return blob;
}

interface Drawn {
  calls: string[];
  closed: number;
}

/** A codec over a decoded picture of the given size; `encoders` answer the size of each type's result, or none. */
function fakeCodec(width: number, height: number, encoders: Record<string, number | undefined>, drawn: Drawn): PictureCodec {
  return {
    decode: async () => ({ width, height, close: () => void drawn.closed++ }),
    canvas: (w, h) => {
      drawn.calls.push(`canvas ${w}x${h}`);
      const context = {
        clearRect: () => drawn.calls.push("clear"),
        fillRect: () => drawn.calls.push(`fill ${context.fillStyle}`),
        drawImage: () => drawn.calls.push("draw"),
        fillStyle: "",
      } as unknown as CanvasRenderingContext2D;
      return {
        context,
        encode: async (type) => {
          drawn.calls.push(`encode ${type}`);
          const size = encoders[type];
          if (size === undefined) return new Blob([], { type: "image/png" });
          return fileOf(type, size);
        },
      };
    },
  };
}

const created: string[] = [];
vi.stubGlobal("URL", Object.assign(Object.create(URL), {
  createObjectURL: () => {
    const url = `blob:test/${created.length}`;
    created.push(url);
    return url;
  },
  revokeObjectURL: vi.fn(),
}));

afterEach(() => created.splice(0).forEach(releaseLocalUrl));

describe("preparePicture", () => {
  it.each([
    [4000, 3000, 1600, 1200],
    [4000, 1, 1600, 1],
    [1000, 1, 1000, 1],
    [3000, 4000, 1200, 1600],
  ])("scales %i x %i to %i x %i", async (w, h, width, height) => {
    const drawn = { calls: [], closed: 0 };
    const picture = await preparePicture(fileOf("image/jpeg", 1000), fakeCodec(w, h, { "image/webp": 1000 }, drawn));
    expect(picture).toMatchObject({ width, height, animated: false });
    expect(picture.bytes.type).toBe("image/webp");
    expect(isOwnLocalUrl(picture.local)).toBe(true);
    expect(drawn.closed).toBe(1);
  });

  it("keeps transparency for WebP and paints white under it for JPEG", async () => {
    const webp = { calls: [] as string[], closed: 0 };
    await preparePicture(fileOf("image/png", 10), fakeCodec(10, 10, { "image/webp": 5 }, webp));
    expect(webp.calls).toEqual(["canvas 10x10", "clear", "draw", "encode image/webp"]);

    const jpeg = { calls: [] as string[], closed: 0 };
    const picture = await preparePicture(fileOf("image/png", 10), fakeCodec(10, 10, { "image/jpeg": 5 }, jpeg));
    expect(picture.bytes.type).toBe("image/jpeg");
    expect(jpeg.calls).toEqual(["canvas 10x10", "clear", "draw", "encode image/webp", "clear", "fill #ffffff", "draw", "encode image/jpeg"]);
  });

  it("tries a lower JPEG quality, then gives up as too big", async () => {
    const drawn = { calls: [] as string[], closed: 0 };
    const codec = fakeCodec(10, 10, { "image/webp": maxPictureResult + 1, "image/jpeg": maxPictureResult + 1 }, drawn);
    await expect(preparePicture(fileOf("image/jpeg", 10), codec)).rejects.toThrow("That picture is too big.");
    expect(drawn.calls.filter((c) => c.startsWith("encode"))).toHaveLength(3);
    expect(drawn.closed).toBe(1);
  });

  it.each([
    ["image/gif", 5_242_881, "GIFs can be up to 5 MB."],
    ["image/heic", 100, "That isn't a picture. Try a JPEG, PNG, WebP or GIF."],
    ["image/tiff", 100, "That isn't a picture. Try a JPEG, PNG, WebP or GIF."],
    ["text/plain", 100, "That isn't a picture. Try a JPEG, PNG, WebP or GIF."],
    ["image/png", 41_943_041, "That picture is too big."],
  ])("refuses %s of %i bytes", async (type, size, message) => {
    const drawn = { calls: [] as string[], closed: 0 };
    await expect(preparePicture(fileOf(type, size), fakeCodec(10, 10, { "image/webp": 1 }, drawn))).rejects.toThrow(message);
  });

  it("sends a GIF as it is, whatever its size in pixels", async () => {
    const drawn = { calls: [] as string[], closed: 0 };
    const gif = fileOf("IMAGE/GIF", 4_000_000);
    const picture = await preparePicture(gif, fakeCodec(2000, 2000, {}, drawn));
    expect(picture).toMatchObject({ bytes: gif, width: 2000, height: 2000, animated: true });
    expect(drawn.calls).toEqual([]);
  });

  it("says a picture that does not decode can't be opened", async () => {
    const codec: PictureCodec = { decode: () => Promise.reject(new Error("bad")), canvas: () => ({ context: null, encode: async () => null }) };
    await expect(preparePicture(fileOf("image/png", 10), codec)).rejects.toThrow("That picture can't be opened.");
  });
});
