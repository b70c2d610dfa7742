// What a page gets from the native layer: the service API, the signals, the account, the cache,
// media URLs, notifications and idle time, each over the native commands and events.
import type { z } from "../native/schema";
import { createMessengerApi, type MessengerApi } from "./api";
import { handedOver, handedOverSends, joinSends, mergeOutboxes, parseDocument, sendsOf, type CachedMessenger, type CachedSend, type MessengerCache } from "./cached";
import { handleKey } from "./handles";
import { DocumentTooBig, documentTooBigText } from "./DocumentTooBig";
import { systemClock, type Clock } from "./clock";
import { limits } from "./limits";
import { signInProgressSchema } from "../native/bindings";
import { accountSchema, messengerSignalSchema, type Account, type MessengerSignal, type Native, type NativeCommands, type NativeEvents, type SignInProgress, type Unlisten } from "./native";
import type { JsonValue } from "./records";
import { desktopTransport } from "./transport";

/** Listens to an event; the stop function answers at once and also removes a listener registered later. */
function listenNow(events: NativeEvents, name: string, handler: (payload: unknown) => void): Unlisten {
  let stopped = false;
  let stop: Unlisten | undefined;
  Promise.resolve(events.listen(name, handler)).then(
    (registered) => {
      if (stopped) registered();
      else stop = registered;
    },
    () => {},
  );
  return () => {
    stopped = true;
    stop?.();
    stop = undefined;
  };
}

/** Listens now (see `listenNow`), handing on only payloads of the schema's shape (pages can emit some of these events too). */
export function listenChecked<T>(events: NativeEvents, name: string, schema: z.ZodType<T>, callback: (payload: T) => void): Unlisten {
  return listenNow(events, name, (payload) => {
    const checked = schema.safeParse(payload);
    if (checked.success) callback(checked.data);
  });
}

export type SignalListener = (callback: (signal: MessengerSignal) => void) => Unlisten;

/** Hands every `messenger-signal` to the callback; a payload of another shape (pages emit this event too) is dropped. */
export function listenSignals(events: NativeEvents): SignalListener {
  return (callback) => listenChecked(events, "messenger-signal", messengerSignalSchema, callback);
}

/** The buddy list's relay: every window, this one included, applies the event through its signals. */
export function relaySignal(events: NativeEvents): (event: JsonValue) => void {
  return (event) => {
    void events.emit("messenger-signal", { type: "event", event } satisfies MessengerSignal).catch(() => {});
  };
}

export interface AccountAdapter {
  current(): Promise<Account>;
  watch(callback: (account: Account) => void): Unlisten;
  /** The native sign-in; a failure says whether it was the network's (the service did not answer, or the exchange failed). */
  signIn(): Promise<{ ok: true } | { ok: false; message: string; network?: boolean }>;
  cancel(): void;
  /** Whether the service answers at all; the failure's message is the native side's reason. */
  checkService(): Promise<{ ok: true } | { ok: false; message: string }>;
  /** What a running sign-in has to tell the user beyond "in your browser". */
  progress(callback: (progress: SignInProgress) => void): Unlisten;
}

export function desktopAccount(native: Native): AccountAdapter {
  const { commands, events } = native;
  return {
    current: () => commands.account(),
    watch: (callback) => listenChecked(events, "account", accountSchema, callback),
    signIn: async () => {
      const result = await commands.signIn();
      if (result.status === "ok") return { ok: true };
      const error = result.error;
      return { ok: false, message: "message" in error ? error.message : "Not signed in", network: error.kind === "network" };
    },
    cancel: () => {
      void commands.cancelSignIn().catch(() => {});
    },
    checkService: async () => {
      const result = await commands.checkService();
      if (result.status === "ok") return { ok: true };
      const error = result.error;
      return { ok: false, message: "message" in error ? error.message : "" };
    },
    progress: (callback) => listenChecked(events, "sign-in-progress", signInProgressSchema, callback),
  };
}

/**
 * The buddy list's cache: the whole document, joined with the queues the other windows left, which stay
 * where they are until they are released. A document or a queue that cannot be read fails the read:
 * taken for nothing stored, it would be written over.
 */
export function buddyListCache(commands: NativeCommands): MessengerCache {
  return {
    read: async () => {
      const [text, queues] = await Promise.all([commands.cacheRead(), commands.outboxList()]);
      const document = parseDocument(text);
      const read = document ? mergeOutboxes(document, queues) : handedOverSends(queues);
      return read && queues.length > 0 ? { ...read, taken: queues } : read;
    },
    write: async (document) => {
      const text = JSON.stringify(document);
      if (utf8Length(text) > limits.documentBytes) throw new DocumentTooBig();
      const result = await commands.cacheWrite(text);
      if (result.status === "error") {
        const message = "message" in result.error ? result.error.message : "cache";
        throw message === documentTooBigText ? new DocumentTooBig() : new Error(message);
      }
    },
    clear: () => commands.cacheClear(),
    take: async () => {
      const texts = await commands.outboxList();
      return { sends: sendsOf(texts), texts };
    },
    release: async (texts) => {
      const result = await commands.outboxRelease([...texts]);
      if (result.status === "error") throw new Error("message" in result.error ? result.error.message : "queue");
    },
  };
}

/** The length of a text in UTF-8 bytes (a lone surrogate counts as the 3 bytes of its replacement). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/**
 * Another window's cache: it reads the document with only its own peer's queued and failed sends (the
 * buddy list holds them, possibly taken over from an earlier window of this peer) joined with what its
 * peer's queue file still holds (an earlier window's sends that nobody took over), and writes only its own
 * queue. The file is read before anything is written to it, so a write never drops sends it did not hold:
 * while that read has not worked, each write reads the file first, and the sends found then that this
 * window does not hold are written with its own. A write that does not work fails, to be tried again. A
 * window without a peer (a dialog or call window) keeps no queue: its writes and clears do nothing.
 */
export function windowCache(commands: NativeCommands, peer: string): MessengerCache {
  const keepsQueue = peer !== "";
  const key = handleKey(peer);
  let read = false;
  /** Sends of the file read only after the start, which this window does not show: kept in the file all the same. */
  let carried: CachedSend[] = [];
  const writeQueue = async (sends: readonly CachedSend[]) => {
    if (!keepsQueue) return;
    if (!read) {
      const text = await commands.outboxRead(peer);
      read = true;
      carried = text === null ? [] : sendsOf([text]);
    }
    const own = new Set(sends.map((entry) => entry.id));
    const kept = [...sends, ...carried.filter((entry) => !own.has(entry.id))];
    const result = await commands.outboxWrite(peer, JSON.stringify(kept));
    if (result.status === "error") throw new Error("message" in result.error ? result.error.message : "queue");
  };
  const ownOf = (outbox: unknown) =>
    keepsQueue && Array.isArray(outbox) ? outbox.filter((entry) => typeof entry?.id === "string" && typeof entry?.peer === "string" && handleKey(entry.peer) === key) : [];
  return {
    read: async () => {
      const [text, queueText] = await Promise.all([
        commands.cacheRead().catch(() => null),
        keepsQueue
          ? commands.outboxRead(peer).then(
              (found) => {
                read = true;
                return found;
              },
              () => null,
            )
          : null,
      ]);
      const queued = queueText === null ? [] : sendsOf([queueText]);
      const document = parseDocument(text);
      if (!document || document.v !== 1) return handedOver(queued);
      return { ...document, outbox: joinSends(ownOf(document.outbox), queued) };
    },
    write: (document: CachedMessenger) => writeQueue(Array.isArray(document.outbox) ? document.outbox : []),
    clear: async () => {
      // The user's queue goes with the user; nothing is read for that, and what the file held goes too.
      carried = [];
      if (keepsQueue && read) await commands.outboxWrite(peer, "[]");
    },
  };
}

/** Where the shell serves media paths; the whole path travels percent-encoded as the URL's path. */
export const mediaOrigin = "vorn-media://localhost";

const mediaPath = /^\/api\/messenger\/(pictures|avatars|gifs)\//;

/** A media path as the media-scheme URL that serves it; any other value unchanged. */
export function mediaUrl(path: string): string {
  return mediaPath.test(path) ? `${mediaOrigin}/${encodeURIComponent(path)}` : path;
}

export interface Notifier {
  notify(note: { id: string; title: string; body: string }): void;
}

export function desktopNotifier(commands: NativeCommands): Notifier {
  return {
    notify: ({ id, title, body }) => {
      void commands.notify(id, title, body).catch(() => {});
    },
  };
}

export interface IdleWatcher {
  watch(callback: (idle: boolean) => void): Unlisten;
}

/** Reports false at once, then on every poll whether the computer has gone idle. */
export function idleWatcher(commands: NativeCommands, clock: Clock = systemClock): IdleWatcher {
  return {
    watch: (callback) => {
      let timer: unknown;
      let stopped = false;
      const poll = () => {
        timer = clock.setTimeout(() => {
          commands.idleSeconds().then(
            (seconds) => {
              if (!stopped) callback(seconds * 1000 >= limits.idleThresholdMs);
            },
            () => {},
          );
          if (!stopped) poll();
        }, limits.idlePollMs);
      };
      callback(false);
      poll();
      return () => {
        stopped = true;
        clock.clearTimeout(timer);
      };
    },
  };
}

export interface Adapters {
  api: MessengerApi;
  subscribe: SignalListener;
  relay?: (event: JsonValue) => void;
  mediaUrl: (path: string) => string;
  notifier: Notifier;
  idle: IdleWatcher;
  account: AccountAdapter;
  cache: MessengerCache;
}

function common(native: Native, clock: Clock): Omit<Adapters, "cache" | "relay"> {
  return {
    api: createMessengerApi(desktopTransport(native.commands)),
    subscribe: listenSignals(native.events),
    mediaUrl,
    notifier: desktopNotifier(native.commands),
    idle: idleWatcher(native.commands, clock),
    account: desktopAccount(native),
  };
}

/** The buddy list's adapters: it relays and keeps the whole cached document. */
export function createBuddyListAdapters(native: Native, clock: Clock = systemClock): Adapters {
  return { ...common(native, clock), relay: relaySignal(native.events), cache: buddyListCache(native.commands) };
}

/** The adapters of a conversation window (with its peer) or of a dialog or call window (peer ""). */
export function createWindowAdapters(native: Native, peer: string, clock: Clock = systemClock): Adapters {
  return { ...common(native, clock), cache: windowCache(native.commands, peer) };
}
