// The messenger client every window runs: a framework-free store over injected dependencies.
import type { ContactAnswer, ProfileFields, SignInOptions } from "./api";
import { Connection } from "./connection";
import { Conversations } from "./conversations";
import { Core } from "./core";
import { Outbox, type PictureToSend } from "./outbox";
import { Persistence } from "./persistence";
import { PrefsSaver } from "./prefs";
import type { PresenceStatus } from "./presence";
import type { CachedMessenger, CachedSend } from "./cached";
import type { Contact, Prefs, Profile } from "./records";
import type { Conversation, Effect, MessengerDeps, MessengerState } from "./state";
import type { TextStyle } from "./textStyle";
import { joinUnsent, unsentLines, type UnsentLine } from "./unsent";

export class MessengerClient {
  private core: Core;
  private connection: Connection;
  private conversations: Conversations;
  private outbox: Outbox;
  private persistence: Persistence;
  private prefs: PrefsSaver;
  private disposers: (() => void)[] = [];
  /** Settles when the first start's restore has ended. */
  private firstRestore: Promise<void>;
  private restoreEnded: () => void = () => {};

  constructor(deps: MessengerDeps) {
    const core = new Core(deps);
    this.core = core;
    this.firstRestore = new Promise((resolve) => (this.restoreEnded = resolve));
    this.persistence = new Persistence(core, { note: (peer, text) => this.conversations.note(peer, text, "error") });
    this.prefs = new PrefsSaver(core);
    this.conversations = new Conversations(core, {
      goSignedOut: () => this.connection.goSignedOut(),
      newerPresence: (handle, at) => this.connection.newerPresence(handle, at),
    });
    this.outbox = new Outbox(core, {
      persistSoon: (delay) => this.persistence.persistSoon(delay),
      note: (peer, text, level) => this.conversations.note(peer, text, level),
      resync: () => void this.connection.resync(),
    });
    this.connection = new Connection(core, {
      onEvent: (event) => this.conversations.onEvent(event),
      reapply: (events) => this.conversations.reapply(events),
      flush: () => void this.outbox.flush(),
      deliverOffline: (summaries, at, held) => this.conversations.deliverOffline(summaries, at, held),
      restore: () => this.persistence.restore().finally(() => this.restoreEnded()),
      dropRestored: (keep) => this.persistence.dropRestored(keep),
      settleSession: (profile, dropEarlier) => this.persistence.settleSession(profile, dropEarlier),
      forget: () => this.persistence.forget(),
      cancelTimers: () => {
        this.conversations.typingClears.cancelAll();
        this.conversations.windowReads.clear();
        this.outbox.cancelTimers();
      },
    });
    core.afterChange = () => this.persistence.persistSoon();
  }

  // --- the store -----------------------------------------------------------------------------

  /** The current state; replaced as a whole on every change. */
  getSnapshot = (): MessengerState => this.core.state;

  /** Calls the listener after every change; answers the unsubscribe function. */
  subscribe = (listener: () => void): (() => void) => this.core.subscribe(listener);

  /** Calls the listener with every effect, in registration order; answers the unregister function. */
  onEffect(listener: (effect: Effect) => void): () => void {
    return this.core.onEffect(listener);
  }

  get me(): string {
    return this.core.me();
  }

  get online(): boolean {
    return this.core.state.conn === "online";
  }

  contact(handle: string): Contact | undefined {
    return this.core.contact(handle);
  }

  conversation(peer: string): Conversation {
    return this.core.conversation(peer);
  }

  // --- connection ----------------------------------------------------------------------------

  /**
   * Listens to signals, the network, visibility and (leading) polls, and sends pending preference changes
   * when the page goes; answers one disposer.
   */
  connect(): () => void {
    const stopConnection = this.connection.connect();
    const win = this.core.window;
    const pageHide = () => {
      this.prefs.flush();
      this.conversations.flushReads();
    };
    win?.addEventListener("pagehide", pageHide);
    const stop = () => {
      stopConnection();
      win?.removeEventListener("pagehide", pageHide);
    };
    this.disposers.push(stop);
    return stop;
  }

  /** Shows the cached document, then signs in to the messenger when the user is. */
  start(): Promise<void> {
    return this.connection.start();
  }

  signIn(options: SignInOptions = {}): Promise<void> {
    return this.connection.signIn(options);
  }

  signOut(): Promise<void> {
    return this.connection.signOut();
  }

  /**
   * The computer's account signed out: the client forgets the user here alone (state back to the start,
   * no queue, no stored document, no pending timers or preference changes) and tells the service nothing,
   * so the next account to sign in sees none of it.
   */
  reset(): void {
    this.connection.reset();
    this.conversations.cancelTimers();
    this.prefs.drop();
  }

  /**
   * The lines still sending or failed, with those a session refused by the service left when it was
   * dropped, oldest first: what the user would lose when the session ends now.
   */
  unsent(): UnsentLine[] {
    return joinUnsent(this.core.unsentKept, unsentLines(this.core.state));
  }

  /** Signs in again and catches up (after a gap in the event stream). */
  resync(): Promise<void> {
    return this.connection.resync();
  }

  /** Runs the leader's poll now. */
  poll(): Promise<void> {
    return this.connection.poll();
  }

  dispose(): void {
    for (const stop of this.disposers.splice(0)) stop();
    this.conversations.cancelTimers();
    this.outbox.cancelTimers();
    this.persistence.cancel();
    this.prefs.drop();
    this.core.dropListeners();
  }

  // --- conversations ---------------------------------------------------------------------------

  open(peer: string): Promise<void> {
    return this.conversations.open(peer);
  }

  loadOlder(peer: string): Promise<void> {
    return this.conversations.loadOlder(peer);
  }

  markRead(peer: string): void {
    this.conversations.markRead(peer);
  }

  /**
   * While held (the reader is up the log), new lines let go of none of the conversation's lines below a
   * ceiling well above the usual number kept; let go again once the reader is back at the newest line.
   */
  holdLines(peer: string, hold: boolean): void {
    this.conversations.holdLines(peer, hold);
  }

  /** Sends the read marks still waiting to the service now (the window goes). */
  flushReads(): void {
    this.conversations.flushReads();
  }

  /**
   * Another window of this page's user (the peer's conversation window) read the conversation up to
   * `seq`, and reads (`live`) or no longer reads its new lines as they come: what it reads does not count here.
   */
  readInWindow(peer: string, seq: number, live: boolean): void {
    this.conversations.windowReads.report(peer, seq, live);
  }

  clearHistory(peer: string): Promise<void> {
    return this.conversations.clearHistory(peer);
  }

  note(peer: string, text: string, level: "info" | "error"): void {
    this.conversations.note(peer, text, level);
  }

  // --- sending -------------------------------------------------------------------------------

  send(peer: string, text: string, style?: TextStyle): boolean {
    return this.outbox.send(peer, text, style);
  }

  buzz(peer: string): boolean {
    return this.outbox.buzz(peer);
  }

  sendPicture(peer: string, picture: PictureToSend, caption = "", replaces?: string): boolean {
    return this.outbox.sendPicture(peer, picture, caption, replaces);
  }

  retry(peer: string, lineId: string): void {
    this.outbox.retry(peer, lineId);
  }

  typing(peer: string): void {
    this.outbox.typing(peer);
  }

  stopTyping(peer: string): void {
    this.outbox.stopTyping(peer);
  }

  searchGifs(query: string, offset = 0) {
    return this.core.api.gifs(query, offset);
  }

  // --- cached document -------------------------------------------------------------------------

  /** Writes the cached document now. */
  persist(): Promise<void> {
    return this.persistence.persist();
  }

  /**
   * Writes the cached document for the last time, the application about to end (a quit or a restart):
   * after a take-over under way has written what it took, and taking over nothing more.
   */
  persistBeforeExit(): Promise<void> {
    return this.persistence.persistBeforeExit();
  }

  /**
   * Settles once the first start has restored the stored data, with the queues the other windows left,
   * and the document holding what it took has been written (or its write has failed, and so the sends
   * stay where they were): from then on another window reads its queue where this client put it.
   */
  async queuesTaken(): Promise<void> {
    await this.firstRestore;
    await this.persistence.settle();
  }

  /**
   * The buddy list takes over the queued sends other windows left on disk and sends them; the document
   * that holds them is written when this answers.
   */
  async takeOverQueues(): Promise<void> {
    if (await this.persistence.takeOver()) void this.outbox.flush();
  }

  /**
   * The buddy list takes over the sends a closing conversation window hands over in memory, its queue
   * not stored: they are kept here (and written when the store takes them) and sent.
   */
  async takeOverSends(sends: readonly CachedSend[]): Promise<void> {
    if (await this.persistence.takeOver(sends)) void this.outbox.flush();
  }

  /** The sends the last write could not store; none once a write worked. */
  unsavedSends(): CachedSend[] {
    return this.persistence.unsavedSends();
  }

  /** The ids of the queued and failed sends the stored data should hold, and whether the last write stored them. */
  sendsKept(): { ids: string[]; saved: boolean } {
    return this.persistence.sendsKept();
  }

  /** The application does not end after all (the user refused to quit): the client works on as before. */
  stay(): void {
    this.persistence.stay();
  }

  /** The cached document as it would be written now; null without a profile. */
  cached(): CachedMessenger | null {
    return this.core.state.profile ? this.persistence.cached() : null;
  }

  // --- profile and contacts --------------------------------------------------------------------

  checkHandle(handle: string) {
    return this.core.api.handleAvailable(handle);
  }

  async claim(handle: string, displayName: string): Promise<void> {
    const { profile } = await this.core.api.claim(handle, displayName);
    this.core.set({ profile, conn: "signed-out", error: null });
  }

  async updateProfile(fields: ProfileFields): Promise<void> {
    const answer = await this.core.api.updateProfile(fields);
    if (answer?.profile) this.core.set({ profile: answer.profile });
  }

  setStatus(status: PresenceStatus, text = "", busy = false): Promise<void> {
    return this.updateProfile({ status, statusText: text, busy, invisible: false });
  }

  /** Shows the changed preferences at once and saves them together a moment after the last change. */
  updatePrefs(changes: Partial<Prefs>): void {
    this.prefs.update(changes);
  }

  /** Hears the service's message when it refuses a preference save (the fields have returned by then). */
  onPrefsRefused(listener: (message: string) => void): () => void {
    return this.prefs.onRefused(listener);
  }

  /** Sends pending preference changes now instead of after the delay. */
  flushPrefs(): void {
    this.prefs.flush();
  }

  async setAvatar(picture: Blob | null): Promise<void> {
    const answer = picture ? await this.core.api.setAvatar(picture) : await this.core.api.removeAvatar();
    if (answer?.profile) this.core.set({ profile: answer.profile });
  }

  /** Records the user's idle flag and tells the service while online. */
  setIdle(idle: boolean): void {
    if (idle === this.core.idle) return;
    this.core.idle = idle;
    if (this.online) this.core.api.idle(idle).catch(() => {});
  }

  async addContact(handle: string, group: string, message: string): Promise<void> {
    const answer = await this.core.api.requestContact(handle, group, message);
    if (answer?.contact) this.conversations.onContact(answer.contact);
  }

  async respond(answer: ContactAnswer): Promise<void> {
    const result = await this.core.api.respond(answer);
    if (result?.contact) this.conversations.onContact(result.contact);
    else if (!answer.accept) this.conversations.removeContact(answer.handle);
  }

  async moveContact(handle: string, group: string): Promise<void> {
    const answer = await this.core.api.moveContact(handle, group);
    if (answer?.contact) this.conversations.onMovedContact(answer.contact);
  }

  async removeContact(handle: string): Promise<void> {
    await this.core.api.removeContact(handle);
    this.conversations.removeContact(handle);
  }

  async ignored(): Promise<string[]> {
    return (await this.core.api.ignored()).ignored;
  }

  async ignore(handle: string, ignore: boolean): Promise<void> {
    await this.core.api.ignore(handle, ignore);
    if (ignore) this.conversations.removeContact(handle);
  }

  /** The user's profile, or null. */
  get profile(): Profile | null {
    return this.core.state.profile;
  }
}
