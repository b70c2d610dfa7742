// The cached document the buddy list writes and the queues the other windows hand over.
import { z } from "../native/schema";
import { isMessage, type Contact, type Message, type Profile, type SendContent } from "./records";
import { textStyleSchema } from "./textStyle";

/**
 * One queued send as the cache keeps it. A picture's bytes live only in the page that prepared it: a
 * picture send read back is a failed line, which sends the picture again by its id when it was uploaded.
 */
export interface CachedSend {
  id: string;
  peer: string;
  content: SendContent;
  firstAt: number;
  /**
   * Where the send's age counts from, on the computer's clock as it read at the write: the time of the
   * write less the elapsed time the send had waited by then. A clock set forward or back while the
   * send waited in a page moves this with it, where `firstAt` stays. Absent in sends an earlier version
   * stored, whose age counts from `firstAt`.
   */
  ageFrom?: number;
  line: Message;
  /**
   * The user's last messenger sign-out when the send was stored, as the service gave it (the profile's
   * `signedOutAt`, null before any): which messenger session the send belongs to. Absent in sends an
   * earlier version stored.
   */
  signedOutAt?: number | null;
}

/** The messenger session of a profile, as a stored send keeps it: its last sign-out, null before any. */
export function sessionOf(profile: Pick<Profile, "signedOutAt"> | null): number | null {
  return profile?.signedOutAt ?? null;
}

/**
 * Whether a stored send belongs to the profile's messenger session: it was stored after the same last
 * sign-out. Only the service's own time is compared, so the computer's clock, however far off, decides
 * nothing. A send stored without it (by an earlier version) is taken as the session's: it is the user's.
 */
export function ofSession(signedOutAt: number | null | undefined, profile: Pick<Profile, "signedOutAt">): boolean {
  return signedOutAt === undefined || signedOutAt === sessionOf(profile);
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

/**
 * What a read answers. The buddy list's also says which queues the other windows left were joined in
 * (`taken`): they stay where they are until the document holding their sends is written.
 */
export type StoredRead = ((CachedMessenger | HandedOverSends) & { taken?: string[] }) | null;

/** The queues the other windows left, as the buddy list reads them: their sends, and the texts to give back once stored. */
export interface TakenQueues {
  sends: CachedSend[];
  texts: string[];
}

/**
 * Where the client keeps its document: the buddy list's whole document, or one window's queue. A read
 * that fails throws: nothing stored and "could not be read" are never the same.
 */
export interface MessengerCache {
  read(): Promise<StoredRead>;
  write(document: CachedMessenger): Promise<void>;
  clear(): Promise<void>;
  /** The buddy list's only: reads the queues the other windows left, leaving them in place. */
  take?(): Promise<TakenQueues>;
  /** The buddy list's only: the queues of these texts are stored in its document now, and go from where they were. */
  release?(texts: readonly string[]): Promise<void>;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const storedContent = z.union([
  // A style that does not read is left off: the text still goes, in the user's default look.
  z.object({ kind: z.literal("text"), body: z.string(), style: textStyleSchema.optional().catch(undefined) }),
  z.object({ kind: z.literal("buzz") }),
  z.object({ kind: z.literal("image"), pictureId: z.string(), caption: z.string().optional().catch(undefined) }),
]);

/**
 * A stored send as the client can queue it again, or null when it does not read (pages wrote the stored
 * text, an earlier version among them): an id, a peer, text, BUZZ or picture content, a time and a line it can show.
 */
export function readSend(entry: unknown): CachedSend | null {
  if (typeof entry !== "object" || entry === null) return null;
  const { id, peer, content, firstAt, ageFrom, line, signedOutAt } = entry as Partial<Record<keyof CachedSend, unknown>>;
  if (typeof id !== "string" || typeof peer !== "string" || typeof firstAt !== "number" || !Number.isFinite(firstAt) || !isMessage(line)) return null;
  const read = storedContent.safeParse(content);
  if (!read.success) return null;
  const value = read.data;
  const kept: CachedSend["content"] =
    value.kind === "text"
      ? { kind: "text", body: value.body, ...(value.style ? { style: value.style } : {}) }
      : value.kind === "image"
        ? { kind: "image", pictureId: value.pictureId, ...(value.caption !== undefined ? { caption: value.caption } : {}) }
        : { kind: "buzz" };
  const session = signedOutAt === null || (typeof signedOutAt === "number" && Number.isFinite(signedOutAt)) ? { signedOutAt } : {};
  const age = typeof ageFrom === "number" && Number.isFinite(ageFrom) ? { ageFrom } : {};
  return { id, peer, content: kept, firstAt, ...age, line, ...session };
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
