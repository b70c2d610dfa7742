// The GIF catalogue: a few small animated GIFs made on first use, searchable by title words.
import { encodeGif, encodePng, type Rgb } from "./encode.ts";

export interface GifEntry {
    id: string;
    title: string;
    width: number; // of the full GIF
    height: number;
}

const titles = [
    "happy cat", "dancing dog", "thumbs up", "high five", "party time", "good morning",
    "good night", "thank you", "laughing", "facepalm", "mind blown", "slow clap",
    "cat typing", "dog waving", "happy dance", "sad rain", "coffee time", "pizza party",
    "hello wave", "bye bye", "yes yes yes", "no way", "cool shades", "sleepy cat",
];

export const gifPageSize = 12;
const full = { width: 160, height: 120, frames: 4 };
const preview = { width: 80, height: 60, frames: 2 };

export const gifCatalogue: GifEntry[] = titles.map((title) => ({
    id: title.replace(/ /g, "-"),
    title,
    width: full.width,
    height: full.height,
}));

// One page of the search: every word of the query must start a word of the title; "" is trending.
export function searchGifs(query: string, offset: number): { gifs: GifEntry[]; next: number | null } {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    const found = gifCatalogue.filter((gif) => {
        const titleWords = gif.title.split(" ");
        return words.every((word) => titleWords.some((t) => t.startsWith(word)));
    });
    const page = found.slice(offset, offset + gifPageSize);
    return { gifs: page, next: offset + gifPageSize < found.length ? offset + gifPageSize : null };
}

const made = new Map<string, Buffer>();

// The bytes of a catalogue GIF in its full or preview size, or undefined for an unknown id.
export function gifBytes(id: string, size: "full" | "preview"): Buffer | undefined {
    const index = gifCatalogue.findIndex((gif) => gif.id === id);
    if (index < 0) return undefined;
    const key = `${id}:${size}`;
    let bytes = made.get(key);
    if (!bytes) {
        const { width, height, frames } = size === "full" ? full : preview;
        bytes = drawGif(index, width, height, frames);
        made.set(key, bytes);
    }
    return bytes;
}

function hue(index: number, shift = 0): Rgb {
    const h = ((index * 47 + shift) % 360) / 60;
    const x = Math.round(255 * (1 - Math.abs((h % 2) - 1)));
    const table: Rgb[] = [[255, x, 0], [x, 255, 0], [0, 255, x], [0, x, 255], [x, 0, 255], [255, 0, x]];
    return table[Math.floor(h) % 6]!;
}

// A coloured field with a bright ball that moves from frame to frame.
function drawGif(index: number, width: number, height: number, frames: number): Buffer {
    const palette: Rgb[] = [hue(index), hue(index, 180), [255, 255, 255], [20, 20, 20]];
    const shots: Uint8Array[] = [];
    const r = Math.round(height / 5);
    for (let f = 0; f < frames; f++) {
        const cx = Math.round(((f + 0.5) / frames) * width);
        const cy = Math.round(height / 2);
        const pixels = new Uint8Array(width * height);
        for (let y = 0; y < height; y++)
            for (let x = 0; x < width; x++) {
                const d = (x - cx) ** 2 + (y - cy) ** 2;
                pixels[y * width + x] = d < r * r ? 2 : d < (r + 2) ** 2 ? 3 : (x >> 3) % 2 === (y >> 3) % 2 ? 0 : 1;
            }
        shots.push(pixels);
    }
    return encodeGif(width, height, palette, shots);
}

// A square display image: a coloured disc on a lighter ground.
export function drawAvatar(seed: number, side = 96): Buffer {
    const fg = hue(seed);
    const bg: Rgb = [fg[0] / 2 + 127, fg[1] / 2 + 127, fg[2] / 2 + 127].map(Math.round) as unknown as Rgb;
    const c = side / 2;
    return encodePng(side, side, (x, y) => ((x - c) ** 2 + (y - c) ** 2 < (side * 0.35) ** 2 ? fg : bg));
}
