// The connection: messenger sign-in and sign-out, back-off, resync after a gap, and the leader's poll.
import { errorText, isRetryable, type SignInOptions } from "./api";
import type { Core } from "./core";
import { handleKey } from "./handles";
import { limits } from "./limits";
import { MessengerApiError } from "./MessengerApiError";
import { samePresence } from "./presence";
import { isMessage, type Contact, type ConversationSummary, type MessengerEvent, type Profile, type StateSnapshot } from "./records";
import type { MessengerSignal } from "./native";
import { initialState, type Conversation } from "./state";
import { joinUnsent, unsentLines } from "./unsent";

export interface ConnectionHooks {
  onEvent(event: MessengerEvent): void;
  /** Applies again, without their effects, the records newer than a snapshot just applied. */
  reapply(events: readonly MessengerEvent[]): void;
  flush(): void;
  /**
   * `signedInAt` is the service's time of the sign-in, null when the service gave none; `held` the
   * `lastSeq` of each conversation held before the sign-in, by handle key.
   */
  deliverOffline(summaries: readonly ConversationSummary[], signedInAt: number | null, held: ReadonlyMap<string, number>): Promise<void>;
  restore(): Promise<boolean>;
  dropRestored(keepQueue?: boolean): void;
  /** Drops the restored sends of another messenger session of the user's when asked; the rest are this one's. */
  settleSession(profile: Profile, dropEarlier: boolean): void;
  forget(): void;
  cancelTimers(): void;
}

type Waiter = () => void;

/** A sign-in's snapshot and the records applied while it was on its way. */
interface Taken {
  snapshot: StateSnapshot;
  newer: MessengerEvent[];
}

export class Connection {
  private retryDelay: number = limits.retryFirstMs;
  private waiting = new Set<Waiter>();
  private resyncing = false;
  /** A `connected` signal came while a resync ran: its snapshot may predate what the stream's gap lost. */
  private resyncAgain = false;
  private checking = false;
  private checkAgain: { callback: (event: MessengerEvent) => void; relayed: boolean } | null = null;
  /** The running start, with the epoch it began in. */
  private startRun: { epoch: number; done: Promise<void> } | null = null;

  constructor(
    private core: Core,
    private hooks: ConnectionHooks,
  ) {}

  /** Waits the current delay (or until woken), doubling it; answers whether the epoch still holds. */
  private async backoff(epoch: number): Promise<boolean> {
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, limits.retryMaxMs);
    await new Promise<void>((resolve) => {
      const wake: Waiter = () => {
        this.core.clock.clearTimeout(timer);
        this.waiting.delete(wake);
        resolve();
      };
      const timer = this.core.clock.setTimeout(wake, delay);
      this.waiting.add(wake);
    });
    return this.core.epoch === epoch;
  }

  private wakeAll(): void {
    for (const wake of [...this.waiting]) wake();
  }

  /** Ends every running loop at its next check. */
  stopRetries(): void {
    this.core.epoch += 1;
    this.wakeAll();
  }

  onSignal(signal: MessengerSignal): void {
    const { core } = this;
    if (typeof signal !== "object" || signal === null) return;
    if (signal.type === "connected") {
      if (this.waiting.size > 0) this.wakeAll();
      else if (this.resyncing) this.resyncAgain = true;
      else void this.resync();
      return;
    }
    if (signal.type !== "event") return;
    const event = signal.event as unknown as MessengerEvent;
    if (typeof event !== "object" || event === null || typeof (event as { t?: unknown }).t !== "string") return;
    // A line the client could not show is skipped where it enters.
    if (event.t === "message" && (typeof event.peer !== "string" || !isMessage(event.message))) return;
    const conn = core.state.conn;
    if (conn === "loading" || conn === "unclaimed") {
      if (event.t === "profile") core.set({ profile: event.profile });
      return;
    }
    this.hooks.onEvent(event);
  }

  /**
   * Restores the cached document, then learns whether the user is signed in to the messenger. A start
   * supersedes an earlier one and begins only when that one has ended, so two starts never sign in at
   * once; while a start runs, nothing else signs in for it (a resync waits for the start's own sign-in).
   */
  start(): Promise<void> {
    this.stopRetries();
    const epoch = this.core.epoch;
    const previous = this.startRun?.done ?? Promise.resolve();
    const run = { epoch, done: Promise.resolve() };
    const started = previous.then(() => this.runStart(epoch)).finally(() => {
      if (this.startRun === run) this.startRun = null;
    });
    run.done = started.catch(() => {});
    this.startRun = run;
    return started;
  }

  /** A start of the current session runs. */
  private get starting(): boolean {
    return this.startRun !== null && this.startRun.epoch === this.core.epoch;
  }

  private async runStart(epoch: number): Promise<void> {
    const { core } = this;
    if (epoch !== core.epoch) return;
    let restored = core.cache ? await this.hooks.restore() : false;
    if (epoch !== core.epoch) return;
    // Whose restored data this is: the document's user, or the user of sends handed over without one.
    const restoredFrom = core.restoredFrom;
    try {
      for (;;) {
        try {
          const me = await core.api.me();
          if (epoch !== core.epoch) return;
          const profile = me.profile;
          const signedIn = profile !== null && me.signedIn === true;
          const sameHandle = profile !== null && restoredFrom !== null && handleKey(profile.handle) === handleKey(restoredFrom);
          // The user's restored sends stay unless the user is signed out and they came before that
          // sign-out: each says which sign-out it followed, a time of the service's like the profile's.
          if (profile !== null && sameHandle) this.hooks.settleSession(profile, !signedIn);
          if (restoredFrom !== null && (!signedIn || !sameHandle)) {
            const keep = profile !== null && sameHandle && core.queue.length > 0;
            this.hooks.dropRestored(keep);
            restored = false;
          }
          const conn = restored ? "reconnecting" : signedIn ? "signing-in" : profile ? "signed-out" : "unclaimed";
          core.set({ profile, error: null, conn, startRetrying: false });
          if (signedIn) await this.enter({}, epoch);
          return;
        } catch (error) {
          if (epoch !== core.epoch) return;
          core.early = [];
          if (!isRetryable(error)) {
            if (error instanceof MessengerApiError && error.status === 401) {
              this.keepUnsent();
              if (restored) this.hooks.dropRestored(false);
              else this.hooks.forget();
              restored = false;
            }
            core.set({ conn: "signed-out", error: errorText(error) });
            return;
          }
          const conn = core.state.conn;
          if (conn !== "signing-in" && conn !== "reconnecting") core.set({ conn: "signed-out", error: errorText(error), startRetrying: true });
          if (!(await this.backoff(epoch))) return;
        }
      }
    } finally {
      this.retryDelay = limits.retryFirstMs;
      if (core.state.startRetrying) core.set({ startRetrying: false });
    }
  }

  /**
   * The session ends here (a sign-out, or the service refused it with a 401): what it left unsent is
   * kept before the lines go, for the sign-in screen that follows.
   */
  private keepUnsent(): void {
    this.core.unsentKept = joinUnsent(this.core.unsentKept, unsentLines(this.core.state));
  }

  /** The user's messenger sign-in; its failure shows as `error` and reaches the caller. */
  async signIn(options: SignInOptions = {}): Promise<void> {
    const { core } = this;
    this.stopRetries();
    core.unsentKept = [];
    const epoch = core.epoch;
    core.early = [];
    core.set({ conn: "signing-in", error: null });
    try {
      await this.enter(options, epoch);
    } catch (error) {
      if (epoch === core.epoch) {
        core.early = [];
        core.set({ conn: "signed-out", error: errorText(error) });
      }
      throw error;
    }
  }

  private async enter(options: SignInOptions, epoch: number): Promise<void> {
    const { core } = this;
    core.entering = true;
    let taken: Taken;
    try {
      taken = await this.takeSnapshot({ ...options, idle: core.idle });
    } finally {
      core.entering = false;
    }
    if (epoch !== core.epoch) {
      // The user signed out while the sign-in was under way: end the session it opened.
      if (core.state.conn === "signed-out") core.api.signOut().catch(() => {});
      return;
    }
    const { snapshot } = taken;
    // The sign-in's time is the service's: what came while signed out is told by the service's
    // `createdAt`, and the computer's clock may be set minutes away from it.
    const serviceNow = typeof snapshot.now === "number" && Number.isFinite(snapshot.now) ? snapshot.now : null;
    // The lines held before the snapshot (restored from the document another page of this window
    // wrote) came while a page was there, or were told of already: no offline messages now.
    const held = new Map(Object.entries(core.state.conversations).map(([key, c]) => [key, c.lastSeq]));
    this.applyState(taken);
    core.set({ conn: "online", signedInAt: serviceNow ?? core.now() });
    this.replayEarly(snapshot);
    if (core.queue.length > 0) this.hooks.flush();
    void this.hooks.deliverOffline(snapshot.conversations, serviceNow, held);
  }

  /** Whether a presence reading at `at` is newer than the last applied for the handle; records it when so. */
  newerPresence(handle: string, at: number | undefined): boolean {
    if (at === undefined || at === null) return true;
    const key = handleKey(handle);
    if (at < (this.core.presenceAt.get(key) ?? 0)) return false;
    this.core.presenceAt.set(key, at);
    return true;
  }

  /**
   * Signs in at the service and answers its snapshot with the profile and contact records applied
   * while the request ran: the stream may bring an event before the answer that was taken before it.
   */
  private async takeSnapshot(options: SignInOptions & { idle: boolean }): Promise<Taken> {
    const { core } = this;
    const newer: MessengerEvent[] = [];
    core.newerThanSnapshot = newer;
    try {
      return { snapshot: await core.api.signIn(options), newer };
    } finally {
      if (core.newerThanSnapshot === newer) core.newerThanSnapshot = null;
    }
  }

  /** Applies a snapshot; what changed while it was taken wins over it (a later change wins over older work). */
  private applyState({ snapshot, newer }: Taken, keepNewer = false): void {
    const { core } = this;
    const conversations: Record<string, Conversation> = { ...core.state.conversations };
    for (const summary of snapshot.conversations) {
      const key = handleKey(summary.peer);
      const stored = core.conversation(summary.peer);
      conversations[key] =
        keepNewer && summary.lastSeq > stored.lastSeq
          ? { ...stored, peer: summary.peer, id: summary.id }
          : {
              ...stored,
              peer: summary.peer,
              id: summary.id,
              unread: summary.unread,
              lastSeq: summary.lastSeq,
              lastReadSeq: summary.lastReadSeq,
            };
    }
    const contacts: Contact[] = snapshot.contacts.map((contact) => {
      const local = core.contact(contact.handle);
      // Recorded for new contacts too, so that an older reading arriving later cannot replace this one.
      const newer = this.newerPresence(contact.handle, contact.presenceAt);
      if (!local || newer) return contact;
      const { presenceAt: _at, ...rest } = contact;
      return { ...rest, presence: local.presence, ...(local.presenceAt !== undefined ? { presenceAt: local.presenceAt } : {}) };
    });
    core.set({ profile: snapshot.profile, contacts, conversations, gifs: Boolean(snapshot.gifs) });
    this.hooks.reapply(newer);
  }

  private replayEarly(snapshot: StateSnapshot): void {
    const { core } = this;
    const events = core.early;
    core.early = [];
    const counted = new Map(snapshot.conversations.map((s) => [handleKey(s.peer), s.lastSeq]));
    for (const event of events) {
      if (event.t === "message" && (event.message?.seq ?? 0) <= (counted.get(handleKey(event.peer)) ?? 0)) continue;
      this.hooks.onEvent(event);
    }
  }

  /** The user's messenger sign-out: at once here, then at the service with retries. */
  async signOut(): Promise<void> {
    this.goSignedOut();
    const epoch = this.core.epoch;
    try {
      for (;;) {
        try {
          await this.core.api.signOut();
          return;
        } catch (error) {
          if (!isRetryable(error) || !(await this.backoff(epoch))) return;
        }
      }
    } finally {
      this.retryDelay = limits.retryFirstMs;
    }
  }

  /** Ends every loop and timer of the session and empties what it held but the state. */
  private endSession(): void {
    const { core } = this;
    this.stopRetries();
    this.hooks.cancelTimers();
    core.queue = [];
    core.failedSends = [];
    core.early = [];
    core.uploads.clear();
    core.presenceAt.clear();
    core.counted.clear();
    core.gaps.clear();
  }

  /**
   * The local sign-out: no loops, no queue, no contacts or conversations, no stored data. The lines it
   * leaves unsent are kept in memory for the sign-in screen, which lists them.
   */
  goSignedOut(): void {
    this.keepUnsent();
    this.endSession();
    this.core.set({ conn: "signed-out", signedInAt: null, contacts: [], conversations: {} });
    this.hooks.forget();
  }

  /** The account signed out: as at the page's start, with nothing stored and nothing sent. */
  reset(): void {
    const { core } = this;
    this.endSession();
    core.unsentKept = [];
    core.restoredFrom = null;
    core.set(initialState);
    this.hooks.forget();
  }

  /** Signs in again and catches up on what was missed; one at a time. */
  async resync(): Promise<void> {
    const { core } = this;
    const conn = core.state.conn;
    if (this.resyncing || this.starting || (conn !== "online" && conn !== "reconnecting")) return;
    this.resyncing = true;
    const epoch = core.epoch;
    try {
      for (;;) {
        try {
          const taken = await this.takeSnapshot({ invisible: core.state.profile?.invisible ?? false, idle: core.idle });
          if (epoch !== core.epoch) return;
          const behind = taken.snapshot.conversations.filter((s) => core.behind(s));
          this.applyState(taken, true);
          core.set({ conn: "online" });
          await Promise.all(behind.map((s) => this.catchUp(s, (event) => this.hooks.onEvent(event), false, epoch)));
          if (epoch !== core.epoch) return;
          this.hooks.flush();
          return;
        } catch (error) {
          if (epoch !== core.epoch) return;
          if (error instanceof MessengerApiError && error.status === 401) {
            this.goSignedOut();
            return;
          }
          if (!isRetryable(error)) return;
          core.set({ conn: "reconnecting" });
          if (!(await this.backoff(epoch))) return;
        }
      }
    } finally {
      this.resyncing = false;
      this.retryDelay = limits.retryFirstMs;
      if (this.resyncAgain) {
        this.resyncAgain = false;
        if (epoch === core.epoch) void this.resync();
      }
    }
  }

  /** The leader's poll: checks the service and relays what it finds (or applies it here without a relay). */
  async poll(): Promise<void> {
    const { core } = this;
    if (!core.leader?.()) return;
    const relay = core.relay;
    if (relay) await this.check((event) => relay(event as never), true);
    else await this.check((event) => this.hooks.onEvent(event), false);
  }

  /** Compares the service's state with this client's and hands every difference to the callback. */
  async check(callback: (event: MessengerEvent) => void, relayed: boolean): Promise<void> {
    const { core } = this;
    if (core.state.conn !== "online") return;
    if (this.checking) {
      this.checkAgain = { callback, relayed };
      return;
    }
    this.checking = true;
    const epoch = core.epoch;
    try {
      const snapshot = await core.api.state();
      if (epoch !== core.epoch) return;
      for (const contact of snapshot.contacts) {
        const local = core.contact(contact.handle);
        const at = contact.presenceAt;
        if (!local || at === undefined || at === null) continue;
        if (at <= (core.presenceAt.get(handleKey(contact.handle)) ?? 0)) continue;
        if (samePresence(local.presence, contact.presence)) continue;
        callback({ t: "presence", handle: contact.handle, presence: contact.presence, at });
      }
      const behind = snapshot.conversations.filter((s) => core.behind(s));
      await Promise.all(behind.map((s) => this.catchUp(s, callback, relayed, epoch)));
      // The service answered: sends still waiting since a failure go out now rather than with the next one.
      if (epoch === core.epoch && core.queue.length > 0) this.hooks.flush();
    } catch {
      // The next poll, signal or resync repairs the state.
    } finally {
      this.checking = false;
      const again = this.checkAgain;
      this.checkAgain = null;
      if (again) void this.check(again.callback, again.relayed);
    }
  }

  /** Fetches the newest page of a conversation that is behind and hands on the lines the user has not read. */
  private async catchUp(
    summary: ConversationSummary,
    callback: (event: MessengerEvent) => void,
    relayed: boolean,
    epoch: number,
  ): Promise<void> {
    const { core } = this;
    const key = handleKey(summary.peer);
    // Lines after a gap's start are fetched as well: the gap's lines are new here, the others merge as held.
    const known = Math.min(core.conversation(summary.peer).lastSeq, core.gaps.get(key) ?? Infinity);
    let messages;
    try {
      // The newest page, then older ones until they reach the lines known here, or as many lines as the
      // conversation keeps in memory: it lets the older ones go then, and they are a page away again.
      let page = await core.api.history(summary.peer, undefined, limits.catchUpPage);
      messages = page.messages;
      const most = core.linesKept(summary.peer);
      while (page.hasMore && messages.length > 0 && messages.length < most && messages[0]!.seq > known + 1) {
        page = await core.api.history(summary.peer, messages[0]!.seq, limits.catchUpPage);
        if (epoch !== core.epoch || page.messages.length === 0) break;
        messages = [...page.messages, ...messages];
      }
    } catch {
      return;
    }
    if (epoch !== core.epoch) return;
    for (const message of messages) {
      if (!(message.seq > known)) continue;
      if (message.seq <= summary.lastReadSeq) {
        core.mergeInto(summary.peer, [message], (c) => ({
          id: message.conversationId,
          lastSeq: Math.max(c.lastSeq, message.seq),
        }));
      } else {
        // The summary's unread count below already holds a relayed line; its echo must not count it again.
        if (relayed && message.seq <= summary.lastSeq) core.counted.add(message.id);
        callback({ t: "message", peer: summary.peer, message });
      }
    }
    core.update(summary.peer, (c) => {
      const newer = c.lines.filter(
        (l) => Number.isInteger(l.seq) && l.seq > summary.lastSeq && handleKey(l.from) === key,
      ).length;
      return {
        lastSeq: Math.max(c.lastSeq, summary.lastSeq),
        lastReadSeq: Math.max(c.lastReadSeq, summary.lastReadSeq),
        unread: summary.unread + newer,
      };
    });
    // Only now: the first line handed on above follows no line known here and would note a gap again.
    core.gaps.delete(key);
  }

  /** Registers the signal listener, network and visibility handlers and the leader's poll; answers one disposer. */
  connect(): () => void {
    const { core } = this;
    const stops: (() => void)[] = [];
    stops.push(core.subscribeSignals((signal) => this.onSignal(signal)));
    const win = core.window;
    if (win) {
      const offline = () => {
        if (core.state.conn === "online") core.set({ conn: "reconnecting" });
      };
      const online = () => void this.resync();
      win.addEventListener("offline", offline);
      win.addEventListener("online", online);
      stops.push(() => {
        win.removeEventListener("offline", offline);
        win.removeEventListener("online", online);
      });
    }
    const doc = core.document;
    if (doc) {
      let hiddenAt: number | null = doc.hidden ? core.now() : null;
      const visibility = () => {
        if (doc.hidden) {
          hiddenAt ??= core.now();
          return;
        }
        const wasHidden = hiddenAt;
        hiddenAt = null;
        if (wasHidden !== null && core.now() - wasHidden >= limits.hiddenResyncMs) void this.resync();
      };
      doc.addEventListener("visibilitychange", visibility);
      stops.push(() => doc.removeEventListener("visibilitychange", visibility));
    }
    if (core.leader) {
      let stopped = false;
      let timer: unknown = null;
      const schedule = () => {
        timer = core.clock.setTimeout(() => {
          void this.poll().finally(() => {
            if (!stopped) schedule();
          });
        }, limits.pollMs);
      };
      schedule();
      stops.push(() => {
        stopped = true;
        core.clock.clearTimeout(timer);
      });
    }
    stops.push(() => this.stopRetries());
    return () => {
      for (const stop of stops.splice(0)) stop();
    };
  }
}
