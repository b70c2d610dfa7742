// Sending: pending lines, the queue sent in order, picture uploads, retries, and the user's typing marks.
import { errorText } from "./api";
import type { TimerId } from "./clock";
import type { Core, QueueEntry, UploadRecord } from "./core";
import { KeyedTimers } from "./core";
import { handleKey } from "./handles";
import { limits } from "./limits";
import { canBuzz } from "./lines";
import { MessengerApiError } from "./MessengerApiError";
import type { Message, MessageData, SendContent } from "./records";
import { cleanMessageText, codePointLength } from "./text";
import type { TextStyle } from "./textStyle";

export interface OutboxHooks {
  /** Writes the cached document soon (0: at once). */
  persistSoon(delay?: number): void;
  note(peer: string, text: string, level: "info" | "error"): void;
  /** Signs in again and catches up, then flushes: how a client that lost the service gets back. */
  resync(): void;
}

/**
 * Whether a failed line is a picture that can only be sent as a new one, chosen again: its bytes are not
 * in this page (it has no local preview, as a line read back has none) and the service never took it (a
 * line read back keeps a progress of 1 when its upload finished).
 */
export function mustChooseAgain(line: Message): boolean {
  return line.kind === "image" && line.pending === "failed" && line.data?.picture?.local === undefined && line.progress !== 1;
}

export interface PictureToSend {
  bytes: Blob;
  width: number;
  height: number;
  animated: boolean;
  /** A local preview of the picture (data or blob URL). */
  local?: string;
}

export class Outbox {
  /** The epoch of the running flush: a flush of an earlier session does not hold back this one's. */
  private flushing: number | null = null;
  private lastBuzz = new Map<string, number>();
  /** When the last "typing" request went to a peer, by handle key. */
  private typingSent = new Map<string, number>();
  private typingStops: KeyedTimers;
  /**
   * The wait before the queue is tried again after a failure that may pass: 2 s, doubled after each
   * failed try up to 30 s, back to 2 s once a send goes out. One wait at a time.
   */
  private retryDelay: number = limits.retryFirstMs;
  private retryTimer: TimerId | null = null;

  constructor(
    private core: Core,
    private hooks: OutboxHooks,
  ) {
    this.typingStops = new KeyedTimers(core.clock);
  }

  /** Queues a text; false, sending nothing, when the cleaned text is empty or too long. */
  send(peer: string, text: string, style?: TextStyle): boolean {
    const body = cleanMessageText(text);
    if (body === "" || codePointLength(body) > limits.maxMessageChars) return false;
    this.stopTyping(peer);
    const content: SendContent = style ? { kind: "text", body, style } : { kind: "text", body };
    this.enqueue(peer, content, body, style ? { style } : {});
    return true;
  }

  /** Queues a BUZZ unless one went to this peer within the last ten seconds. */
  buzz(peer: string): boolean {
    const key = handleKey(peer);
    const now = this.core.now();
    if (!canBuzz(this.lastBuzz.get(key), now)) {
      this.hooks.note(peer, "You can only BUZZ once every 10 seconds.", "error");
      return false;
    }
    this.lastBuzz.set(key, now);
    this.enqueue(peer, { kind: "buzz" }, "", {});
    return true;
  }

  /**
   * Queues a picture with an optional caption; false when the caption is too long. With `replaces`, the
   * picture is one chosen again for a failed picture line that must be (`mustChooseAgain`): it goes
   * under that line's id, which the service never took, so that every window showing the failed line
   * sees it sent.
   */
  sendPicture(peer: string, picture: PictureToSend, caption = "", replaces?: string): boolean {
    const cleaned = cleanMessageText(caption);
    if (codePointLength(cleaned) > limits.maxMessageChars) return false;
    this.stopTyping(peer);
    const { core } = this;
    const failed = replaces === undefined ? undefined : core.findLine(peer, replaces);
    const id = failed && mustChooseAgain(failed) && !core.uploads.has(failed.id) ? failed.id : undefined;
    if (id !== undefined) {
      core.failedSends = core.failedSends.filter((e) => e.id !== id);
      core.updateLine(peer, id, () => null);
    }
    const pictureId = this.core.newId();
    const upload: UploadRecord = { pictureId, bytes: picture.bytes, done: false, running: null };
    const content: SendContent = cleaned ? { kind: "image", pictureId, caption: cleaned } : { kind: "image", pictureId };
    const data: MessageData = {
      picture: {
        id: pictureId,
        width: picture.width,
        height: picture.height,
        animated: picture.animated,
        ...(picture.local !== undefined ? { local: picture.local } : {}),
      },
    };
    this.enqueue(peer, content, cleaned, data, upload, id);
    return true;
  }

  private enqueue(peer: string, content: SendContent, body: string, data: MessageData, upload?: UploadRecord, given?: string): void {
    const { core } = this;
    const id = given ?? core.newId();
    const line: Message = {
      id,
      conversationId: core.conversation(peer).id ?? "",
      seq: 0,
      from: core.me(),
      kind: content.kind,
      body,
      data,
      createdAt: core.now(),
      pending: "sending",
      ...(upload ? { progress: 0 } : {}),
    };
    core.mergeInto(peer, [line]);
    const entry: QueueEntry = { id, peer, content, firstAt: core.now(), queuedAt: core.clock.elapsed(), ...(upload ? { upload } : {}) };
    if (upload) core.uploads.set(id, upload);
    core.queue.push(entry);
    this.hooks.persistSoon(0);
    if (upload && core.state.conn === "online") this.startUpload(entry).catch(() => {});
    void this.flush();
  }

  /** Uploads a queued picture once; a running upload is shared, a finished one is not repeated. */
  private startUpload(entry: QueueEntry): Promise<void> {
    const record = entry.upload;
    if (!record || record.done) return Promise.resolve();
    if (record.running) return record.running;
    const { core } = this;
    let shown = 0;
    const progress = (fraction: number) => {
      if (Math.abs(fraction - shown) < 0.05 && fraction !== 1) return;
      shown = fraction;
      core.updateLine(entry.peer, entry.id, (l) => ({ ...l, progress: fraction }));
    };
    const running = core.api.uploadPicture(record.pictureId, record.bytes, progress).then(
      () => {
        record.done = true;
        record.running = null;
        core.updateLine(entry.peer, entry.id, (l) => ({ ...l, progress: 1 }));
      },
      (error: unknown) => {
        record.running = null;
        throw error;
      },
    );
    record.running = running;
    return running;
  }

  /** Sends the queue in order while online; one flush at a time. */
  async flush(): Promise<void> {
    const { core } = this;
    const epoch = core.epoch;
    if (this.flushing === epoch) return;
    this.flushing = epoch;
    try {
      while (core.queue.length > 0 && core.state.conn === "online") {
        const entry = core.queue[0]!;
        try {
          if (entry.upload && !entry.upload.done) await this.startUpload(entry);
          if (epoch !== core.epoch) return;
          const { message } = await core.api.send(entry.id, entry.peer, entry.content);
          if (epoch !== core.epoch) return;
          this.retryDelay = limits.retryFirstMs;
          this.remove(entry);
          core.uploads.delete(entry.id);
          // The answer's seq may pass lines the stream has not brought (yet): they stay owed to the catch-up.
          core.mergeArrived(entry.peer, message, (c) => ({
            id: message.conversationId,
            lastSeq: Math.max(c.lastSeq, message.seq),
            lastReadSeq: Math.max(c.lastReadSeq, message.seq),
          }));
        } catch (error) {
          if (epoch !== core.epoch) return;
          const mayPass = error instanceof MessengerApiError && error.retryable && error.status !== 429;
          if (mayPass && core.waited(entry) < limits.outboxAgeMs) {
            if (error.status === 0 && core.state.conn === "online") core.set({ conn: "reconnecting" });
            // The entry waits first in the queue, its line "sending", and is tried again after the
            // back-off: sent again when the service only could not take it now (a 5xx, after which
            // nothing else might come before the user's next message), after a sign-in when it was
            // out of reach.
            this.retryLater();
            return;
          }
          this.remove(entry);
          this.fail(entry, errorText(error), mayPass);
        }
      }
    } finally {
      if (this.flushing === epoch) this.flushing = null;
    }
  }

  /** Tries the queue again after the back-off's wait, unless a wait is already under way. */
  private retryLater(): void {
    if (this.retryTimer !== null) return;
    const delay = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, limits.retryMaxMs);
    this.retryTimer = this.core.clock.setTimeout(() => {
      this.retryTimer = null;
      const conn = this.core.state.conn;
      if (conn === "reconnecting") this.hooks.resync();
      else if (conn === "online") void this.flush();
    }, delay);
  }

  private remove(entry: QueueEntry): void {
    this.core.queue = this.core.queue.filter((e) => e !== entry);
    this.hooks.persistSoon(0);
  }

  /**
   * Turns an entry's line into a failed line (a BUZZ line into an error note). A text that ran out of
   * time (`kept`) is kept with the queue as a failed send, so that it outlives the window and a restart.
   */
  private fail(entry: QueueEntry, text: string, kept: boolean): void {
    const { core } = this;
    const line = core.findLine(entry.peer, entry.id);
    if (!line) return;
    if (line.kind === "buzz") {
      core.updateLine(entry.peer, entry.id, () => null);
      this.hooks.note(entry.peer, text, "error");
    } else {
      if (kept && entry.content.kind !== "buzz") core.failedSends.push({ id: entry.id, peer: entry.peer, content: entry.content, firstAt: entry.firstAt, queuedAt: entry.queuedAt });
      core.updateLine(entry.peer, entry.id, (l) => ({ ...l, pending: "failed", error: text }));
    }
  }

  /** Sends a failed line again, with a fresh time window. */
  retry(peer: string, lineId: string): void {
    const { core } = this;
    const line = core.findLine(peer, lineId);
    if (!line || line.pending !== "failed") return;
    const upload = core.uploads.get(lineId);
    // A picture neither held here nor uploaded cannot go: the service takes a picture's message only
    // once it holds the picture. The line asks for the picture again instead (`mustChooseAgain`).
    if (!upload && mustChooseAgain(line)) return;
    let content: SendContent;
    if (line.kind === "buzz") content = { kind: "buzz" };
    else if (line.kind === "image" && (upload || line.data?.picture)) {
      // Without its upload record (read back from the cache) the picture goes by the id it was uploaded to.
      const pictureId = upload?.pictureId ?? line.data.picture!.id;
      content = line.body ? { kind: "image", pictureId, caption: line.body } : { kind: "image", pictureId };
    } else {
      content = line.data?.style ? { kind: "text", body: line.body, style: line.data.style } : { kind: "text", body: line.body };
    }
    core.failedSends = core.failedSends.filter((e) => e.id !== lineId);
    core.updateLine(peer, lineId, (l) => {
      const { error: _error, ...rest } = l;
      return { ...rest, pending: "sending" };
    });
    const entry: QueueEntry = { id: lineId, peer, content, firstAt: core.now(), queuedAt: core.clock.elapsed(), ...(upload ? { upload } : {}) };
    core.queue.push(entry);
    this.hooks.persistSoon(0);
    if (upload) this.startUpload(entry).catch(() => {});
    void this.flush();
  }

  /** The user typed to the peer: a "typing" mark at most every few seconds, stopped after a pause. */
  typing(peer: string): void {
    const { core } = this;
    if (core.state.conn !== "online" || core.state.profile?.invisible) return;
    const key = handleKey(peer);
    const now = core.now();
    const last = this.typingSent.get(key);
    if (last === undefined || now - last > limits.typingRepeatMs) {
      this.typingSent.set(key, now);
      core.api.typing(peer, true).catch(() => {});
    }
    this.typingStops.start(key, limits.typingStopMs, () => this.stopTyping(peer));
  }

  /** Ends the user's typing mark to the peer. */
  stopTyping(peer: string): void {
    const key = handleKey(peer);
    this.typingStops.cancel(key);
    if (!this.typingSent.delete(key)) return;
    if (this.core.state.conn === "online") this.core.api.typing(peer, false).catch(() => {});
  }

  cancelTimers(): void {
    this.typingStops.cancelAll();
    this.typingSent.clear();
    if (this.retryTimer !== null) this.core.clock.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.retryDelay = limits.retryFirstMs;
  }
}
