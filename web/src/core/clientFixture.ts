// A messenger client on a fake clock against a small scripted service, for the client's tests.
import { createMessengerApi } from "./api";
import type { CachedMessenger, MessengerCache } from "./cached";
import { MessengerClient } from "./client";
import type { MessengerSignal } from "./native";
import { offlinePresence } from "./presence";
import type { Contact, ConversationSummary, JsonValue, Message, MessengerEvent, Profile, StateSnapshot } from "./records";
import type { Effect, EventSource, VisibilitySource } from "./state";
import { FakeClock, ScriptedTransport, ok, status } from "./testkit";

/** A cache in memory that records every write (as stored JSON) and clear. */
export class MemoryCache implements MessengerCache {
  writes: CachedMessenger[] = [];
  cleared = 0;
  constructor(public stored: CachedMessenger | null = null) {}
  async read() {
    return this.stored;
  }
  async write(document: CachedMessenger) {
    this.writes.push(JSON.parse(JSON.stringify(document)));
    this.stored = document;
  }
  async clear() {
    this.cleared++;
    this.stored = null;
  }
}

export function profileOf(handle: string, extra: Partial<Profile> = {}): Profile {
  return {
    handle,
    displayName: handle.toUpperCase(),
    avatar: null,
    status: "available",
    statusText: "",
    busy: false,
    invisible: false,
    autoSignIn: false,
    signedOutAt: null,
    allowRequests: true,
    prefs: {},
    ...extra,
  };
}

export function contactOf(handle: string, extra: Partial<Contact> = {}): Contact {
  return {
    handle,
    displayName: handle.toUpperCase(),
    avatar: null,
    group: "Friends",
    state: "accepted",
    requestMessage: null,
    presence: offlinePresence,
    ...extra,
  };
}

export function messageOf(id: string, seq: number, from: string, extra: Partial<Message> = {}): Message {
  return { id, conversationId: "conv-ann", seq, from, kind: "text", body: id, data: {}, createdAt: 1, ...extra };
}

/** The service side the scripted transport answers from: one user, one peer's conversation. */
export class FakeService {
  profile = profileOf("me");
  signedIn = true;
  contacts: Contact[] = [];
  lines: Message[] = [];
  summaries: ConversationSummary[] = [];
  /** The pictures uploaded: as at the service, a picture's message is taken only once its picture is. */
  pictures = new Set<string>();
  /** How far the service's clock is ahead of the computer's (behind when negative). */
  ahead = 0;
  private seq = 0;

  constructor(private clock: FakeClock) {}

  snapshot(): StateSnapshot {
    return { profile: this.profile, contacts: this.contacts, conversations: this.summaries, now: this.clock.elapsed() + this.ahead };
  }

  /** Stores a sent message once per id, like the service. */
  store(id: string, to: string, content: { kind: string; body?: string; pictureId?: string; caption?: string }): Message {
    const found = this.lines.find((l) => l.id === id);
    if (found) return found;
    const picture = content.pictureId ? { picture: { id: content.pictureId, width: 4, height: 3, animated: false } } : {};
    const body = content.body ?? content.caption ?? "";
    const message = messageOf(id, ++this.seq, this.profile.handle, { kind: content.kind, body, data: picture });
    this.lines.push(message);
    void to;
    return message;
  }

  nextSeq(): number {
    return ++this.seq;
  }
}

export interface Fixture {
  clock: FakeClock;
  transport: ScriptedTransport;
  service: FakeService;
  client: MessengerClient;
  effects: Effect[];
  relayed: JsonValue[];
  /** Delivers a signal as the native event stream would. */
  signal(signal: MessengerSignal): void;
  event(event: MessengerEvent): void;
  listeners(): number;
}

export function makeFixture(
  options: { leader?: boolean; relay?: boolean; cache?: MessengerCache; window?: EventSource; document?: VisibilitySource; ids?: string } = {},
): Fixture {
  const clock = new FakeClock();
  const transport = new ScriptedTransport(clock);
  const service = new FakeService(clock);
  transport
    .on("GET", "/me", () => ok({ profile: service.profile, signedIn: service.signedIn }))
    .on("POST", "/presence", (r) => {
      const action = (r.body as { action: string }).action;
      return action === "signin" ? ok(service.snapshot()) : ok(null);
    })
    .on("GET", "/state", () => ok(service.snapshot()))
    .on("GET", "/history", () => ok({ messages: service.lines, hasMore: false }))
    .on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string; pictureId?: string } };
      if (content.kind === "image" && !service.pictures.has(content.pictureId ?? "") && !service.lines.some((l) => l.id === id)) return status(400, "Upload the picture first.");
      return ok({ message: service.store(id, to, content) });
    })
    .on("POST", "/typing", () => ({ status: 204, data: null }))
    .on("POST", "/read", () => ({ status: 204, data: null }))
    .on("UPLOAD", "/pictures/", (r) => {
      service.pictures.add(decodeURIComponent(r.path.slice("/pictures/".length)));
      return ok({ picture: { id: "p", width: 1, height: 1, animated: false } });
    });
  const handlers = new Set<(signal: MessengerSignal) => void>();
  const relayed: JsonValue[] = [];
  let ids = 0;
  const client = new MessengerClient({
    api: createMessengerApi(transport),
    subscribe: (callback) => {
      handlers.add(callback);
      return () => handlers.delete(callback);
    },
    clock,
    newId: () => `${options.ids ?? "id"}-${++ids}`,
    ...(options.leader ? { leader: () => true } : {}),
    ...(options.relay ? { relay: (event: JsonValue) => void relayed.push(event) } : {}),
    ...(options.cache ? { cache: options.cache } : {}),
    ...(options.window ? { window: options.window } : {}),
    ...(options.document ? { document: options.document } : {}),
  });
  const effects: Effect[] = [];
  client.onEffect((e) => effects.push(e));
  const signal = (s: MessengerSignal) => {
    for (const h of [...handlers]) h(s);
  };
  return {
    clock,
    transport,
    service,
    client,
    effects,
    relayed,
    signal,
    event: (event) => signal({ type: "event", event: event as unknown as JsonValue }),
    listeners: () => handlers.size,
  };
}
