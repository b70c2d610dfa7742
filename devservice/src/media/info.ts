// Reads the type, size and animation of an uploaded picture from its bytes.

export type PictureType = "image/jpeg" | "image/png" | "image/gif" | "image/webp";

export const pictureTypes: readonly PictureType[] = ["image/jpeg", "image/png", "image/gif", "image/webp"];

export interface PictureInfo {
    type: PictureType;
    width: number;
    height: number;
    animated: boolean;
}

// The picture's facts, or undefined when the bytes are not a picture of a known type.
export function pictureInfo(bytes: Buffer): PictureInfo | undefined {
    try {
        return png(bytes) ?? gif(bytes) ?? jpeg(bytes) ?? webp(bytes);
    } catch (e) {
        if (e instanceof RangeError) return undefined; // truncated
        throw e;
    }
}

function valid(info: PictureInfo): PictureInfo | undefined {
    return info.width > 0 && info.height > 0 ? info : undefined;
}

function png(b: Buffer): PictureInfo | undefined {
    if (b.length < 24 || b.readUInt32BE(0) !== 0x89504e47 || b.readUInt32BE(4) !== 0x0d0a1a0a) return undefined;
    if (b.toString("ascii", 12, 16) !== "IHDR") return undefined;
    let animated = false;
    for (let at = 8; at + 8 <= b.length; ) {
        const length = b.readUInt32BE(at);
        const type = b.toString("ascii", at + 4, at + 8);
        if (type === "acTL") animated = true;
        if (type === "IDAT" || type === "IEND") break;
        at += 12 + length;
    }
    return valid({ type: "image/png", width: b.readUInt32BE(16), height: b.readUInt32BE(20), animated });
}

function gif(b: Buffer): PictureInfo | undefined {
    const magic = b.toString("ascii", 0, 6);
    if (magic !== "GIF87a" && magic !== "GIF89a") return undefined;
    const width = b.readUInt16LE(6);
    const height = b.readUInt16LE(8);
    const packed = b.readUInt8(10);
    let at = 13 + (packed & 0x80 ? 3 << ((packed & 7) + 1) : 0);
    const skipBlocks = () => {
        for (let size = b.readUInt8(at++); size !== 0; size = b.readUInt8(at++)) at += size;
    };
    let frames = 0;
    for (;;) {
        const tag = b.readUInt8(at++);
        if (tag === 0x3b) break;
        if (tag === 0x21) {
            at++; // label
            skipBlocks();
        } else if (tag === 0x2c) {
            const local = b.readUInt8(at + 8);
            at += 9 + (local & 0x80 ? 3 << ((local & 7) + 1) : 0);
            at++; // LZW minimum code size
            skipBlocks();
            frames++;
        } else return undefined;
    }
    if (frames === 0) return undefined;
    return valid({ type: "image/gif", width, height, animated: frames > 1 });
}

function jpeg(b: Buffer): PictureInfo | undefined {
    if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return undefined;
    for (let at = 2; ; ) {
        if (b.readUInt8(at) !== 0xff) return undefined;
        let marker = b.readUInt8(at + 1);
        while (marker === 0xff) marker = b.readUInt8(++at + 1);
        at += 2;
        if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        if (marker === 0xd9 || marker === 0xda) return undefined; // no frame header before the scan
        const length = b.readUInt16BE(at);
        if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
            return valid({ type: "image/jpeg", height: b.readUInt16BE(at + 3), width: b.readUInt16BE(at + 5), animated: false });
        at += length;
    }
}

function webp(b: Buffer): PictureInfo | undefined {
    if (b.length < 30 || b.toString("ascii", 0, 4) !== "RIFF" || b.toString("ascii", 8, 12) !== "WEBP") return undefined;
    const kind = b.toString("ascii", 12, 16);
    if (kind === "VP8 ") {
        if (b[23] !== 0x9d || b[24] !== 0x01 || b[25] !== 0x2a) return undefined;
        return valid({ type: "image/webp", width: b.readUInt16LE(26) & 0x3fff, height: b.readUInt16LE(28) & 0x3fff, animated: false });
    }
    if (kind === "VP8L") {
        if (b[20] !== 0x2f) return undefined;
        const bits = b.readUInt32LE(21);
        return valid({ type: "image/webp", width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1, animated: false });
    }
    if (kind === "VP8X") {
        const flags = b.readUInt8(20);
        return valid({
            type: "image/webp",
            width: b.readUIntLE(24, 3) + 1,
            height: b.readUIntLE(27, 3) + 1,
            animated: (flags & 0x02) !== 0,
        });
    }
    return undefined;
}
