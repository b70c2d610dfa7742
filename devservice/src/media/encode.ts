// Encoders for the small pictures the service makes itself (avatars, the GIF catalogue, test
// pictures): PNG with zlib, GIF with an LZW stream of literal codes.
import { deflateSync } from "node:zlib";

export type Rgb = readonly [number, number, number];

const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

function crc32(bytes: Buffer): number {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

// Encodes an RGB picture given by `pixel(x, y)` as PNG.
export function encodePng(width: number, height: number, pixel: (x: number, y: number) => Rgb): Buffer {
    const raw = Buffer.alloc((width * 3 + 1) * height);
    let at = 0;
    for (let y = 0; y < height; y++) {
        raw[at++] = 0; // filter: none
        for (let x = 0; x < width; x++) {
            const [r, g, b] = pixel(x, y);
            raw[at++] = r;
            raw[at++] = g;
            raw[at++] = b;
        }
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // colour type: RGB
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk("IHDR", ihdr),
        chunk("IDAT", deflateSync(raw)),
        chunk("IEND", Buffer.alloc(0)),
    ]);
}

const minCodeSize = 7; // palettes of up to 128 colours

// LZW data made only of literal codes, with a clear code before the code width would grow.
function lzwLiterals(indices: Uint8Array): Buffer {
    const clear = 1 << minCodeSize;
    const end = clear + 1;
    const width = minCodeSize + 1;
    const out: number[] = [];
    let acc = 0;
    let bits = 0;
    const put = (code: number) => {
        acc |= code << bits;
        bits += width;
        while (bits >= 8) {
            out.push(acc & 0xff);
            acc >>>= 8;
            bits -= 8;
        }
    };
    put(clear);
    let next = end + 1;
    let fresh = true;
    for (const index of indices) {
        put(index);
        if (!fresh) next++;
        fresh = false;
        if (next >= (1 << width) - 1) {
            put(clear);
            next = end + 1;
            fresh = true;
        }
    }
    put(end);
    if (bits > 0) out.push(acc & 0xff);
    const blocks: number[] = [minCodeSize];
    for (let i = 0; i < out.length; i += 255) {
        const part = out.slice(i, i + 255);
        blocks.push(part.length, ...part);
    }
    blocks.push(0);
    return Buffer.from(blocks);
}

// Encodes frames of palette indices (each `width` x `height`) as a GIF; several frames loop forever.
export function encodeGif(width: number, height: number, palette: readonly Rgb[], frames: Uint8Array[], delayCs = 20): Buffer {
    if (palette.length > 1 << minCodeSize) throw new Error("palette too large");
    const parts: Buffer[] = [Buffer.from("GIF89a", "ascii")];
    const screen = Buffer.alloc(7);
    screen.writeUInt16LE(width, 0);
    screen.writeUInt16LE(height, 2);
    screen[4] = 0x80 | (7 << 4) | (minCodeSize - 1); // global table of 2^minCodeSize entries
    parts.push(screen);
    const table = Buffer.alloc(3 << minCodeSize);
    palette.forEach(([r, g, b], i) => table.set([r, g, b], i * 3));
    parts.push(table);
    if (frames.length > 1)
        parts.push(Buffer.from([0x21, 0xff, 0x0b, ...Buffer.from("NETSCAPE2.0", "ascii"), 0x03, 0x01, 0x00, 0x00, 0x00]));
    for (const frame of frames) {
        parts.push(Buffer.from([0x21, 0xf9, 0x04, 0x04, delayCs & 0xff, delayCs >> 8, 0x00, 0x00]));
        const descriptor = Buffer.alloc(10);
        descriptor[0] = 0x2c;
        descriptor.writeUInt16LE(width, 5);
        descriptor.writeUInt16LE(height, 7);
        parts.push(descriptor, lzwLiterals(frame));
    }
    parts.push(Buffer.from([0x3b]));
    return Buffer.concat(parts);
}
