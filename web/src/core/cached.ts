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

/**
 * What a read answers when there is no document to show but other windows left queued sends: the sends
 * alone, so that they are not lost with the files they were taken from.
 */
export interface HandedOverSends {
  v: 1;
  profile: null;
  outbox: CachedSend[];
}

/** Where the client keeps its document: the buddy list's whole document, or one window's queue. */
export interface MessengerCache {
  read(): Promise<CachedMessenger | HandedOverSends | null>;
  write(document: CachedMessenger): Promise<void>;
  clear(): Promise<void>;
  /** The buddy list's only: takes the queues the other windows left on disk (their files go). */
  take?(): Promise<CachedSend[]>;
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

/** The queued sends of the stored queue texts, each id once; texts that do not parse are skipped. */
function takenSends(texts: readonly string[], seen: Set<unknown>): CachedSend[] {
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
  return added;
}

const byFirstAt = (a: CachedSend, b: CachedSend) => (a.firstAt ?? 0) - (b.firstAt ?? 0);

/** Joins the queues other windows left into the document: each id once, oldest `firstAt` first. */
export function mergeOutboxes(document: CachedMessenger, texts: readonly string[]): CachedMessenger {
  const own = Array.isArray(document.outbox) ? document.outbox : [];
  const added = takenSends(texts, new Set(own.map((entry) => entry?.id)));
  if (added.length === 0) return document;
  return { ...document, outbox: own.concat(added).sort(byFirstAt) };
}

/** The sends of the queues other windows left, each id once, oldest `firstAt` first. */
export function sendsOf(texts: readonly string[]): CachedSend[] {
  return takenSends(texts, new Set()).sort(byFirstAt);
}

/** The queues other windows left when there is no document to join: null when they hold nothing. */
export function handedOverSends(texts: readonly string[]): HandedOverSends | null {
  const outbox = sendsOf(texts);
  return outbox.length > 0 ? { v: 1, profile: null, outbox } : null;
}
