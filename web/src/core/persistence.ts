// The cached document: written by the client, restored at start, dropped at sign-out.
import { DocumentTooBig } from "./DocumentTooBig";
import { ofSession, readSend, sessionOf, type CachedMessenger, type CachedSend, type MessengerCache } from "./cached";
import type { Core, QueueEntry } from "./core";
import { handleKey } from "./handles";
import { limits } from "./limits";
import { cacheLines } from "./lines";
import { offlinePresence } from "./presence";
import { isMessage, keptMessages, type Contact, type Message, type Profile } from "./records";
import { emptyConversation, type Conversation } from "./state";
import { joinUnsent, unsentLine, type UnsentLine } from "./unsent";

/** The error of a queued send that could not go out within the outbox age. */
const offlineTooLong = "Not sent: you were offline too long.";

/** The error of a picture send read back after its upload: its message can still go, by the picture's id. */
export const pictureNotKept = "Not sent: the picture had not gone out when its window closed.";

/** The error of a picture send read back before its upload ended: its bytes went with the page that prepared it. */
export const pictureNotUploaded = "Not sent: the picture had not finished uploading when its window closed.";

/**
 * A send's line as it is kept: a picture's local preview does not outlive the page, nor its upload's
 * progress, but for a progress of 1 when the upload finished: read back, the line then tells that the
 * service holds the picture, so that it can be sent again by its id.
 */
function keptLine(line: Message, entry: QueueEntry): Message {
  if (line.kind !== "image" || !line.data.picture) return line;
  const { local: _local, ...picture } = line.data.picture;
  const { progress, ...rest } = line;
  const uploaded = entry.upload ? entry.upload.done : progress === 1;
  return { ...rest, data: { ...line.data, picture }, ...(uploaded ? { progress: 1 } : {}) };
}

/** The note in a conversation whose unsent lines the last write could not store. */
export const notSavedText = "Your unsent messages couldn't be saved on this computer. Keep this window open until they're sent.";

export interface PersistenceHooks {
  /** Adds an error note to the peer's conversation; answers its line id (null when none was added). */
  note(peer: string, text: string): string | null;
}

export class Persistence {
  /** The scheduled write: one asked for, or the next try after a write that failed. */
  private timer: unknown = null;
  /** When the scheduled write is due, in the clock's elapsed time. */
  private due = 0;
  /** The unsent sends (their ids) the last write tried to store. */
  private sendsTried = "";
  /** The wait before a failed write is tried again: doubled after each failure up to a ceiling, reset by a write that works. */
  private retryDelay: number = limits.retryFirstMs;
  /** The conversations, by handle key, whose unsent lines are not stored, with the note that says so. */
  private notSaved = new Map<string, { peer: string; note: string | null }>();
  /** The last write failed and none has worked since. */
  private failing = false;
  /** Restored sends are not in any stored data yet: the next write goes at once. */
  private unsaved = false;
  /** The last restore took a document (not only sends handed over without one). */
  private restoredDocument = false;
  /** The take-overs under way; each ends once the document holding what it took is written. */
  private takingOver = new Set<Promise<boolean>>();
  /** The application is about to end (a quit or a restart): nothing more is taken over. */
  private leaving = false;
  /**
   * How far the computer's clock stood from the elapsed time at the last write that worked: when it
   * moves (the clock was set), the stored sends' `ageFrom` no longer tells their age.
   */
  private writtenShift: number | null = null;
  /** The look at the computer's clock that comes next while sends wait (see `watchClock`). */
  private watch: unknown = null;
  /**
   * The texts of the queues other windows left whose sends this client holds, not yet in a document
   * written since: they leave their files only once one is.
   */
  private toRelease: string[] = [];
  /** The stored data could not be read at the start: nothing is written over it until a read works. */
  private unread = false;

  constructor(
    private core: Core,
    private hooks: PersistenceHooks,
  ) {}

  /** A profile exists and the client is online or reconnecting. */
  keepable(): boolean {
    const { profile, conn } = this.core.state;
    return profile !== null && (conn === "online" || conn === "reconnecting");
  }

  /** Schedules a write; a later request with a delay leaves the first time standing, delay 0 writes soon. */
  persistSoon(delay: number = limits.persistDelayMs): void {
    if (!this.core.cache || !this.keepable()) return;
    if (this.unsaved) delay = 0;
    if (this.timer !== null) {
      // A store that refuses writes is tried again on the back-off's time whatever else changes, but new
      // unsent sends still go at their own: the main process keeps what the disk refuses, so a line handed
      // to it outlives this page.
      const early = this.failing && this.sendsNow() !== this.sendsTried && this.due > this.core.clock.elapsed() + delay;
      if (this.failing ? !early : delay > 0) return;
      this.cancel();
    }
    this.due = this.core.clock.elapsed() + delay;
    this.timer = this.core.clock.setTimeout(() => {
      this.timer = null;
      void this.persist();
    }, delay);
  }

  /** Cancels the scheduled write, and the clock's watch until the next write that works. */
  cancel(): void {
    if (this.watch !== null) this.core.clock.clearTimeout(this.watch);
    this.watch = null;
    if (this.timer === null) return;
    this.core.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  /**
   * Writes the document now when there is something to keep. A document too big for the store is written
   * again with fewer lines per conversation (the oldest go first), down to none, so that the profile, the
   * contacts and the queued sends are still kept. A write that fails (a full disk, a store that cannot be
   * read first) is tried again after a growing wait until one works, and meanwhile every conversation
   * with unsent lines says that they are not saved.
   */
  async persist(): Promise<void> {
    this.cancel();
    const { cache } = this.core;
    if (!cache || !this.keepable()) return;
    if (this.unread && !(await this.readAgain())) {
      if (this.keepable()) this.failed();
      return;
    }
    for (let lines: number = limits.linesCached; ; lines = Math.floor(lines / 2)) {
      // Before the document is made: every queue listed here has its sends in it.
      const releasing = [...this.toRelease];
      this.sendsTried = this.sendsNow();
      try {
        const shift = this.clockShift();
        await cache.write(this.cached(lines));
        this.writtenShift = shift;
        this.unsaved = false;
        this.saved();
        this.watchClock();
        if (releasing.length > 0) await this.release(releasing);
        return;
      } catch (error) {
        if (error instanceof DocumentTooBig && lines > 0 && this.keepable()) continue;
        if (this.keepable()) this.failed();
        return;
      }
    }
  }

  /** The ids of the unsent sends as they stand, in one text. */
  private sendsNow(): string {
    return [...this.core.queue, ...this.core.failedSends].map((entry) => entry.id).join(",");
  }

  /** The queues whose sends a written document holds now leave their files; one that stays is taken again, once, by its ids. */
  private async release(texts: readonly string[]): Promise<void> {
    this.toRelease = this.toRelease.filter((text) => !texts.includes(text));
    await this.core.cache?.release?.(texts).catch(() => {});
  }

  /**
   * Reads the stored data once more after a start that could not: its sends join the queue as a
   * take-over's do, and from then on writes may replace it. Answers whether the read worked.
   */
  private async readAgain(): Promise<boolean> {
    const { core } = this;
    const epoch = core.epoch;
    let stored: Awaited<ReturnType<MessengerCache["read"]>>;
    try {
      stored = (await core.cache?.read()) ?? null;
    } catch {
      return false;
    }
    if (epoch !== core.epoch || !this.keepable()) return false;
    this.unread = false;
    const outbox = stored && Array.isArray(stored.outbox) ? stored.outbox : [];
    this.takeIn(outbox, stored?.taken ?? []);
    return true;
  }

  /** A write failed: the conversations with unsent lines say so, and the write is tried again later. */
  private failed(): void {
    const { core } = this;
    this.failing = true;
    const unsent = new Map<string, string>();
    for (const entry of [...core.queue, ...core.failedSends]) {
      if (core.findLine(entry.peer, entry.id)) unsent.set(handleKey(entry.peer), entry.peer);
    }
    for (const [key, shown] of this.notSaved) {
      if (unsent.has(key)) continue;
      if (shown.note !== null) core.updateLine(shown.peer, shown.note, () => null);
      this.notSaved.delete(key);
    }
    for (const [key, peer] of unsent) if (!this.notSaved.has(key)) this.notSaved.set(key, { peer, note: this.hooks.note(peer, notSavedText) });
    if (core.state.notSaved !== unsent.size > 0) core.set({ notSaved: unsent.size > 0 });
    // After the notes, whose changes ask for writes of their own: the back-off's wait stands.
    this.cancel();
    const delay = this.retryDelay;
    this.retryDelay = Math.min(delay * 2, limits.retryMaxMs);
    this.due = core.clock.elapsed() + delay;
    this.timer = core.clock.setTimeout(() => {
      this.timer = null;
      void this.persist();
    }, delay);
  }

  private clockShift(): number {
    return this.core.now() - this.core.clock.elapsed();
  }

  /**
   * While sends wait, looks at the computer's clock every few seconds and writes soon when it was set
   * since the last write: a page that ends without a last write (its page process died) then leaves
   * ages that still count elapsed time, so the page that takes its sends over neither fails them early
   * nor keeps them too long.
   */
  private watchClock(): void {
    const { core } = this;
    if (this.watch !== null || this.writtenShift === null || core.queue.length === 0) return;
    this.watch = core.clock.setTimeout(() => {
      this.watch = null;
      if (this.writtenShift !== null && Math.abs(this.clockShift() - this.writtenShift) > limits.clockSetMs) this.persistSoon(0);
      else this.watchClock();
    }, limits.clockWatchMs);
  }

  /** A write worked: what it stored is safe, and the notes that said otherwise go. */
  private saved(): void {
    this.failing = false;
    this.retryDelay = limits.retryFirstMs;
    const shown = [...this.notSaved.values()];
    this.notSaved.clear();
    for (const { peer, note } of shown) if (note !== null) this.core.updateLine(peer, note, () => null);
    if (this.core.state.notSaved) this.core.set({ notSaved: false });
  }

  /** The document as it stands now, with at most `lines` lines per conversation. */
  cached(lines: number = limits.linesCached): CachedMessenger {
    const { state } = this.core;
    const profile = state.profile!;
    const conversations = Object.values(state.conversations)
      .filter((c) => c.id !== null || c.lines.length > 0)
      .map((c) => ({
        peer: c.peer,
        id: c.id,
        unread: c.unread,
        lastSeq: c.lastSeq,
        lastReadSeq: c.lastReadSeq,
        lines: cacheLines(c.lines, lines),
      }));
    const outbox: CachedSend[] = [];
    // Each send says which messenger session it belongs to: a send read back keeps the one it was stored
    // in, the others are this session's.
    const session = (entry: QueueEntry) => ({ signedOutAt: entry.signedOutAt === undefined ? sessionOf(profile) : entry.signedOutAt });
    // The page's elapsed time goes with the page: what is stored is the age counted so far, as a time
    // of the computer's clock (a send read back counts from it what passed since, on that clock).
    const now = this.core.now();
    const stored = (entry: QueueEntry, line: Message): CachedSend => ({
      id: entry.id,
      peer: entry.peer,
      content: entry.content,
      firstAt: entry.firstAt,
      ageFrom: now - this.core.waited(entry),
      line: keptLine(line, entry),
      ...session(entry),
    });
    for (const entry of this.core.queue) {
      const line = this.core.findLine(entry.peer, entry.id);
      // One the service has already confirmed (sent from another window meanwhile) is not unsent: kept,
      // a window opening next would queue it again.
      if (line && !(line.seq > 0)) outbox.push(stored(entry, line));
    }
    // Failed sends go with the queue, their lines marked failed: a reader of the queued sends alone
    // finds them older than the outbox age and shows them failed all the same. Those whose line went
    // out meanwhile (sent from another window) or is gone are forgotten.
    this.core.failedSends = this.core.failedSends.filter((entry) => {
      const line = this.core.findLine(entry.peer, entry.id);
      if (line?.pending !== "failed") return false;
      outbox.push(stored(entry, line));
      return true;
    });
    return {
      v: 1,
      account: handleKey(profile.handle),
      savedAt: now,
      profile,
      contacts: state.contacts,
      conversations,
      outbox,
    };
  }

  /**
   * Shows the cached document, in "reconnecting", and queues its sends again; answers whether a document
   * was taken. Sends handed over without a document are queued again too, for the user who queued them.
   */
  async restore(): Promise<boolean> {
    const { core } = this;
    core.restoredFrom = null;
    this.restoredDocument = false;
    const epoch = core.epoch;
    let document: Awaited<ReturnType<MessengerCache["read"]>>;
    try {
      document = (await core.cache?.read()) ?? null;
    } catch (error) {
      // Not the same as nothing stored: nothing is written over it before a read works (tried again
      // with each write), and meanwhile the conversations with unsent lines say they are not saved.
      if (epoch === core.epoch) this.unread = true;
      console.warn(`The stored messages could not be read: ${error instanceof Error ? error.message : "unknown error"}`);
      return false;
    }
    // Superseded while reading (the account signed out): what was read belongs to nobody now.
    if (epoch !== core.epoch || !document || document.v !== 1) return false;
    const outbox = Array.isArray(document.outbox) ? document.outbox : [];
    const taken = document.taken ?? [];
    if (document.profile === null) {
      const owner = outbox.find((entry) => typeof entry?.line?.from === "string")?.line.from;
      if (owner === undefined) return false;
      core.restoredFrom = owner;
      this.requeue(outbox);
      this.toRelease.push(...taken);
      return false;
    }
    if (typeof document.profile !== "object") return false;
    this.restoredDocument = true;
    core.restoredFrom = document.profile.handle;
    const conversations: Record<string, Conversation> = {};
    for (const c of Array.isArray(document.conversations) ? document.conversations : []) {
      if (!c || typeof c.peer !== "string") continue;
      const key = handleKey(c.peer);
      // A document written before lines were checked on their way in may hold one the pages cannot show.
      const lines = keptMessages(c.lines);
      conversations[key] = {
        ...emptyConversation(c.peer),
        id: c.id ?? null,
        unread: c.unread ?? 0,
        lastSeq: c.lastSeq ?? 0,
        lastReadSeq: c.lastReadSeq ?? 0,
        lines,
      };
      if (lines.length > 0) core.restored.add(key);
    }
    const contacts: Contact[] = (Array.isArray(document.contacts) ? document.contacts : []).map((contact) => {
      const { presenceAt: _at, ...rest } = contact;
      return { ...rest, presence: offlinePresence };
    });
    core.set({ profile: document.profile, contacts, conversations, conn: "reconnecting" });
    // A send an earlier version stored in the document came in the session the document was saved in.
    this.requeue(outbox, sessionOf(document.profile));
    this.toRelease.push(...taken);
    return true;
  }

  /** Writes now what a restore took and no stored data holds yet; nothing when it is all stored. */
  async settle(): Promise<void> {
    if (this.unsaved) await this.persist();
  }

  /**
   * The buddy list takes over the queues other windows left on disk (before it opens a conversation window,
   * whose page would otherwise start over that file): their sends join this client's queue as pending
   * lines, and the document holding them is written before this answers, so the window that opens next
   * reads them as its own. Answers whether anything was taken. Nothing is taken before a start has shown
   * what the user had (the start takes the queues itself) nor while the user is signed out or signing in,
   * nor once the application is about to end.
   */
  takeOver(held?: readonly CachedSend[]): Promise<boolean> {
    const taking = this.takeOverNow(held);
    this.takingOver.add(taking);
    const done = () => void this.takingOver.delete(taking);
    taking.then(done, done);
    return taking;
  }

  /**
   * The last write before the application ends (a quit or a restart): a take-over under way ends first,
   * none begins after (the files left stay for the next start), and then the document is written.
   */
  async persistBeforeExit(): Promise<void> {
    this.leaving = true;
    await Promise.allSettled([...this.takingOver]);
    await this.persist();
  }

  /** The user chose not to quit after all: take-overs run again. */
  stay(): void {
    this.leaving = false;
  }

  /** The ids of the sends the stored data should hold, and whether the last write stored them. */
  sendsKept(): { ids: string[]; saved: boolean } {
    if (!this.core.state.profile) return { ids: [], saved: true };
    return { ids: this.cached(0).outbox.map((entry) => entry.id), saved: !this.failing };
  }

  /** The sends the last write could not store (none once one worked), to be handed over in memory. */
  unsavedSends(): CachedSend[] {
    return this.failing && this.core.state.profile ? this.cached(0).outbox : [];
  }

  /**
   * With `held`, the sends a closing window hands over in memory because it could not store them: they
   * are taken whatever the store does (they exist nowhere else), even while the application ends.
   */
  private async takeOverNow(held?: readonly CachedSend[]): Promise<boolean> {
    const { core } = this;
    const take = core.cache?.take;
    const { profile, conn } = core.state;
    // Not while signing in either: nothing can be written then, and the files taken would be gone.
    if ((this.leaving && !held) || !take || profile === null || (conn !== "online" && conn !== "reconnecting")) return false;
    let sends: CachedSend[];
    let texts: string[] = [];
    if (held) sends = [...held];
    else {
      // The queues stay in their files until the document holding their sends is written, so a take-over
      // that cannot write (a full disk) loses nothing: the back-off's writes try again, and the window that
      // opens meanwhile still finds its queue file.
      try {
        ({ sends, texts } = await take.call(core.cache));
      } catch {
        return false;
      }
      // The application began to end meanwhile: its last write may already be on its way. The files
      // stay for the next start.
      if (this.leaving || !this.keepable()) return false;
    }
    const fresh = this.takeIn(sends, texts);
    if (fresh === 0 && texts.length === 0) return false;
    await this.persist();
    return fresh > 0;
  }

  /**
   * Joins sends read from elsewhere to this client's queue, those it holds already once; the queue texts
   * they came in are released after the next write. Answers how many were new.
   */
  private takeIn(sends: readonly CachedSend[], texts: readonly string[]): number {
    const { core } = this;
    const profile = core.state.profile;
    if (profile === null) return 0;
    const queued = new Set(core.queue.map((entry) => entry.id));
    const failed = new Map(core.failedSends.map((entry) => [entry.id, entry.firstAt]));
    // A send already queued here, or already confirmed, is not taken twice; one failed here is taken
    // again only when it was retried since (a later `firstAt`).
    const confirmed = (entry: CachedSend) => (core.findLine(entry.peer, entry.id)?.seq ?? 0) > 0;
    const known = (entry: CachedSend) => queued.has(entry.id) || (failed.has(entry.id) && !(entry.firstAt > failed.get(entry.id)!));
    // Sends queued before the user's last messenger sign-out went with it, as they do at a start.
    const fresh = sends.filter((entry) => typeof entry?.peer === "string" && !known(entry) && !confirmed(entry) && ofSession(readSend(entry)?.signedOutAt, profile));
    if (fresh.length > 0) this.requeue(fresh);
    this.toRelease.push(...texts);
    return fresh.length;
  }

  /**
   * Puts restored sends back: those younger than the outbox age into the queue with their ids, the older
   * ones, and those that failed already, as failed lines kept with the queue. What was taken over lives
   * only here now, so it is written at the next chance.
   */
  private requeue(outbox: readonly CachedSend[], storedIn?: number | null): void {
    const { core } = this;
    for (const stored of outbox) {
      const entry = readSend(stored);
      if (!entry) {
        // Set aside, so that it cannot stop the writes of everything else.
        console.warn(`A stored send that does not read was set aside: ${describe(stored)}`);
        continue;
      }
      // Its age as stored, and what passed since the write by the computer's clock (a restart has no other
      // clock to tell the time the app did not run); from here on it counts in elapsed time.
      const age = Math.max(0, core.now() - (entry.ageFrom ?? entry.firstAt));
      const signedOutAt = entry.signedOutAt !== undefined ? entry.signedOutAt : storedIn;
      const send: QueueEntry = { id: entry.id, peer: entry.peer, content: entry.content, firstAt: entry.firstAt, queuedAt: core.clock.elapsed() - age, ...(signedOutAt !== undefined ? { signedOutAt } : {}) };
      // A send retried elsewhere since it failed here is the one that stands.
      core.failedSends = core.failedSends.filter((e) => e.id !== entry.id);
      this.unsaved = true;
      // A picture comes back without its bytes: failed, to be sent again by its id once uploaded, else
      // to be chosen again.
      const picture = entry.content?.kind === "image";
      if (!picture && entry.line.pending !== "failed" && age < limits.outboxAgeMs) {
        core.mergeInto(entry.peer, [{ ...entry.line, pending: "sending" }]);
        core.queue.push(send);
      } else {
        const gone = entry.line.progress === 1 ? pictureNotKept : pictureNotUploaded;
        const error = entry.line.pending === "failed" && typeof entry.line.error === "string" ? entry.line.error : picture ? gone : offlineTooLong;
        core.mergeInto(entry.peer, [{ ...entry.line, pending: "failed", error }]);
        core.failedSends.push(send);
      }
    }
    if (this.unsaved) this.persistSoon(0);
  }

  /**
   * At a start, once the service has said who the user is: the restored sends of another messenger
   * session of the user's (stored after another last sign-out) go when `dropEarlier` (the user is not
   * signed in), their lines kept for the sign-in screen; the sends that stay belong to this session.
   */
  settleSession(profile: Profile, dropEarlier: boolean): void {
    const { core } = this;
    const earlier = (entry: QueueEntry) => dropEarlier && !ofSession(entry.signedOutAt, profile);
    const dropped = [...core.queue, ...core.failedSends].filter(earlier);
    core.queue = core.queue.filter((entry) => !earlier(entry));
    core.failedSends = core.failedSends.filter((entry) => !earlier(entry));
    for (const entry of [...core.queue, ...core.failedSends]) delete entry.signedOutAt;
    const lines: UnsentLine[] = [];
    for (const entry of dropped) {
      const line = core.findLine(entry.peer, entry.id);
      if (!line) continue;
      lines.push(unsentLine(core.conversation(entry.peer).peer, line));
      core.updateLine(entry.peer, entry.id, () => null);
    }
    core.unsentKept = joinUnsent(core.unsentKept, lines);
  }

  /**
   * Drops what was restored; with `keepQueue` the queued sends and their lines stay. Sends handed over
   * without a document leave the stored data alone: there was no document of theirs to remove.
   */
  dropRestored(keepQueue = false): void {
    const { core } = this;
    const kept: { peer: string; line: NonNullable<ReturnType<Core["findLine"]>> }[] = [];
    if (keepQueue) {
      for (const entry of [...core.queue, ...core.failedSends]) {
        const line = core.findLine(entry.peer, entry.id);
        if (line) kept.push({ peer: entry.peer, line });
      }
      core.restored.clear();
    } else {
      this.forget(this.restoredDocument);
    }
    core.set({ contacts: [], conversations: {} });
    for (const { peer, line } of kept) core.mergeInto(peer, [line]);
  }

  /** Forgets the stored data: no scheduled write, no restored marks, an empty queue and store. */
  forget(clearStore = true): void {
    this.cancel();
    this.core.restored.clear();
    this.unsaved = false;
    // Their sends went with the rest; the files stay for whoever holds them next.
    this.toRelease = [];
    this.unread = false;
    this.notSaved.clear();
    this.failing = false;
    this.retryDelay = limits.retryFirstMs;
    if (this.core.state.notSaved) this.core.set({ notSaved: false });
    if (!this.core.cache) return;
    this.core.queue = [];
    this.core.failedSends = [];
    if (clearStore) void this.core.cache.clear().catch(() => {});
  }
}

/** What the log says of a stored send set aside: its id when it has one, never its text. */
function describe(stored: unknown): string {
  const id = typeof stored === "object" && stored !== null ? (stored as { id?: unknown }).id : undefined;
  return typeof id === "string" ? `id ${JSON.stringify(id)}` : "no id";
}
