// The cached document the buddy list writes and the queues the other windows hand over.
import type { Contact, Message, Profile, SendContent } from "./records";

/** One queued send as the cache keeps it (texts and BUZZes only). */
export interface CachedSend {
  id: string;
  peer: string;
  content: Extract<SendContent, { kind: "text" | "buzz" }>;
  firstAt: number;
  line: Message;
}

export interface CachedConversation {
  peer: string;
  id: string | null;
  unread: number;
  lastSeq: number;
  lastReadSeq: number;
  lines: Message[];
}

export interface CachedMessenger {
  v: 1;
  account: string;
  savedAt: number;
  profile: Profile;
  contacts: Contact[];
  conversations: CachedConversation[];
  outbox: CachedSend[];
}

/** Where the client keeps its document: the buddy list's whole document, or one window's queue. */
export interface MessengerCache {
  read(): Promise<CachedMessenger | null>;
  write(document: CachedMessenger): Promise<void>;
  clear(): Promise<void>;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The document of a stored text, or null when it does not parse as an object. */
export function parseDocument(text: string | null): CachedMessenger | null {
  if (text === null) return null;
  const value = parseJson(text);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  return value as CachedMessenger;
}

/** Joins the queues other windows left into the document: each id once, oldest `firstAt` first. */
export function mergeOutboxes(document: CachedMessenger, texts: readonly string[]): CachedMessenger {
  const own = Array.isArray(document.outbox) ? document.outbox : [];
  const seen = new Set(own.map((entry) => entry?.id));
  const added: CachedSend[] = [];
  for (const text of texts) {
    const list = parseJson(text);
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      if (!entry || typeof entry.id !== "string" || seen.has(entry.id)) continue;
      seen.add(entry.id);
      added.push(entry as CachedSend);
    }
  }
  if (added.length === 0) return document;
  const outbox = own.concat(added).sort((a, b) => (a.firstAt ?? 0) - (b.firstAt ?? 0));
  return { ...document, outbox };
}
