// The cached document the buddy list writes and the queues the other windows hand over.
import type { Contact, Message, Profile, SendContent } from "./records";

/**
 * One queued send as the cache keeps it. A picture's bytes live only in the page that prepared it: a
 * picture send read back is a failed line, which sends the picture again by its id when it was uploaded.
 */
export interface CachedSend {
  id: string;
  peer: string;
  content: SendContent;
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

/** The queued sends of the stored queue texts, in their order; texts that do not parse are skipped. */
function listedSends(texts: readonly string[]): CachedSend[] {
  const sends: CachedSend[] = [];
  for (const text of texts) {
    const list = parseJson(text);
    if (!Array.isArray(list)) continue;
    for (const entry of list) if (entry && typeof entry.id === "string") sends.push(entry as CachedSend);
  }
  return sends;
}

const firstAtOf = (entry: CachedSend) => (typeof entry?.firstAt === "number" ? entry.firstAt : 0);
const byFirstAt = (a: CachedSend, b: CachedSend) => firstAtOf(a) - firstAtOf(b);

/**
 * Joins lists of sends, each id once, oldest `firstAt` first (a stable sort). Of two entries with one id
 * the later `firstAt` stands (a send retried since it failed), the one listed first on a tie.
 */
export function joinSends(...lists: readonly (readonly CachedSend[])[]): CachedSend[] {
  const byId = new Map<string, CachedSend>();
  for (const list of lists) {
    for (const entry of list) {
      const held = byId.get(entry.id);
      if (!held || firstAtOf(entry) > firstAtOf(held)) byId.set(entry.id, entry);
    }
  }
  return [...byId.values()].sort(byFirstAt);
}

/** Joins the queues other windows left into the document: each id once, oldest `firstAt` first. */
export function mergeOutboxes(document: CachedMessenger, texts: readonly string[]): CachedMessenger {
  const own = Array.isArray(document.outbox) ? document.outbox.filter((entry) => entry && typeof entry.id === "string") : [];
  const taken = listedSends(texts);
  if (taken.length === 0) return document;
  return { ...document, outbox: joinSends(own, taken) };
}

/** The sends of the queues other windows left, each id once, oldest `firstAt` first. */
export function sendsOf(texts: readonly string[]): CachedSend[] {
  return joinSends(listedSends(texts));
}

/** The queues other windows left when there is no document to join: null when they hold nothing. */
export function handedOverSends(texts: readonly string[]): HandedOverSends | null {
  return handedOver(sendsOf(texts));
}

/** Sends without a document to join: null when there are none. */
export function handedOver(outbox: CachedSend[]): HandedOverSends | null {
  return outbox.length > 0 ? { v: 1, profile: null, outbox } : null;
}
