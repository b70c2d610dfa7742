// Applying the service's events, loading and marking conversations, local notes and offline messages.
import type { Core } from "./core";
import { KeyedTimers } from "./core";
import { handleKey } from "./handles";
import { limits } from "./limits";
import { isQuietCallRecord, mergeFirstPage, mergeLines, noteSeq, oldestSeq } from "./lines";
import type { Presence } from "./presence";
import type { Contact, ConversationSummary, Message, MessengerEvent } from "./records";
import { WindowReads } from "./windowReads";

export interface ConversationHooks {
  /** The local sign-out of the connection. */
  goSignedOut(): void;
  /** Whether an accepted presence reading is newer than the last applied one (and records it). */
  newerPresence(handle: string, at: number | undefined): boolean;
}

export class Conversations {
  /** Clears a peer's typing mark, by handle key. */
  readonly typingClears: KeyedTimers;
  /** Delayed read requests, by handle key. */
  readonly readMarks: KeyedTimers;
  /** The read each conversation owes the service, by handle key: its seq, and since when it is owed. */
  private owedReads = new Map<string, { peer: string; seq: number; since: number }>();
  /** What the conversation windows say they read (the buddy list hears it over the chats bus). */
  readonly windowReads: WindowReads;
  /** The running first-page loads by handle key, with the epoch each began in. */
  private opening = new Map<string, { epoch: number; done: Promise<void> }>();

  constructor(
    private core: Core,
    private hooks: ConversationHooks,
  ) {
    this.typingClears = new KeyedTimers(core.clock);
    this.readMarks = new KeyedTimers(core.clock);
    this.windowReads = new WindowReads(core);
  }

  /** Applies one event of the service. */
  onEvent(event: MessengerEvent): void {
    const { core } = this;
    if (typeof event !== "object" || event === null) return;
    if (event.t === "profile") {
      core.set({ profile: event.profile });
      core.newerThanSnapshot?.push(event);
      return;
    }
    if (event.t === "signed-out") {
      if (core.state.conn !== "signed-out") {
        this.hooks.goSignedOut();
        core.raise({ type: "signed-out-elsewhere" });
      }
      return;
    }
    const conn = core.state.conn;
    if (conn === "signed-out") return;
    if (conn === "signing-in" || core.entering) {
      core.early.push(event);
      return;
    }
    this.apply(event);
  }

  /** Applies an event that is not held back. */
  private apply(event: MessengerEvent): void {
    const { core } = this;
    switch (event.t) {
      case "message":
        this.onMessage(event.peer, event.message);
        return;
      case "presence":
        if (this.hooks.newerPresence(event.handle, event.at)) this.onPresence(event.handle, event.presence, event.at);
        return;
      case "typing": {
        const key = handleKey(event.handle);
        this.typingClears.cancel(key);
        core.update(event.handle, () => ({ typing: Boolean(event.typing) }));
        if (event.typing) {
          this.typingClears.start(key, 2 * limits.typingStopMs, () =>
            core.updateStored(event.handle, () => ({ typing: false })),
          );
        }
        return;
      }
      case "contact":
        this.onContact(event.contact);
        return;
      case "contact-removed":
        this.removeContact(event.handle);
        if (event.denied) core.raise({ type: "denied", handle: event.handle, message: event.denied.message });
        return;
      case "read":
      case "cleared": {
        const found = Object.values(core.state.conversations).find((c) => c.id === event.conversationId);
        if (!found) return;
        if (event.t === "read") {
          core.update(found.peer, (c) => {
            const lastReadSeq = Math.max(c.lastReadSeq, event.seq);
            return { lastReadSeq, unread: lastReadSeq >= c.lastSeq ? 0 : c.unread };
          });
          this.windowReads.heard(found.peer, event.seq);
        } else {
          core.update(found.peer, (c) => ({
            lines: c.lines.filter((l) => l.seq > event.seq || !(l.seq > 0)),
            hasMore: false,
            unread: 0,
          }));
        }
        return;
      }
      default:
        return;
    }
  }

  private onMessage(peer: string, message: Message): void {
    const { core } = this;
    if (!message || typeof message.id !== "string") return;
    // A message this client relayed itself comes back once; the snapshot already counted it.
    const counted = core.counted.delete(message.id);
    const fromPeer = handleKey(message.from ?? "") !== handleKey(core.me());
    const existing = core.findLine(peer, message.id);
    const isNew = !(existing && existing.seq > 0);
    const quiet = fromPeer && isNew && isQuietCallRecord(message);
    const alerting = fromPeer && isNew && !quiet;
    // A line a conversation window reads as it comes is read there: it does not count here.
    const readThere = alerting && !counted && this.windowReads.takes(peer, message.seq);
    core.mergeArrived(peer, message, (c) => {
      const change: Partial<typeof c> = { id: message.conversationId, lastSeq: Math.max(c.lastSeq, message.seq) };
      if (alerting) {
        if (!counted && !readThere) change.unread = c.unread + 1;
        change.typing = false;
      }
      if (!fromPeer || (quiet && c.unread === 0)) change.lastReadSeq = Math.max(c.lastReadSeq, message.seq);
      return change;
    });
    if (!fromPeer) this.windowReads.heard(peer, message.seq);
    if (alerting) core.raise({ type: message.kind === "buzz" ? "buzz" : "message", peer, line: message });
  }

  /** Puts the contact at the end of the list in place of the old record. */
  private replaceContact(contact: Contact): void {
    const key = handleKey(contact.handle);
    const others = this.core.state.contacts.filter((c) => handleKey(c.handle) !== key);
    this.core.set({ contacts: [...others, contact] });
  }

  private onPresence(handle: string, presence: Presence, at: number | undefined): void {
    const { core } = this;
    if (handleKey(handle) === handleKey(core.me())) return;
    const old = core.contact(handle);
    if (!old) return;
    const updated: Contact = { ...old, presence, ...(at !== undefined ? { presenceAt: at } : {}) };
    this.replaceContact(updated);
    if (old.state !== "accepted") return;
    const name = updated.displayName || updated.handle;
    if (!old.presence.online && presence.online) {
      core.raise({ type: "contact-online", contact: updated });
      this.note(old.handle, `${name} has signed in.`, "info");
    } else if (old.presence.online && !presence.online) {
      core.raise({ type: "contact-offline", contact: updated });
      this.note(old.handle, `${name} has signed out.`, "info");
    }
  }

  /**
   * Applies a contact record (an event or an answer of the contact operations); `quiet` when applied
   * again over an older snapshot, its effects raised already.
   */
  onContact(contact: Contact, quiet = false): void {
    this.core.newerThanSnapshot?.push({ t: "contact", contact });
    const old = this.core.contact(contact.handle);
    const newer = this.hooks.newerPresence(contact.handle, contact.presenceAt);
    let record = contact;
    if (!newer && old) {
      const { presenceAt: _at, ...rest } = contact;
      record = { ...rest, presence: old.presence, ...(old.presenceAt !== undefined ? { presenceAt: old.presenceAt } : {}) };
    }
    this.replaceContact(record);
    if (quiet) return;
    if (record.state === "pending_in" && old?.state !== "pending_in") this.core.raise({ type: "request", contact: record });
    if (record.state === "accepted" && old?.state === "pending_out") this.core.raise({ type: "accepted", contact: record });
  }

  /** Applies a contact the service answered for a move: it replaces the old one. */
  onMovedContact(contact: Contact): void {
    this.core.newerThanSnapshot?.push({ t: "contact", contact });
    this.replaceContact(contact);
  }

  /** Takes a contact off the list. */
  removeContact(handle: string): void {
    this.core.newerThanSnapshot?.push({ t: "contact-removed", handle });
    const key = handleKey(handle);
    const contacts = this.core.state.contacts.filter((c) => handleKey(c.handle) !== key);
    if (contacts.length !== this.core.state.contacts.length) this.core.set({ contacts });
  }

  /** Applies again, without their effects, the records that are newer than the snapshot just applied. */
  reapply(events: readonly MessengerEvent[]): void {
    for (const event of events) {
      if (event.t === "profile") this.core.set({ profile: event.profile });
      else if (event.t === "contact") this.onContact(event.contact, true);
      else if (event.t === "contact-removed") this.removeContact(event.handle);
    }
  }

  /** Adds a local note; an "info" note only to a loaded conversation. Answers the note's line id, or null when none was added. */
  note(peer: string, text: string, level: "info" | "error"): string | null {
    const { core } = this;
    const conversation = core.conversation(peer);
    if (level === "info" && !conversation.loaded) return null;
    const line: Message = {
      id: `note-${core.newId()}`,
      conversationId: conversation.id ?? "",
      seq: noteSeq(conversation.lines),
      from: "",
      kind: "system",
      body: text,
      data: {},
      createdAt: core.now(),
      note: level,
    };
    core.mergeInto(peer, [line]);
    return line.id;
  }

  /**
   * Loads the first history page of a conversation once; a second call waits for the running load. A load
   * begun in an earlier session is not shared: the conversation it was for is gone or superseded.
   */
  open(peer: string): Promise<void> {
    const key = handleKey(peer);
    const running = this.opening.get(key);
    if (running && running.epoch === this.core.epoch) return running.done;
    if (this.core.conversation(peer).loaded) return Promise.resolve();
    const load = { epoch: this.core.epoch, done: Promise.resolve() };
    load.done = this.loadFirst(peer).finally(() => {
      if (this.opening.get(key) === load) this.opening.delete(key);
    });
    this.opening.set(key, load);
    return load.done;
  }

  /** After a change of session: ends `loading` unless a load of the new session runs for the peer. */
  private endStaleLoad(peer: string): void {
    const running = this.opening.get(handleKey(peer));
    if (running && running.epoch === this.core.epoch) return;
    this.core.updateStored(peer, () => ({ loading: false }));
  }

  private async loadFirst(peer: string): Promise<void> {
    const { core } = this;
    const epoch = core.epoch;
    const key = handleKey(peer);
    core.update(peer, () => ({ loading: true }));
    try {
      const page = await core.api.history(peer, undefined, limits.firstPage);
      if (epoch !== core.epoch) {
        this.endStaleLoad(peer);
        return;
      }
      const messages = page.messages;
      const hasMore = Boolean(page.hasMore);
      const lastPageSeq = messages.length ? messages[messages.length - 1]!.seq : 0;
      const counters = (c: { lastSeq: number }) => ({
        loaded: true,
        loading: false,
        hasMore,
        lastSeq: Math.max(c.lastSeq, lastPageSeq),
      });
      if (core.restored.delete(key)) {
        core.update(peer, (c) => ({ ...counters(c), ...core.inMemory(peer, mergeFirstPage(c.lines, messages, hasMore)) }));
      } else {
        core.mergeInto(peer, messages, counters);
      }
    } catch {
      if (epoch === core.epoch) core.updateStored(peer, () => ({ loading: false }));
      else this.endStaleLoad(peer);
    }
  }

  /** Loads the next older page. */
  async loadOlder(peer: string): Promise<void> {
    const { core } = this;
    const c = core.conversation(peer);
    const before = oldestSeq(c.lines);
    if (!c.hasMore || c.loading || before === undefined) return;
    const epoch = core.epoch;
    core.update(peer, () => ({ loading: true }));
    try {
      const page = await core.api.history(peer, before, limits.olderPage);
      if (epoch !== core.epoch) {
        this.endStaleLoad(peer);
        return;
      }
      core.updateStored(peer, (now) => ({
        lines: mergeLines(now.lines, page.messages),
        loading: false,
        hasMore: Boolean(page.hasMore),
      }));
    } catch {
      if (epoch === core.epoch) core.updateStored(peer, () => ({ loading: false }));
      else this.endStaleLoad(peer);
    }
  }

  /** Keeps the conversation's lines in memory while its reader is up the log (see `Core.inMemory`). */
  holdLines(peer: string, hold: boolean): void {
    const key = handleKey(peer);
    if (hold) this.core.holding.add(key);
    else this.core.holding.delete(key);
  }

  /**
   * Marks the conversation read at once and tells the service a moment later: a quick series of marks
   * sends one request, and a steady stream of lines still sends one at least every `readMaxWaitMs`.
   */
  markRead(peer: string): void {
    const { core } = this;
    const c = core.conversation(peer);
    if (c.unread === 0 && c.lastReadSeq >= c.lastSeq) return;
    const seq = c.lastSeq;
    core.update(peer, () => ({ unread: 0, lastReadSeq: seq }));
    const key = handleKey(peer);
    const now = core.now();
    const since = this.owedReads.get(key)?.since ?? now;
    this.owedReads.set(key, { peer, seq, since });
    const wait = Math.max(0, Math.min(limits.readDelayMs, since + limits.readMaxWaitMs - now));
    this.readMarks.start(key, wait, () => this.sendRead(key));
  }

  private sendRead(key: string): void {
    const owed = this.owedReads.get(key);
    if (!owed) return;
    this.owedReads.delete(key);
    this.core.api.read(owed.peer, owed.seq).catch(() => {});
  }

  /** Sends every read still owed to the service now (the window goes). */
  flushReads(): void {
    for (const key of [...this.owedReads.keys()]) {
      this.readMarks.cancel(key);
      this.sendRead(key);
    }
  }

  /** Clears the conversation on the service, then here; the failure reaches the caller. */
  async clearHistory(peer: string): Promise<void> {
    const epoch = this.core.epoch;
    await this.core.api.clear(peer);
    if (epoch !== this.core.epoch) return;
    this.core.update(peer, (c) => ({ lines: c.lines.filter((l) => !(l.seq > 0)), hasMore: false, unread: 0 }));
  }

  /**
   * After a sign-in: loads the conversations with unread lines and marks what came while signed out.
   * `signedInAt` is the service's time of the sign-in, compared with the service's `createdAt` only;
   * without it the snapshot's `lastSeq` alone bounds what came before the sign-in. The lines up to a
   * conversation's `held` seq were here before the sign-in (a page of this window ran when they came,
   * or told of them already), so each line is told of once, however often the page is loaded again.
   */
  async deliverOffline(summaries: readonly ConversationSummary[], signedInAt: number | null, held: ReadonlyMap<string, number> = new Map()): Promise<void> {
    const { core } = this;
    const waiting = summaries.filter((s) => s.unread > 0);
    if (waiting.length === 0) return;
    const epoch = core.epoch;
    const counts = await Promise.all(
      waiting.map(async (summary) => {
        await this.open(summary.peer);
        if (epoch !== core.epoch) return 0;
        const peerKey = handleKey(summary.peer);
        const marks = (l: Message) =>
          Number.isInteger(l.seq) &&
          l.seq > Math.max(summary.lastReadSeq, held.get(peerKey) ?? 0) &&
          l.seq <= summary.lastSeq &&
          handleKey(l.from) === peerKey &&
          (signedInAt === null || l.createdAt < signedInAt);
        const count = core.conversation(summary.peer).lines.filter(marks).length;
        if (count > 0) {
          core.updateStored(summary.peer, (c) => ({ lines: c.lines.map((l) => (marks(l) ? { ...l, offline: true } : l)) }));
        }
        return count;
      }),
    );
    if (epoch !== core.epoch) return;
    core.raise({
      type: "offline-messages",
      count: counts.reduce((a, b) => a + b, 0),
      peers: waiting.map((s) => s.peer),
    });
  }

  cancelTimers(): void {
    this.typingClears.cancelAll();
    this.readMarks.cancelAll();
    this.owedReads.clear();
    this.windowReads.clear();
  }
}
