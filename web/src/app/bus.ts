// The cross-window bus: one native event per bus, delivered by the shell to every window. The shell
// stamps each envelope with the label of the window that emitted it; the page's own `from` serves only
// to drop its own posts, and anything that acts on authority goes by the stamped label.
import type { NativeEvents } from "../core/native";
import type { JsonValue } from "../core/records";
import { z } from "../native/schema";
import { dialogSchema } from "./dialogs";
import { buddyListLabel, chatLabel, chatLabelPrefix, dialogLabelPrefix } from "./labels";

/** The payload of a bus event: the sender's id, the posted message, and the sender window's label. */
export interface BusEnvelope {
  from: string;
  message: JsonValue;
  /** Set by the shell from the window that emitted the event; a page cannot choose it. */
  label?: string;
}

const envelopeSchema = z.object({ from: z.string(), message: z.custom<JsonValue>((value) => value !== undefined), label: z.string().optional() });

/** Who posted a message: the shell-stamped window label, or null when the envelope carried none. */
export interface BusSender {
  label: string | null;
}

export interface Bus {
  /** Sends a message to the other windows, without waiting. */
  post(message: JsonValue): void;
  /** Receives the other windows' messages; answers the unsubscribe function. */
  listen(callback: (message: JsonValue, sender: BusSender) => void): () => void;
}

export const busEventPrefix = "vorn://";
export const chatsBusName = "chats";

/** Registers the bus's listener, then answers the bus (so nothing posted after that is missed). */
export async function openBus(events: NativeEvents, name: string, newId: () => string = () => crypto.randomUUID()): Promise<Bus> {
  const id = newId();
  const event = busEventPrefix + name;
  const callbacks = new Set<(message: JsonValue, sender: BusSender) => void>();
  await events.listen(event, (payload) => {
    const envelope = envelopeSchema.safeParse(payload);
    if (!envelope.success || envelope.data.from === id) return;
    const sender = { label: envelope.data.label ?? null };
    for (const callback of [...callbacks]) {
      try {
        callback(envelope.data.message, sender);
      } catch (error) {
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  });
  return {
    post: (message) => {
      void events.emit(event, { from: id, message } satisfies BusEnvelope).catch(() => {});
    },
    listen: (callback) => {
      const own = (message: JsonValue, sender: BusSender) => callback(message, sender);
      callbacks.add(own);
      return () => callbacks.delete(own);
    },
  };
}

export const chatsMessageSchema = z.discriminatedUnion("t", [
  z.object({ t: z.literal("open"), peer: z.string(), focus: z.boolean() }),
  z.object({ t: z.literal("buzz"), peer: z.string() }),
  z.object({ t: z.literal("dialog"), dialog: dialogSchema }),
  z.object({ t: z.literal("call"), peer: z.string(), video: z.boolean(), callId: z.string().optional() }),
  z.object({ t: z.literal("call-decline"), callId: z.string() }),
  // From the buddy list: a ring it learnt of from the service rather than the event stream (one the
  // stream lost, or one that came while the pages were loading), and a ring the service no longer rings.
  z.object({ t: z.literal("ring"), callId: z.string(), peer: z.string(), video: z.boolean() }),
  z.object({ t: z.literal("ring-over"), callId: z.string() }),
  // From the buddy list: whether a call window is open, at every change and whenever a conversation window comes.
  z.object({ t: z.literal("in-call"), on: z.boolean() }),
  // A conversation window closed by the user, its queue written: the buddy list takes it over. With
  // `sends`, the queue could not be stored: its sends (`CachedSend`s) come along in memory.
  z.object({ t: z.literal("closed"), peer: z.string(), sends: z.array(z.custom<JsonValue>((value) => value !== undefined)).optional() }),
  // The application is about to end: the buddy list asks every conversation window to write its queue now.
  z.object({ t: z.literal("save"), id: z.string() }),
  // A conversation window's answer: the ids of its queued and failed sends, and whether they are stored.
  z.object({ t: z.literal("saved"), id: z.string(), peer: z.string(), ids: z.array(z.string()), saved: z.boolean() }),
  // A conversation window holds its lock: the buddy list takes its queue over once it goes, however it goes.
  z.object({ t: z.literal("here"), peer: z.string() }),
  // A conversation window closing because the session ended: the lines it could not send, in memory.
  z.object({
    t: z.literal("unsent"),
    peer: z.string(),
    lines: z.array(z.object({ id: z.string(), kind: z.enum(["text", "buzz", "image"]), text: z.string(), at: z.number() })),
  }),
  // A conversation window read its peer's lines up to `seq`, and reads (`live`) or no longer reads new ones as they come.
  z.object({ t: z.literal("read"), peer: z.string(), seq: z.number().int().nonnegative(), live: z.boolean() }),
]);

/** A message of the `chats` bus, tagged by `t`. */
export type ChatsMessage = z.infer<typeof chatsMessageSchema>;

/**
 * Whether the buddy list may act on a message from the window with this label: calls are placed and
 * declined only from conversation and dialog windows, and a conversation window calls only its own peer;
 * only a conversation window tells of its own coming and going, of its own peer's unsent lines, of
 * what it read of that peer and of its queue's save; only the buddy list asks the windows to save.
 */
export function senderMayAsk(label: string | null, message: ChatsMessage): boolean {
  if (message.t === "closed" || message.t === "here" || message.t === "unsent" || message.t === "read" || message.t === "saved") return label !== null && label === chatLabel(message.peer);
  if (message.t === "save" || message.t === "ring" || message.t === "ring-over" || message.t === "in-call") return label === buddyListLabel;
  if (message.t !== "call" && message.t !== "call-decline") return true;
  if (label === null) return false;
  if (label.startsWith(dialogLabelPrefix)) return true;
  if (!label.startsWith(chatLabelPrefix)) return false;
  return message.t === "call-decline" || label === chatLabel(message.peer);
}

/** Hands on every well-formed `chats` message that its sender may send, with the sender's label. */
export function listenChats(bus: Bus, callback: (message: ChatsMessage, sender: BusSender) => void): () => void {
  return bus.listen((message, sender) => {
    const parsed = chatsMessageSchema.safeParse(message);
    if (parsed.success && senderMayAsk(sender.label, parsed.data)) callback(parsed.data, sender);
  });
}

/** Posts a `chats` message; the type keeps every post well formed. */
export function postChats(bus: Bus, message: ChatsMessage): void {
  bus.post(message as unknown as JsonValue);
}
