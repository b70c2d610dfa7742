import { describe, expect, it, vi } from "vitest";
import { dismissToast, useToasts } from "../app/toasts";

const near = (values: number[]) => values.map((v) => Math.round(v * 1e6) / 1e6 + 0);
import { clampOffset, cropOutputSize, placement, renderCrop, wheelZoom } from "./crop";
import { pictureFileName, sanitizeDownloadName } from "./downloadName";
import { fitPicture } from "./PhotoViewer";
import { pictureType, savePicture } from "./saveAs";

describe("the cropper's geometry", () => {
  const wide = { width: 400, height: 300 };
  it.each([
    ["a 400×300 picture at zoom 1 moves sideways by at most 33⅓ px and not vertically", wide, 1, { x: 90, y: -40 }, { x: 100 / 3, y: 0 }],
    ["…and the other way", wide, 1, { x: -90, y: 5 }, { x: -100 / 3, y: 0 }],
    ["zoomed in, it moves both ways", wide, 2, { x: 500, y: -500 }, { x: (400 * (2 / 3) * 2 - 200) / 2, y: -100 }],
    ["a square picture at zoom 1 stays put", { width: 50, height: 50 }, 1, { x: 3, y: 3 }, { x: 0, y: 0 }],
    ["an offset inside the room is kept", wide, 2, { x: 10, y: -10 }, { x: 10, y: -10 }],
  ])("%s", (_, image, zoom, offset, held) => {
    const result = clampOffset(offset, image, zoom);
    expect(result.x).toBeCloseTo(held.x, 6);
    expect(result.y).toBeCloseTo(held.y, 6);
  });

  it("zooming out after dragging pulls the picture back over the stage", () => {
    const dragged = clampOffset({ x: 200, y: 200 }, wide, 3);
    expect(dragged.y).toBeGreaterThan(0);
    const back = clampOffset(dragged, wide, 1);
    expect(back.x).toBeCloseTo(100 / 3, 6);
    expect(back.y).toBeCloseTo(0, 6);
  });

  it.each([
    [1, 100, 1],
    [1, -250, 1.5],
    [3.9, -500, 4],
    [2, 5000, 1],
  ])("zoom %s after a wheel turn of %s is %s", (zoom, delta, next) => {
    expect(wheelZoom(zoom, delta)).toBeCloseTo(next, 6);
  });

  it("draws the stage's view scaled to the output square", () => {
    const at = placement(wide, 1, { x: 30, y: 0 }, cropOutputSize);
    expect(near([at.left, at.top, at.width, at.height])).toEqual([-1.6, 0, 128, 96]);
  });
});

describe("the saved display image", () => {
  function canvas(encodes: string[]) {
    const drawn: number[][] = [];
    const asked: string[] = [];
    const made = {
      width: 0,
      height: 0,
      getContext: () => ({ drawImage: (_: unknown, ...at: number[]) => drawn.push(at), imageSmoothingEnabled: false, imageSmoothingQuality: "low" }) as unknown as CanvasRenderingContext2D,
      toBlob: (done: (blob: Blob | null) => void, type = "image/png") => {
        asked.push(type);
        done(encodes.includes(type) ? new Blob(["x"], { type }) : type === "image/webp" ? new Blob(["x"], { type: "image/png" }) : null);
      },
    };
    return { made, drawn, asked };
  }
  const image = { width: 400, height: 300 } as unknown as CanvasImageSource & { width: number; height: number };

  it("is a 96×96 WebP of the framed part", async () => {
    const c = canvas(["image/webp", "image/png"]);
    const blob = await renderCrop(image, 1, { x: 0, y: 0 }, () => c.made);
    expect([c.made.width, c.made.height]).toEqual([96, 96]);
    expect(blob.type).toBe("image/webp");
    expect(c.drawn.map(near)).toEqual([[-16, 0, 128, 96]]);
  });

  it("is a PNG where the web view cannot encode WebP", async () => {
    const c = canvas(["image/png"]);
    expect((await renderCrop(image, 1, { x: 0, y: 0 }, () => c.made)).type).toBe("image/png");
    expect(c.asked).toEqual(["image/webp", "image/png"]);
  });

  it("fails with a clear text when nothing can be encoded or drawn", async () => {
    await expect(renderCrop(image, 1, { x: 0, y: 0 }, () => canvas([]).made)).rejects.toThrow("Couldn't read that picture");
    const flat = { ...canvas([]).made, getContext: () => null };
    await expect(renderCrop(image, 1, { x: 0, y: 0 }, () => flat)).rejects.toThrow("This browser can't resize pictures");
  });
});

describe("download names", () => {
  it.each([
    ["../../.bashrc", "_._.bashrc"],
    ["a/b", "a_b"],
    ["a\\b", "a_b"],
    ["bad\u0000na\u001bme\n.png", "badname.png"],
    ["x".repeat(300), "x".repeat(100)],
    ["", "download"],
    ["...", "download"],
    [".hidden", "hidden"],
    ["  holiday photo.jpg ", "holiday photo.jpg"],
    ["e\u0301té", "été"],
  ])("%j is saved as %j", (name, saved) => {
    expect(sanitizeDownloadName(name)).toBe(saved);
  });

  it("never leaves a separator, a dot-dot, a leading dot or a direction override", () => {
    for (const name of ["../../etc/passwd", "..", "./.", "a/../b", "\u202e.exe", "invoice\u202efdp.exe", "a\u202e/\u202e..\u202e/b"]) {
      const saved = sanitizeDownloadName(name);
      expect(saved).not.toMatch(/[/\\]|\.\.|^\.|[\u200e\u200f\u202a-\u202e\u2066-\u2069]/u);
    }
  });

  it.each([
    ["Ann", "vorn-picture-Ann"],
    ["../../Ann", "vorn-picture-_._Ann"],
    ["", "vorn-picture-download"],
    ["A".repeat(200), `vorn-picture-${"A".repeat(87)}`],
  ])("a picture from %j is suggested as %j", (from, name) => {
    expect(pictureFileName(from)).toBe(name);
  });
});

describe("the photo viewer's fit", () => {
  // The room is the 1440 × 900 area's window less the frame: see the window sizes of the chats manager.
  it.each([
    [4000, 3000, 753, 565, { width: 753, height: 565 }],
    [50, 40, 274, 120, { width: 160, height: 120 }],
    [1000, 500, 2000, 2000, { width: 1000, height: 500 }],
    [301, 201, 150.5, 1000, { width: 160, height: 120 }],
  ])("%s × %s in a %s × %s room is shown at %j", (w, h, rw, rh, shown) => {
    expect(fitPicture(w, h, rw, rh)).toEqual(shown);
  });
});

describe("Save As… of a picture", () => {
  const bytes = (...values: number[]) => new Uint8Array([...values, ...new Array(16).fill(0)]);
  it.each([
    { what: "JPEG", data: bytes(0xff, 0xd8, 0xff, 0xe0), type: "image/jpeg" },
    { what: "PNG", data: bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), type: "image/png" },
    { what: "GIF", data: bytes(0x47, 0x49, 0x46, 0x38, 0x39, 0x61), type: "image/gif" },
    { what: "WebP", data: bytes(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x45, 0x42, 0x50), type: "image/webp" },
    { what: "RIFF that is not WebP", data: bytes(0x52, 0x49, 0x46, 0x46, 1, 2, 3, 4, 0x57, 0x41, 0x56, 0x45), type: "" },
    { what: "text", data: new TextEncoder().encode("<svg xmlns="), type: "" },
    { what: "nothing", data: new Uint8Array(), type: "" },
  ])("$what is handed over as $type", ({ data, type }) => {
    expect(pictureType(data)).toBe(type);
  });

  // No document here: a Save As that went on to hand over a download would throw.
  it("a picture that cannot be read is reported, and nothing is downloaded", async () => {
    class FailingXhr {
      responseType = "";
      onerror: () => void = () => {};
      open() {}
      send() {
        setTimeout(() => this.onerror(), 0);
      }
    }
    vi.stubGlobal("XMLHttpRequest", FailingXhr);
    try {
      await savePicture("vorn-media://localhost/x", "vorn-picture-Bob");
      expect(useToasts.getState().items.map((t) => t.title)).toEqual(["Couldn't save vorn-picture-Bob:"]);
    } finally {
      vi.unstubAllGlobals();
      for (const toast of useToasts.getState().items) dismissToast(toast.id);
    }
  });
});
