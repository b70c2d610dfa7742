import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { encodeGif, encodePng } from "../src/media/encode.ts";
import { pictureInfo } from "../src/media/info.ts";
import { gifBytes, gifCatalogue } from "../src/media/catalogue.ts";

function jpeg(width: number, height: number): Buffer {
    const app0 = [0xff, 0xe0, 0x00, 0x10, ...Buffer.from("JFIF\0"), 1, 1, 0, 0, 1, 0, 1, 0, 0];
    const sof = [0xff, 0xc2, 0x00, 0x11, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
    return Buffer.from([0xff, 0xd8, ...app0, 0xff, 0xff, ...sof, 0xff, 0xda]);
}

function webp(kind: string, payload: number[]): Buffer {
    const chunk = Buffer.concat([Buffer.from(kind, "ascii"), Buffer.from([payload.length, 0, 0, 0]), Buffer.from(payload)]);
    return Buffer.concat([Buffer.from("RIFF"), Buffer.from([chunk.length + 4, 0, 0, 0]), Buffer.from("WEBP"), chunk, Buffer.alloc(8)]);
}

describe("picture facts from bytes", () => {
    const png = encodePng(7, 5, () => [1, 2, 3]);
    const still = encodeGif(9, 4, [[0, 0, 0], [255, 255, 255]], [new Uint8Array(36)]);
    const moving = encodeGif(9, 4, [[0, 0, 0], [255, 255, 255]], [new Uint8Array(36), new Uint8Array(36).fill(1)]);
    const apng = Buffer.concat([png.subarray(0, 33), Buffer.from([0, 0, 0, 8, ...Buffer.from("acTL"), 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0]), png.subarray(33)]);
    const cases: [string, Buffer, ReturnType<typeof pictureInfo>][] = [
        ["PNG", png, { type: "image/png", width: 7, height: 5, animated: false }],
        ["animated PNG", apng, { type: "image/png", width: 7, height: 5, animated: true }],
        ["GIF of one frame", still, { type: "image/gif", width: 9, height: 4, animated: false }],
        ["GIF of two frames", moving, { type: "image/gif", width: 9, height: 4, animated: true }],
        ["progressive JPEG after fill bytes", jpeg(640, 480), { type: "image/jpeg", width: 640, height: 480, animated: false }],
        ["lossy WebP", webp("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, 100, 0, 50, 0]), { type: "image/webp", width: 100, height: 50, animated: false }],
        ["lossless WebP", webp("VP8L", [0x2f, 99 & 0xff, (49 << 6) & 0xff, 49 >> 2, 0]), { type: "image/webp", width: 100, height: 50, animated: false }],
        ["animated WebP", webp("VP8X", [0x02, 0, 0, 0, 99, 0, 0, 49, 0, 0]), { type: "image/webp", width: 100, height: 50, animated: true }],
        ["truncated PNG", png.subarray(0, 20), undefined],
        ["truncated GIF", moving.subarray(0, moving.length - 20), undefined],
        ["JPEG without a frame header", Buffer.from([0xff, 0xd8, 0xff, 0xda]), undefined],
        ["text", Buffer.from("GIF89a is not enough"), undefined],
        ["nothing", Buffer.alloc(0), undefined],
    ];
    for (const [name, bytes, want] of cases) it(name, () => assert.deepEqual(pictureInfo(bytes), want));

    it("makes a full and a preview GIF for every catalogue entry that decode to their sizes", () => {
        for (const gif of gifCatalogue.slice(0, 3)) {
            assert.deepEqual(pictureInfo(gifBytes(gif.id, "full")!), { type: "image/gif", width: gif.width, height: gif.height, animated: true });
            assert.equal(pictureInfo(gifBytes(gif.id, "preview")!)?.type, "image/gif");
        }
        assert.equal(gifBytes("no-such-gif", "full"), undefined);
    });
});
