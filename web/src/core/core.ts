// The state and members every part of a messenger client shares. Internal to the client.
import { v7 as uuidv7 } from "uuid";
import type { MessengerApi } from "./api";
import type { SignalListener } from "./adapters";
import type { MessengerCache } from "./cached";
import { systemClock, type Clock, type TimerId } from "./clock";
import { handleKey } from "./handles";
import { limits } from "./limits";
import { keepNewest, mergeLines, orderLines } from "./lines";
import type { Contact, JsonValue, Message, MessengerEvent, SendContent } from "./records";
import {
  emptyConversation,
  initialState,
  type Conversation,
  type Effect,
  type EventSource,
  type MessengerDeps,
  type MessengerState,
  type VisibilitySource,
} from "./state";
import type { UnsentLine } from "./unsent";

export interface UploadRecord {
  pictureId: string;
  bytes: Blob;
  done: boolean;
  running: Promise<void> | null;
}

export interface QueueEntry {
  id: string;
  peer: string;
  content: SendContent;
  /** When it was queued or last retried, by the computer's clock: what the stored queue keeps. */
  firstAt: number;
  /** The same moment on the elapsed-time clock (`Clock.elapsed`), which the outbox age is counted on. */
  queuedAt: number;
  /**
   * For a send read back: the messenger session it was stored in (`CachedSend.signedOutAt`). Unset for
   * the sends of the session that runs, and for those read back without it.
   */
  signedOutAt?: number | null;
  upload?: UploadRecord;
}

/** Surfaces a listener's failure without breaking the client's own step. */
function report(error: unknown): void {
  queueMicrotask(() => {
    throw error;
  });
}

/** A set of timers by key, so one key has at most one pending timer. */
export class KeyedTimers {
  private timers = new Map<string, TimerId>();
  constructor(private clock: Clock) {}

  start(key: string, ms: number, run: () => void): void {
    this.cancel(key);
    this.timers.set(
      key,
      this.clock.setTimeout(() => {
        this.timers.delete(key);
        run();
      }, ms),
    );
  }

  /** Whether a timer is pending for the key. */
  has(key: string): boolean {
    return this.timers.has(key);
  }

  cancel(key: string): void {
    const timer = this.timers.get(key);
    if (timer === undefined) return;
    this.clock.clearTimeout(timer);
    this.timers.delete(key);
  }

  cancelAll(): void {
    for (const timer of this.timers.values()) this.clock.clearTimeout(timer);
    this.timers.clear();
  }
}

export class Core {
  readonly api: MessengerApi;
  readonly subscribeSignals: SignalListener;
  readonly window?: EventSource;
  readonly document?: VisibilitySource;
  readonly cache?: MessengerCache;
  readonly leader?: () => boolean;
  readonly relay?: (event: JsonValue) => void;
  readonly clock: Clock;
  readonly newId: () => string;

  state: MessengerState = initialState;
  private listeners = new Set<() => void>();
  private effectListeners: ((effect: Effect) => void)[] = [];
  /** Called after every state change (the cached-document write). */
  afterChange: () => void = () => {};

  /** Bumped by every change of session; work begun under another epoch gives up. */
  epoch = 0;
  /** Events that arrived while signing in, replayed after the snapshot. */
  early: MessengerEvent[] = [];
  entering = false;
  /**
   * While a sign-in request runs: the profile and contact records applied meanwhile, which are newer
   * than the snapshot it answers and are applied again over it.
   */
  newerThanSnapshot: MessengerEvent[] | null = null;
  /** The time of the newest presence reading applied, by handle key. */
  presenceAt = new Map<string, number>();
  /** The user's idle flag, sent with every sign-in. */
  idle = false;
  /** Conversations restored from the cached document whose first page has not been merged yet. */
  restored = new Set<string>();
  /** The handle of the user the restored document, or the sends handed over without one, belong to. */
  restoredFrom: string | null = null;
  queue: QueueEntry[] = [];
  /**
   * Sends that could not go out in time (offline too long), and pictures read back without their bytes:
   * their failed lines are kept with the queue, shown with their retry in every window of their peer,
   * until retried or signed out.
   */
  failedSends: QueueEntry[] = [];
  uploads = new Map<string, UploadRecord>();
  /**
   * The lines a session refused by the service (a 401) still held when it was dropped: kept for the
   * sign-in screen until the account's sign-out is handled or the user signs in again.
   */
  unsentKept: UnsentLine[] = [];
  /** Ids of messages this client relayed that the snapshot's unread count already holds. */
  counted = new Set<string>();
  /** The conversations whose reader is up the log, by handle key: their lines stay, up to a ceiling. */
  holding = new Set<string>();
  /**
   * Conversations that miss lines below their `lastSeq`, by handle key, with the `seq` after which lines
   * are missing: a line came whose `seq` did not follow the last one known (a send's answer while the
   * stream lost the peer's line before it, or the stream's next line after a stall). A catch-up brings them.
   */
  gaps = new Map<string, number>();

  constructor(deps: MessengerDeps) {
    this.api = deps.api;
    this.subscribeSignals = deps.subscribe;
    this.window = deps.window;
    this.document = deps.document;
    this.cache = deps.cache;
    this.leader = deps.leader;
    this.relay = deps.relay;
    this.clock = deps.clock ?? systemClock;
    this.newId = deps.newId ?? (() => uuidv7());
  }

  now(): number {
    return this.clock.now();
  }

  /** How long a queued send has waited: elapsed time, whatever the computer's clock was set to meanwhile. */
  waited(entry: QueueEntry): number {
    return this.clock.elapsed() - entry.queuedAt;
  }

  me(): string {
    return this.state.profile?.handle ?? "";
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onEffect(listener: (effect: Effect) => void): () => void {
    this.effectListeners.push(listener);
    return () => {
      this.effectListeners = this.effectListeners.filter((l) => l !== listener);
    };
  }

  dropListeners(): void {
    this.listeners.clear();
    this.effectListeners = [];
  }

  /** Replaces the state with the change, tells every listener, then asks for a cached-document write. */
  set(change: Partial<MessengerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        report(error);
      }
    }
    this.afterChange();
  }

  raise(effect: Effect): void {
    for (const listener of [...this.effectListeners]) {
      try {
        listener(effect);
      } catch (error) {
        report(error);
      }
    }
  }

  contact(handle: string): Contact | undefined {
    const key = handleKey(handle);
    return this.state.contacts.find((c) => handleKey(c.handle) === key);
  }

  stored(peer: string): Conversation | undefined {
    return this.state.conversations[handleKey(peer)];
  }

  conversation(peer: string): Conversation {
    return this.stored(peer) ?? emptyConversation(peer);
  }

  /** Stores the conversation changed by `change` (the empty one when none is stored). */
  update(peer: string, change: (c: Conversation) => Partial<Conversation>): void {
    const key = handleKey(peer);
    const current = this.conversation(peer);
    this.set({ conversations: { ...this.state.conversations, [key]: { ...current, ...change(current) } } });
  }

  /** Changes a stored conversation only; nothing when it is gone. */
  updateStored(peer: string, change: (c: Conversation) => Partial<Conversation>): void {
    if (this.stored(peer)) this.update(peer, change);
  }

  /** Merges lines into the conversation, keeps the newest lines in memory and stores `extra` in the same change. */
  mergeInto(peer: string, lines: readonly Message[], extra: (c: Conversation) => Partial<Conversation> = () => ({})): void {
    this.update(peer, (c) => ({ ...extra(c), ...this.inMemory(peer, mergeLines(c.lines, lines)) }));
  }

  /**
   * The lines a conversation keeps in memory: the newest, many more while its reader is up the log (the
   * lines they read stay). When lines of the service are let go, older lines can be loaded again.
   */
  inMemory(peer: string, lines: readonly Message[]): Pick<Conversation, "lines"> & { hasMore?: true } {
    const kept = keepNewest(lines, this.linesKept(peer));
    return kept.cut ? { lines: kept.lines, hasMore: true } : { lines: kept.lines };
  }

  /** How many lines the conversation keeps in memory now (see `inMemory`). */
  linesKept(peer: string): number {
    return this.holding.has(handleKey(peer)) ? limits.linesHeld : limits.linesInMemory;
  }

  /**
   * Merges a confirmed line as it comes (from the stream or a send's answer) with `extra`, noting the
   * lines it leaves missing before it, and forgetting them once they are all there.
   */
  mergeArrived(peer: string, line: Message, extra: (c: Conversation) => Partial<Conversation>): void {
    const key = handleKey(peer);
    const last = this.conversation(peer).lastSeq;
    if (Number.isInteger(line.seq) && line.seq > last + 1 && !this.gaps.has(key)) this.gaps.set(key, last);
    this.mergeInto(peer, [line], extra);
    const from = this.gaps.get(key);
    if (from === undefined) return;
    const c = this.conversation(peer);
    const held = new Set(c.lines.filter((l) => Number.isInteger(l.seq) && l.seq > from && l.seq <= c.lastSeq).map((l) => l.seq));
    if (held.size >= c.lastSeq - from) this.gaps.delete(key);
  }

  /** Whether the conversation may miss lines the service holds: behind the summary's `lastSeq`, or a gap. */
  behind(summary: { peer: string; lastSeq: number }): boolean {
    return summary.lastSeq > this.conversation(summary.peer).lastSeq || this.gaps.has(handleKey(summary.peer));
  }

  findLine(peer: string, id: string): Message | undefined {
    return this.stored(peer)?.lines.find((l) => l.id === id);
  }

  /** Changes one line in place when it still exists. */
  updateLine(peer: string, id: string, change: (line: Message) => Message | null): void {
    const conversation = this.stored(peer);
    if (!conversation || !conversation.lines.some((l) => l.id === id)) return;
    // A line that failed goes where it was written; one sent again goes with the lines being sent.
    this.update(peer, (c) => ({
      lines: orderLines(
        c.lines.flatMap((l) => {
          if (l.id !== id) return [l];
          const changed = change(l);
          return changed ? [changed] : [];
        }),
      ),
    }));
  }
}
