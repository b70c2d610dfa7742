// A long conversation written at once, for benchmarks and tests: `count` text lines between two
// users, taking turns, after whatever the pair already wrote and before now, read by both. Nothing
// is pushed to either side's event streams (the lines are history, as if written long ago).
import { uuidv7 } from "../ids.ts";
import type { Messenger, StoredMessage, User } from "./model.ts";

// Bodies of different lengths (some wrap, some carry an emoticon or a link), so that the lines laid
// out look like a real conversation's.
const bodies = [
    "How was your day?",
    "Pretty good :) the meeting ran long, but we got through the whole list in the end.",
    "Did you see www.example.org yet?",
    "Not yet, I'll look tonight.",
    "We could meet on Thursday after work, if that suits you; otherwise the weekend is free too, apart from Sunday morning.",
    "ok",
    "Ha, that's brilliant :D",
    "Let me check and get back to you.",
];

/** Writes the lines; answers the `seq` of the first and of the last. */
export function writeHistory(world: Messenger, a: User, b: User, count: number): { first: number; last: number } {
    const conversation = world.conversationOf(world.key(a), world.key(b), true);
    const now = world.now();
    const after = (conversation.messages.at(-1)?.createdAt ?? 0) + 1;
    const start = Math.max(after, now - count * 60_000);
    const step = Math.max(0, (now - start) / count);
    const first = (conversation.messages.at(-1)?.seq ?? 0) + 1;
    for (let i = 0; i < count; i++) {
        const from = i % 2 === 0 ? a : b;
        const createdAt = Math.round(start + i * step);
        const message: StoredMessage = {
            id: uuidv7(createdAt),
            conversationId: conversation.id,
            seq: first + i,
            from: from.handle,
            kind: "text",
            body: `${i + 1} of ${count}: ${bodies[i % bodies.length]}`,
            data: {},
            createdAt,
            sender: world.key(from),
            hiddenFor: null,
        };
        conversation.messages.push(message);
        world.messageIds.set(message.id, message);
    }
    const last = first + count - 1;
    for (const user of [a, b]) {
        const marks = world.marks(conversation, world.key(user));
        marks.lastReadSeq = Math.max(marks.lastReadSeq, last);
    }
    return { first, last };
}
