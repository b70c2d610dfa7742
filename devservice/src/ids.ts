// Identifiers: the UUID check the clients use, and UUID version 7 for ids the service makes.
import { randomBytes } from "node:crypto";

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

export function isUuid(text: unknown): text is string {
    if (typeof text !== "string") return false;
    const lower = text.toLowerCase();
    return uuidPattern.test(text) || lower === "00000000-0000-0000-0000-000000000000" || lower === "ffffffff-ffff-ffff-ffff-ffffffffffff";
}

let lastMs = 0;
let counter = 0;

// A UUID version 7; ids made within one millisecond keep increasing.
export function uuidv7(now = Date.now()): string {
    if (now <= lastMs) {
        now = lastMs;
        counter++;
    } else {
        lastMs = now;
        counter = 0;
    }
    const bytes = randomBytes(16);
    bytes.writeUIntBE(now, 0, 6);
    bytes[6] = 0x70 | ((counter >> 8) & 0x0f);
    bytes[7] = counter & 0xff;
    bytes[8] = 0x80 | (bytes[8]! & 0x3f);
    const hex = bytes.toString("hex");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
