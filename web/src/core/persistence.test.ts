import { describe, expect, it, vi } from "vitest";
import { DocumentTooBig } from "./DocumentTooBig";
import type { CachedMessenger } from "./cached";
import { notSavedText } from "./persistence";
import { contactOf, makeFixture, MemoryCache, messageOf, profileOf } from "./clientFixture";
import { buddyListCache, windowCache } from "./adapters";
import type { NativeCommands } from "./native";
import { offlinePresence } from "./presence";
import { ok, status, unreachable } from "./testkit";

const savedAt = 1_700_000_000_000;

function document(extra: Partial<CachedMessenger> = {}): CachedMessenger {
  return {
    v: 1,
    account: "me",
    savedAt,
    profile: profileOf("me"),
    contacts: [contactOf("ann", { presence: { ...offlinePresence, online: true }, presenceAt: 5 })],
    conversations: [{ peer: "ann", id: "conv-ann", unread: 1, lastSeq: 2, lastReadSeq: 1, lines: [messageOf("m1", 1, "ann"), messageOf("m2", 2, "ann")] }],
    outbox: [],
    ...extra,
  };
}

function queued(id: string, firstAt: number, session: { signedOutAt?: number | null } = {}) {
  return {
    id,
    peer: "ann",
    content: { kind: "text" as const, body: id },
    firstAt,
    line: { ...messageOf(id, 0, "me"), pending: "sending" as const },
    ...session,
  };
}

/** Ten minutes: how far the computer's clock is off the service's in the cases below. */
const tenMinutes = 600_000;

describe("restore", () => {
  it("shows the document at once in reconnecting, with every contact offline", async () => {
    const cache = new MemoryCache(document());
    const f = makeFixture({ cache });
    f.transport.once("GET", "/me");
    void f.client.start();
    await f.clock.advance(0);
    const state = f.client.getSnapshot();
    expect(state.conn).toBe("reconnecting");
    expect(state.contacts[0]!.presence).toEqual(offlinePresence);
    expect(state.contacts[0]).not.toHaveProperty("presenceAt");
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(["m1", "m2"]);
  });

  it("skips a cached line the pages could not show, and a queued send whose line is one", async () => {
    const spoilt = { ...messageOf("m0", 1, "ann"), data: null } as never;
    const badSend = { ...queued("q-bad", savedAt), line: { ...queued("q-bad", savedAt).line, data: undefined } } as never;
    const base = document();
    const cache = new MemoryCache(
      document({ conversations: [{ ...base.conversations[0]!, lines: [spoilt, ...base.conversations[0]!.lines] }], outbox: [badSend] }),
    );
    const f = makeFixture({ cache });
    f.transport.once("GET", "/me");
    void f.client.start();
    await f.clock.advance(0);
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(["m1", "m2"]);
  });

  it.each([
    ["signed out", false, "signed-out", 0],
    ["signed in", true, "online", 1],
  ])("a connected signal while GET /me runs after a restore does not sign in (%s at the service)", async (_name, signedIn, conn, presenceCalls) => {
    const f = makeFixture({ cache: new MemoryCache(document()) });
    f.service.signedIn = signedIn;
    const me = f.transport.once("GET", "/me");
    f.client.connect();
    const starting = f.client.start();
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(0);
    me.resolve(ok({ profile: f.service.profile, signedIn }));
    await starting;
    await f.clock.advance(5000);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(presenceCalls);
    expect(f.client.getSnapshot().conn).toBe(conn);
  });

  it("a resync that runs when start begins cannot set online after GET /me said signed out", async () => {
    const f = makeFixture({ cache: new MemoryCache(document()) });
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    const late = f.transport.once("POST", "/presence");
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    f.service.signedIn = false;
    await f.client.start();
    late.resolve(ok(f.service.snapshot()));
    await f.clock.advance(5000);
    expect(f.client.getSnapshot().conn).toBe("signed-out");
  });

  it("a document of version 2 is ignored", async () => {
    const cache = new MemoryCache({ ...document(), v: 2 } as unknown as CachedMessenger);
    const f = makeFixture({ cache });
    f.service.signedIn = false;
    await f.client.start();
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", contacts: [] });
  });

  it("a queued text goes out with its id within five minutes; after more it shows failed and can be retried", async () => {
    const f0 = makeFixture();
    const cache = new MemoryCache(document({ outbox: [queued("q-young", f0.clock.time - 299_000), queued("q-old", f0.clock.time - 301_000)] }));
    const f = makeFixture({ cache });
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id)).toEqual(["q-young"]);
    const old = f.client.conversation("ann").lines.find((l) => l.id === "q-old")!;
    expect([old.pending, old.error]).toEqual(["failed", "Not sent: you were offline too long."]);
    f.client.retry("ann", "q-old");
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id)).toEqual(["q-young", "q-old"]);
  });

  it("another user's document is dropped with its queue", async () => {
    const cache = new MemoryCache(document({ profile: profileOf("someone"), outbox: [queued("q", savedAt)] }));
    const f = makeFixture({ cache });
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/messages")).toHaveLength(0);
    expect(f.client.conversation("ann").lines).toEqual([]);
    expect(cache.cleared).toBe(1);
  });

  it("signed out since the document was saved: everything goes, its lines listed for the sign-in screen; not since: the queue stays for the next sign-in", async () => {
    // The service's sign-out came before the document's time by the computer's clock, which is behind.
    const later = makeFixture({ cache: new MemoryCache(document({ outbox: [queued("q", savedAt)] })) });
    later.service.signedIn = false;
    later.service.profile = profileOf("me", { signedOutAt: savedAt - tenMinutes });
    await later.client.start();
    expect(later.client.conversation("ann").lines).toEqual([]);
    expect(later.client.unsent().map((l) => `${l.peer}:${l.text}`)).toEqual(["ann:q"]);

    // Signed out before: the document says so, whatever its time by a clock ten minutes behind.
    const signedOutAt = savedAt + tenMinutes;
    const earlier = makeFixture({ cache: new MemoryCache(document({ profile: profileOf("me", { signedOutAt }), outbox: [queued("q", savedAt)] })) });
    earlier.service.signedIn = false;
    earlier.service.profile = profileOf("me", { signedOutAt });
    earlier.clock.time = savedAt + 1000;
    await earlier.client.start();
    expect(earlier.client.getSnapshot().conn).toBe("signed-out");
    expect(earlier.client.getSnapshot().contacts).toEqual([]);
    expect(earlier.client.conversation("ann").lines.map((l) => l.id)).toEqual(["q"]);
    earlier.service.signedIn = true;
    await earlier.client.signIn();
    await earlier.clock.advance(0);
    expect(earlier.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id)).toEqual(["q"]);
  });

  it("a 401 at start forgets the document entirely", async () => {
    const cache = new MemoryCache(document());
    const f = makeFixture({ cache });
    f.transport.on("GET", "/me", () => status(401, "Sign in to vorn first."));
    await f.client.start();
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", contacts: [], conversations: {} });
    expect(cache.cleared).toBe(1);
  });

  it("sends handed over without a document are sent after the sign-in and written into the next document at once", async () => {
    const f0 = makeFixture();
    const cache = new MemoryCache({ v: 1, profile: null, outbox: [queued("q", f0.clock.time - 1000)] } as unknown as CachedMessenger);
    const f = makeFixture({ cache });
    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("online");
    expect(f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id)).toEqual(["q"]);
    expect(cache.writes.map((w) => w.outbox.map((e) => e.id))).toEqual([["q"]]);
  });

  // The sends were queued a second ago by the computer's clock; the service's times are its own.
  it.each<[string, () => ReturnType<typeof profileOf> | null, boolean, { signedOutAt?: number | null }, string[] | undefined]>([
    ["another user is signed in", () => profileOf("someone"), true, { signedOutAt: null }, undefined],
    ["no profile", () => null, false, { signedOutAt: null }, undefined],
    ["signed out after they were queued", () => profileOf("me", { signedOutAt: savedAt }), false, { signedOutAt: null }, undefined],
    ["signed out after they were queued, by a service clock ten minutes behind", () => profileOf("me", { signedOutAt: savedAt - tenMinutes }), false, { signedOutAt: savedAt - 2 * tenMinutes }, undefined],
    ["signed out before they were queued", () => profileOf("me", { signedOutAt: 1 }), false, { signedOutAt: 1 }, ["q"]],
    ["signed out before they were queued, by a service clock ten minutes ahead", () => profileOf("me", { signedOutAt: savedAt + tenMinutes }), false, { signedOutAt: savedAt + tenMinutes }, ["q"]],
    ["signed out, the sends stored by an earlier version", () => profileOf("me", { signedOutAt: savedAt + tenMinutes }), false, {}, ["q"]],
  ])("sends handed over without a document, when %s", async (_name, profile, signedIn, session, kept) => {
    const f0 = makeFixture();
    const cache = new MemoryCache({ v: 1, profile: null, outbox: [queued("q", f0.clock.time - 1000, session)] } as unknown as CachedMessenger);
    const f = makeFixture({ cache });
    f.transport.on("GET", "/me", () => ok({ profile: profile(), signedIn }));
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/messages")).toHaveLength(0);
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(kept ?? []);
  });

  it("the first page of a restored conversation replaces lines the service no longer has", async () => {
    const cache = new MemoryCache(document());
    const f = makeFixture({ cache });
    f.service.lines = [messageOf("m2", 2, "ann"), messageOf("m3", 3, "ann")];
    f.client.connect();
    await f.client.start();
    await f.client.open("ann");
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(["m2", "m3"]);
  });
});

describe("a failed send's place", () => {
  it("a send that failed in an earlier run comes back where it was written, with its retry, restart after restart", async () => {
    const written = (id: string, seq: number, at: number) => messageOf(id, seq, seq % 2 ? "ann" : "me", { createdAt: savedAt + at });
    const lines = [written("m1", 1, 10), written("m2", 2, 20), written("new0", 3, 40), written("new1", 4, 50)];
    const old = { ...queued("old", savedAt + 30), line: { ...queued("old", savedAt + 30).line, createdAt: savedAt + 30, pending: "failed" as const, error: "Busy" } };
    let cache = new MemoryCache(document({ conversations: [{ peer: "ann", id: "conv-ann", unread: 0, lastSeq: 4, lastReadSeq: 4, lines }], outbox: [old] }));
    for (const run of ["restarted", "restarted again"]) {
      const f = makeFixture({ cache });
      f.service.lines = [...lines, written("new2", 5, 60)];
      f.client.connect();
      await f.client.start();
      await f.client.open("ann");
      const shown = f.client.conversation("ann").lines.map((l) => (l.pending ? `${l.body}:${l.pending}` : l.id));
      expect(shown, run).toEqual(["m1", "m2", "old:failed", "new0", "new1", "new2"]);
      await f.client.persist();
      expect(cache.stored!.outbox.map((e) => [e.id, e.line.pending]), run).toEqual([["old", "failed"]]);
      f.client.dispose();
      cache = new MemoryCache(cache.stored);
    }
  });

  it("a send that fails stays where it was written, before the lines that came while it was being sent", async () => {
    const f = makeFixture();
    f.client.connect();
    await f.client.signIn();
    const answer = f.transport.once("POST", "/messages");
    f.client.send("ann", "mine");
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann", { createdAt: f.clock.time + 1000 }) });
    f.event({ t: "message", peer: "ann", message: messageOf("m2", 2, "ann", { createdAt: f.clock.time + 2000 }) });
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["m1", "m2", "mine"]);
    answer.resolve(status(429, "Slow down"));
    await f.clock.advance(0);
    expect(f.client.conversation("ann").lines.map((l) => `${l.body}${l.pending ? `:${l.pending}` : ""}`)).toEqual(["mine:failed", "m1", "m2"]);
    f.client.retry("ann", f.client.conversation("ann").lines[0]!.id);
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["m1", "m2", "mine"]);
  });
});

describe("writes", () => {
  it("many changes within a second make one write; a send writes at once, a picture's without its bytes or preview, its progress only telling that it was uploaded", async () => {
    const cache = new MemoryCache();
    const f = makeFixture({ cache });
    f.client.connect();
    await f.client.signIn();
    await f.clock.advance(0);
    const before = cache.writes.length;
    for (let i = 0; i < 5; i++) f.event({ t: "typing", handle: "ann", typing: i % 2 === 0 });
    await f.clock.advance(999);
    expect(cache.writes.length).toBe(before);
    await f.clock.advance(1);
    expect(cache.writes.length).toBe(before + 1);
    // A conversation with only a typing mark is not written.
    expect(cache.writes.at(-1)!.conversations).toEqual([]);

    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    f.client.sendPicture("ann", { bytes: new Blob([new Uint8Array([1])]), width: 1, height: 1, animated: false, local: "blob:vorn-app://localhost/1" });
    f.client.send("ann", "queued");
    await f.clock.advance(0);
    const last = cache.writes.at(-1)!;
    expect(last.outbox.map((e) => e.content.kind)).toEqual(["image", "text"]);
    expect(last.outbox[0]!.line.progress).toBe(1);
    expect(last.outbox[0]!.line.data.picture).toEqual({ id: "id-1", width: 1, height: 1, animated: false });
    expect(last.conversations[0]!.lines).toEqual([]);
  });

  it("a document too big for the store is written with fewer lines, the newest kept, and the queued sends with it", async () => {
    const cache = new (class extends MemoryCache {
      refused = 0;
      override async write(document: CachedMessenger) {
        if (JSON.stringify(document).length > 30_000) {
          this.refused++;
          throw new DocumentTooBig();
        }
        await super.write(document);
      }
    })();
    const f = makeFixture({ cache });
    f.service.lines = Array.from({ length: 200 }, (_, i) => messageOf(`m${i + 1}`, i + 1, "ann", { body: "x".repeat(100) }));
    f.transport.on("GET", "/history", () => ok({ messages: f.service.lines, hasMore: false }));
    f.client.connect();
    await f.client.signIn();
    for (const peer of ["ann", "bob"]) await f.client.open(peer);
    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    f.client.send("ann", "still queued");
    await f.clock.advance(0);
    const last = cache.writes.at(-1)!;
    expect(cache.refused).toBeGreaterThan(0);
    expect(last.outbox.map((e) => e.line.body)).toEqual(["still queued"]);
    const kept = last.conversations.find((c) => c.peer === "ann")!.lines;
    expect(kept.length).toBeGreaterThan(0);
    expect(kept.length).toBeLessThan(200);
    expect(kept.at(-1)!.id).toBe("m200");
  });

  it.each(["signed-out", "unclaimed", "loading"])("nothing is written while %s", async (conn) => {
    const cache = new MemoryCache();
    const f = makeFixture({ cache });
    if (conn === "signed-out") {
      f.service.signedIn = false;
      await f.client.start();
    } else if (conn === "unclaimed") {
      f.service.signedIn = false;
      f.transport.on("GET", "/me", () => ({ status: 200, data: { profile: null, signedIn: false } }));
      await f.client.start();
    }
    expect(f.client.getSnapshot().conn).toBe(conn);
    f.event({ t: "profile", profile: profileOf("me") });
    await f.clock.advance(5000);
    expect(cache.writes).toEqual([]);
  });
});

/** The native store of the cached document and the windows' queue files, as the shell keeps them. */
function nativeStore() {
  let documentText: string | null = null;
  const queues = new Map<string, string>();
  /** The disk is full: every write fails as the shell answers it, and what was stored stays. */
  let full = false;
  const noSpace = { status: "error", error: { kind: "os", message: "No space left on device" } };
  const commands = {
    cacheRead: async () => documentText,
    cacheWrite: async (json: string) => {
      if (full) return noSpace;
      documentText = json;
      return { status: "ok", data: null };
    },
    cacheClear: async () => {
      documentText = null;
    },
    outboxWrite: async (peer: string, json: string) => {
      if (full && json !== "[]") return noSpace;
      if (json === "[]") queues.delete(peer.toLowerCase());
      else queues.set(peer.toLowerCase(), json);
      return { status: "ok", data: null };
    },
    outboxRead: async (peer: string) => queues.get(peer.toLowerCase()) ?? null,
    outboxList: async () => {
      if (failTake) throw new Error("the take failed");
      return [...queues.values()];
    },
    outboxRelease: async (texts: string[]) => {
      for (const [peer, text] of queues) if (texts.includes(text)) queues.delete(peer);
      return { status: "ok", data: null };
    },
  } as unknown as NativeCommands;
  let failTake = false;
  const queued = (peer: string) => JSON.parse(queues.get(peer) ?? "[]").map((e: { line: { body: string } }) => e.line.body);
  /** The sends of the cached document as "body:pending". */
  const documented = () => (JSON.parse(documentText ?? "null")?.outbox ?? []).map((e: { line: { body: string; pending: string } }) => `${e.line.body}:${e.line.pending}`);
  return {
    commands,
    queued,
    documented,
    failTakes: () => (failTake = true),
    fill: (isFull: boolean) => (full = isFull),
    /** Stores a queue file as an earlier window left it. */
    leave: (peer: string, records: unknown[]) => queues.set(peer, JSON.stringify(records)),
    /** Ages every queued record on disk by `ms`, as if it had been left that long ago. */
    age(ms: number) {
      const older = (entry: { firstAt: number; ageFrom?: number }) => ({
        ...entry,
        firstAt: entry.firstAt - ms,
        ...(entry.ageFrom !== undefined ? { ageFrom: entry.ageFrom - ms } : {}),
      });
      for (const [peer, text] of queues) queues.set(peer, JSON.stringify(JSON.parse(text).map(older)));
      if (documentText) {
        const document = JSON.parse(documentText);
        documentText = JSON.stringify({ ...document, outbox: document.outbox.map(older) });
      }
    },
  };
}

const shown = (f: { client: { conversation(peer: string): { lines: { body: string; kind: string; pending?: string; error?: string }[] } } }, peer = "ann") =>
  f.client.conversation(peer).lines.filter((l) => l.kind !== "system").map((l) => `${l.kind === "buzz" ? "BUZZ" : l.body}:${l.pending ?? "sent"}${l.error ? `:${l.error}` : ""}`);
const sentIds = (f: ReturnType<typeof makeFixture>) => f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id);

/** A buddy list started over the store, a second after its start. */
async function startedBuddyList(store: ReturnType<typeof nativeStore>, ids = "id") {
  const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands), ids });
  buddy.client.connect();
  await buddy.client.start();
  await buddy.clock.advance(1000);
  return buddy;
}

describe("queues of conversation windows", () => {
  /** The buddy list, online with its document written, and a first window for ann that queued three lines unsent and closed. */
  async function earlierWindowLeftQueue() {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    const first = makeFixture({ cache: windowCache(store.commands, "ann") });
    first.client.connect();
    await first.client.start();
    first.transport.on("POST", "/messages", unreachable).on("POST", "/presence", unreachable);
    for (const text of ["one", "two", "three"]) first.client.send("ann", text);
    await first.clock.advance(0);
    expect(first.client.getSnapshot().conn).toBe("reconnecting");
    first.client.dispose();
    expect(store.queued("ann")).toEqual(["one", "two", "three"]);
    return { store, buddy };
  }

  /** A new window for ann whose sign-in answer is held back, so what it restored shows. */
  async function reopened(store: ReturnType<typeof nativeStore>, ids = "again") {
    const again = makeFixture({ cache: windowCache(store.commands, "Ann"), ids });
    const signIn = again.transport.once("POST", "/presence");
    again.client.connect();
    const started = again.client.start();
    await again.clock.advance(2000);
    return { again, signIn, started };
  }

  it("a buddy list started anew says it has taken the queues over only once the document holding them is written", async () => {
    const { store, buddy } = await earlierWindowLeftQueue();
    buddy.client.dispose();
    let open: () => void = () => {};
    const gate = new Promise<void>((resolve) => (open = resolve));
    const commands = { ...store.commands, cacheWrite: async (json: string) => (await gate, store.commands.cacheWrite(json)) } as NativeCommands;
    const again = makeFixture({ leader: true, cache: buddyListCache(commands), ids: "again" });
    // The service is out of reach: the lines stay queued.
    again.transport.on("POST", "/messages", unreachable).on("POST", "/presence", unreachable);
    let taken = false;
    void again.client.queuesTaken().then(() => (taken = true));
    again.client.connect();
    void again.client.start();
    await again.clock.advance(1000);
    // The queue file stays where it is until the document holding its sends is written.
    expect(store.queued("ann")).toEqual(["one", "two", "three"]);
    expect(taken).toBe(false);
    open();
    await again.clock.advance(0);
    expect(taken).toBe(true);
    expect(store.documented().map((entry: string) => entry.split(":")[0])).toEqual(["one", "two", "three"]);
    expect(store.queued("ann")).toEqual([]);
  });

  it.each<[string, (buddy: Awaited<ReturnType<typeof earlierWindowLeftQueue>>) => Promise<void>]>([
    ["the buddy list is signed out when the window opens", async ({ buddy }) => {
      await buddy.client.signOut();
      await buddy.client.takeOverQueues();
    }],
    ["the buddy list's take fails", async ({ buddy, store }) => {
      store.failTakes();
      await buddy.client.takeOverQueues();
    }],
    ["the window is created without the chats manager", async () => {}],
  ])("when %s, the new window takes in the queue file first: its own line is written after it and sent after it", async (_name, before) => {
    const left = await earlierWindowLeftQueue();
    await before(left);
    const { store } = left;
    const { again, signIn, started } = await reopened(store);
    expect(shown(again)).toEqual(["one:sending", "two:sending", "three:sending"]);
    // The service holds the first send's answer back while the user sends a fourth line.
    const first = again.transport.once("POST", "/messages");
    signIn.resolve(ok(again.service.snapshot()));
    await started;
    await again.clock.advance(0);
    expect(again.client.send("ann", "four")).toBe(true);
    await again.clock.advance(0);
    expect(store.queued("ann")).toEqual(["one", "two", "three", "four"]);
    const { id, to, content } = again.transport.sent("POST", "/messages")[0]!.body as { id: string; to: string; content: { kind: string; body: string } };
    first.resolve(ok({ message: again.service.store(id, to, content) }));
    await again.clock.advance(0);
    expect(again.service.lines.map((l) => l.body)).toEqual(["one", "two", "three", "four"]);
    expect(shown(again)).toEqual(["one:sent", "two:sent", "three:sent", "four:sent"]);
    expect(store.queued("ann")).toEqual([]);
  });

  it("the buddy list takes the queue before the window opens; the window shows it pending and sends it with the same ids", async () => {
    const { store, buddy } = await earlierWindowLeftQueue();
    // The buddy list's first send is still on its way when the window opens.
    buddy.transport.on("POST", "/messages", () => new Promise(() => {}));
    await buddy.client.takeOverQueues();
    await buddy.clock.advance(0);
    expect(buddy.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([
      ["one", "sending"],
      ["two", "sending"],
      ["three", "sending"],
    ]);
    const { again, signIn, started } = await reopened(store);
    expect(again.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([
      ["one", "sending"],
      ["two", "sending"],
      ["three", "sending"],
    ]);
    signIn.resolve(ok(again.service.snapshot()));
    await started;
    await again.clock.advance(0);
    expect(again.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([
      ["one", undefined],
      ["two", undefined],
      ["three", undefined],
    ]);
    // The same ids as the buddy list's sends: the service keeps each message once.
    const ids = (f: typeof buddy) => f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id);
    expect(ids(again)).toEqual(["id-1", "id-2", "id-3"]);
    expect(ids(buddy)).toEqual(["id-1"]);
    expect(store.queued("ann")).toEqual([]);
  });

  const tooLong = "Not sent: you were offline too long.";
  const failedLines = (...bodies: string[]) => bodies.map((b) => `${b}:failed:${tooLong}`);

  it("a queue left more than five minutes stays failed, with its retry, in every window of its peer until retried or signed out", async () => {
    const { store, buddy } = await earlierWindowLeftQueue();
    store.age(330_000);
    // Opened from the list: the buddy list takes the file over; the lines are failed sends now.
    await buddy.client.takeOverQueues();
    expect(store.documented()).toEqual(["one:failed", "two:failed", "three:failed"]);
    const { again, signIn, started } = await reopened(store);
    expect(shown(again)).toEqual(failedLines("one", "two", "three"));
    signIn.resolve(ok(again.service.snapshot()));
    await started;
    await again.clock.advance(2000);
    expect(sentIds(again)).toEqual([]);
    expect(shown(again)).toEqual(failedLines("one", "two", "three"));
    again.client.dispose();

    // Closed and opened again, and after a restart of the app.
    const third = await reopened(store, "third");
    expect(shown(third.again)).toEqual(failedLines("one", "two", "three"));
    third.again.client.dispose();
    buddy.client.dispose();
    const restarted = await startedBuddyList(store, "later");
    expect(shown(restarted)).toEqual(failedLines("one", "two", "three"));
    expect(store.documented()).toEqual(["one:failed", "two:failed", "three:failed"]);
    const fourth = await reopened(store, "fourth");
    fourth.signIn.resolve(ok(fourth.again.service.snapshot()));
    await fourth.started;
    expect(shown(fourth.again)).toEqual(failedLines("one", "two", "three"));

    // Retried and sent from the window: the buddy list hears of it and keeps the other two.
    fourth.again.client.retry("ann", "id-2");
    await fourth.again.clock.advance(0);
    expect(shown(fourth.again)).toEqual(["two:sent", ...failedLines("one", "three")]);
    restarted.event({ t: "message", peer: "ann", message: fourth.again.service.lines[0]! });
    await restarted.clock.advance(1000);
    expect(store.documented()).toEqual(["one:failed", "three:failed"]);
    fourth.again.client.dispose();
    const fifth = await reopened(store, "fifth");
    expect(shown(fifth.again).filter((l) => l.includes("failed"))).toEqual(failedLines("one", "three"));

    // Signed out: they go.
    await restarted.client.signOut();
    expect(store.documented()).toEqual([]);
  });

  it("lines that fail after five minutes in an open window outlive its closing and a restart", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    const first = makeFixture({ cache: windowCache(store.commands, "ann") });
    first.client.connect();
    await first.client.start();
    first.transport.on("POST", "/messages", () => status(503, "Busy"));
    first.client.send("ann", "one");
    first.client.buzz("ann");
    await first.clock.advance(301_000);
    // The BUZZ becomes a note, as a failed BUZZ of an open window does; the text a failed line kept.
    expect(shown(first)).toEqual(["one:failed:Busy"]);
    expect(first.client.conversation("ann").lines.filter((l) => l.kind === "system").map((l) => l.body)).toEqual(["Busy"]);
    first.client.dispose();
    expect(store.queued("ann")).toEqual(["one"]);

    const { again } = await reopened(store);
    expect(shown(again)).toEqual(["one:failed:Busy"]);
    again.client.dispose();
    buddy.client.dispose();
    const restarted = await startedBuddyList(store, "later");
    expect(store.documented()).toEqual(["one:failed"]);
    const { again: after } = await reopened(store, "after");
    expect(shown(after)).toEqual(["one:failed:Busy"]);
  });

  it("a failed BUZZ kept from a queue can be retried", async () => {
    const f0 = makeFixture();
    const buzz = { ...queued("b", f0.clock.time - 301_000), content: { kind: "buzz" as const }, line: { ...messageOf("b", 0, "me", { kind: "buzz", body: "" }), pending: "sending" as const } };
    const cache = new MemoryCache(document({ outbox: [buzz] }));
    const f = makeFixture({ cache });
    f.client.connect();
    await f.client.start();
    await f.clock.advance(0);
    expect(shown(f).slice(-1)).toEqual([`BUZZ:failed:${tooLong}`]);
    expect(cache.writes.at(-1)!.outbox.map((e) => [e.id, e.content.kind, e.line.pending])).toEqual([["b", "buzz", "failed"]]);
    f.client.retry("ann", "b");
    await f.clock.advance(0);
    expect(sentIds(f)).toEqual(["b"]);
    expect(cache.writes.at(-1)!.outbox).toEqual([]);
  });

  it.each([
    ["as the service's", 0],
    ["ten minutes behind the service's", -tenMinutes],
    ["an hour ahead of the service's", 6 * tenMinutes],
  ])("with the computer's clock %s, the buddy list takes over every send a window queued after the last messenger sign-out, and none from before it", async (_name, skew) => {
    const store = nativeStore();
    const serviceNow = savedAt;
    const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands) });
    buddy.clock.time = serviceNow + skew;
    buddy.service.profile = profileOf("me", { signedOutAt: serviceNow - 1000 });
    buddy.client.connect();
    await buddy.client.start();
    // The window writes its queue as it stands: the sends of this session say so.
    const window = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "win" });
    window.clock.time = buddy.clock.time;
    window.service.profile = buddy.service.profile;
    window.transport.on("POST", "/messages", () => status(503, "Busy"));
    window.client.connect();
    await window.client.start();
    for (const text of ["one", "two", "three"]) window.client.send("ann", text);
    await window.clock.advance(0);
    // A send left from before the sign-out, by a window of an earlier run.
    const files = store.commands as unknown as { outboxRead(peer: string): Promise<string | null> };
    const left = JSON.parse((await files.outboxRead("ann"))!) as unknown[];
    await store.commands.outboxWrite("ann", JSON.stringify([queued("before", serviceNow - 2000 + skew, { signedOutAt: null }), ...left]));
    window.client.dispose();
    await buddy.client.takeOverQueues();
    await buddy.clock.advance(0);
    expect(shown(buddy)).toEqual(["one:sent", "two:sent", "three:sent"]);
    expect(sentIds(buddy)).toEqual(["win-1", "win-2", "win-3"]);
  });

  it("the buddy list takes nothing while signed out or before its start has shown the document", async () => {
    const store = nativeStore();
    await store.commands.outboxWrite("ann", JSON.stringify([queued("q", 1)]));
    const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands) });
    await buddy.client.takeOverQueues();
    expect(store.queued("ann")).toEqual(["q"]);
  });
});

describe("what could not be stored", () => {
  const notes = (f: ReturnType<typeof makeFixture>) => f.client.conversation("ann").lines.filter((l) => l.kind === "system").map((l) => l.body);
  const five = ["one", "two", "three", "four", "five"];

  it.each<[string, (store: ReturnType<typeof nativeStore>) => Promise<ReturnType<typeof makeFixture>>, "outboxWrite" | "cacheWrite", (store: ReturnType<typeof nativeStore>) => string[]]>([
    [
      "a conversation window's queue",
      async (store) => {
        const f = makeFixture({ cache: windowCache(store.commands, "ann") });
        f.client.connect();
        await f.client.start();
        return f;
      },
      "outboxWrite",
      (store) => store.queued("ann"),
    ],
    ["the buddy list's document", (store) => startedBuddyList(store), "cacheWrite", (store) => store.documented().map((d: string) => d.split(":")[0])],
  ])("%s that a full disk refuses is written again, with a growing wait, until it is; meanwhile a note says the lines are not saved", async (_name, started, command, stored) => {
    const store = nativeStore();
    const f = await started(store);
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    store.fill(true);
    const writes = vi.spyOn(store.commands, command);
    for (const text of five) f.client.send("ann", text);
    await f.clock.advance(0);
    expect(shown(f)).toEqual(five.map((t) => `${t}:sending`));
    expect(notes(f)).toEqual([notSavedText]);
    // Nothing changes in the queue, and the write is tried again all the same: after 2, 4, 8 and 16 s.
    const tried = writes.mock.calls.length;
    await f.clock.advance(31_000);
    expect(writes.mock.calls.length - tried).toBe(4);
    expect(notes(f)).toEqual([notSavedText]);
    expect(stored(store)).toEqual([]);

    store.fill(false);
    await f.clock.advance(30_000);
    expect(stored(store)).toEqual(five);
    expect(notes(f)).toEqual([]);
    expect(shown(f)).toEqual(five.map((t) => `${t}:sending`));
  });

  it("a queue file whose first read failed is read before the window's first write, which keeps what the file held", async () => {
    const store = nativeStore();
    store.leave("ann", [queued("earlier", savedAt)]);
    const read = store.commands.outboxRead;
    let failures = 1;
    store.commands.outboxRead = async (peer: string) => {
      if (failures-- > 0) throw new Error("channel");
      return read(peer);
    };
    const f = makeFixture({ cache: windowCache(store.commands, "ann") });
    f.client.connect();
    await f.client.start();
    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    f.client.send("ann", "one");
    await f.clock.advance(0);
    expect(store.queued("ann")).toEqual(["one", "earlier"]);
  });

  it.each<[string, (store: ReturnType<typeof nativeStore>, records: unknown[]) => Promise<void>, (store: ReturnType<typeof nativeStore>) => string[]]>([
    ["the document", async (store, records) => void (await store.commands.cacheWrite(JSON.stringify(document({ conversations: [], outbox: records as never })))), (store) => store.documented().map((d: string) => d.split(":")[0])],
    ["a window's queue file", async (store, records) => void store.leave("ann", records), (store) => store.queued("ann")],
  ])("a stored send that does not read (in %s) is set aside with a line in the log, and everything else is still saved", async (name, leave, stored) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const store = nativeStore();
      const { content: _content, ...noContent } = { ...queued("spoilt", savedAt), line: { ...queued("spoilt", savedAt).line, pending: "failed" as const, error: "Busy" } };
      await leave(store, [noContent, queued("good", savedAt + 1)]);
      const f = makeFixture(name === "the document" ? { leader: true, cache: buddyListCache(store.commands) } : { cache: windowCache(store.commands, "ann") });
      f.transport.on("POST", "/messages", () => new Promise(() => {}));
      f.client.connect();
      await f.client.start();
      f.client.send("ann", "later");
      await f.clock.advance(0);
      expect(stored(store)).toEqual(["good", "later"]);
      expect(shown(f)).toEqual(["good:sending", "later:sending"]);
      expect(warn.mock.calls.map((call) => String(call[0]))).toEqual([expect.stringContaining('"spoilt"')]);
    } finally {
      warn.mockRestore();
    }
  });

  it("the buddy list takes no queue while its document cannot be written: the window that opens reads and shows it", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    store.leave("ann", [queued("q", buddy.clock.time)]);
    store.fill(true);
    await buddy.client.takeOverQueues();
    expect(store.queued("ann")).toEqual(["q"]);
    const window = makeFixture({ cache: windowCache(store.commands, "ann") });
    window.transport.on("POST", "/messages", () => new Promise(() => {}));
    window.client.connect();
    await window.client.start();
    expect(shown(window)).toEqual(["q:sending"]);
  });

  it("the buddy list takes no queue while it signs in, when it could write none of it", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    await buddy.client.signOut();
    const signIn = buddy.transport.once("POST", "/presence");
    const signing = buddy.client.signIn();
    await buddy.clock.advance(0);
    expect(buddy.client.getSnapshot().conn).toBe("signing-in");
    store.leave("ann", [queued("q", buddy.clock.time)]);
    await buddy.client.takeOverQueues();
    expect(store.queued("ann")).toEqual(["q"]);
    signIn.resolve(ok(buddy.service.snapshot()));
    await signing;
    await buddy.client.takeOverQueues();
    expect(store.queued("ann")).toEqual([]);
  });
});

describe("a take-over never loses a line", () => {
  const peers = ["ann", "bob", "cy"];
  /** Three windows' queues of three lines each, as they were left on disk. */
  const leaveThreeQueues = (store: ReturnType<typeof nativeStore>, at: number) => {
    for (const peer of peers) store.leave(peer, [1, 2, 3].map((n) => ({ ...queued(`${peer}-${n}`, at + n), peer })));
  };
  const allShown = (f: ReturnType<typeof makeFixture>) => peers.flatMap((peer) => shown(f, peer).map((line) => line.split(":")[0]));
  const nine = peers.flatMap((peer) => [1, 2, 3].map((n) => `${peer}-${n}`));
  const onDisk = (store: ReturnType<typeof nativeStore>) => peers.flatMap((peer) => store.queued(peer));

  it("the queue files stay until the buddy list's document holding their sends is written: a page that dies before that leaves them to the next", async () => {
    const store = nativeStore();
    const first = await startedBuddyList(store);
    first.transport.on("POST", "/messages", () => status(503, "Busy"));
    leaveThreeQueues(store, first.clock.time);
    // The document's write never ends: the page process dies during it.
    const write = store.commands.cacheWrite;
    store.commands.cacheWrite = () => new Promise(() => {});
    void first.client.takeOverQueues();
    await first.clock.advance(0);
    expect(allShown(first)).toEqual(nine);
    expect(onDisk(store)).toEqual(nine);
    first.client.dispose();

    store.commands.cacheWrite = write;
    const second = makeFixture({ leader: true, cache: buddyListCache(store.commands), ids: "second" });
    second.transport.on("POST", "/messages", () => status(503, "Busy"));
    second.client.connect();
    await second.client.start();
    await second.clock.advance(1000);
    expect(allShown(second)).toEqual(nine);
    expect(store.documented().map((d: string) => d.split(":")[0]).sort()).toEqual([...nine].sort());
    expect(onDisk(store)).toEqual([]);
  });

  it("on a full disk no queue file goes, at a start nor at a take-over, and once there is room the back-off's write stores them and only then are they released", async () => {
    const store = nativeStore();
    const earlier = await startedBuddyList(store);
    earlier.client.dispose();
    leaveThreeQueues(store, earlier.clock.time);
    store.fill(true);
    // Two starts on the full disk, as after two page-process deaths.
    for (const ids of ["first", "second"]) {
      const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands), ids });
      buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
      buddy.client.connect();
      await buddy.client.start();
      await buddy.clock.advance(1000);
      await buddy.client.takeOverQueues();
      expect(allShown(buddy)).toEqual(nine);
      expect(onDisk(store)).toEqual(nine);
      if (ids === "first") {
        buddy.client.dispose();
        continue;
      }
      store.fill(false);
      await buddy.clock.advance(30_000);
      expect(store.documented().map((d: string) => d.split(":")[0]).sort()).toEqual([...nine].sort());
      expect(onDisk(store)).toEqual([]);
    }
  });

  it("a closed window's queue that fits while the buddy list's document does not is stored by the back-off once there is room", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    store.leave("ann", [queued("q", buddy.clock.time)]);
    store.fill(true);
    await buddy.client.takeOverQueues();
    expect(shown(buddy)).toEqual(["q:sending"]);
    expect(store.queued("ann")).toEqual(["q"]);
    store.fill(false);
    await buddy.clock.advance(30_000);
    expect(store.documented()).toEqual(["q:sending"]);
    expect(store.queued("ann")).toEqual([]);
  });

  it("a queue written again after the take-over read it stays, to be taken again, each send once", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    store.leave("ann", [queued("one", buddy.clock.time)]);
    const write = store.commands.cacheWrite;
    let writing: (() => void) | null = null;
    store.commands.cacheWrite = (json: string) => new Promise((resolve) => (writing = () => resolve(write(json))));
    const taking = buddy.client.takeOverQueues();
    await buddy.clock.advance(0);
    store.leave("ann", [queued("one", buddy.clock.time - 1), queued("two", buddy.clock.time)]);
    store.commands.cacheWrite = write;
    writing!();
    await taking;
    expect(store.queued("ann")).toEqual(["one", "two"]);
    await buddy.client.takeOverQueues();
    await buddy.clock.advance(0);
    expect(shown(buddy)).toEqual(["one:sending", "two:sending"]);
    expect(store.queued("ann")).toEqual([]);
  });

  it("a start whose read fails writes nothing over what it could not read, says so, and reads again until it can", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      const store = nativeStore();
      await store.commands.cacheWrite(JSON.stringify(document({ conversations: [], outbox: [queued("kept", savedAt)] as never })));
      const read = store.commands.cacheRead;
      let failures = 3;
      store.commands.cacheRead = async () => {
        if (failures-- > 0) throw new Error("Too many open files");
        return read();
      };
      const writes = vi.spyOn(store.commands, "cacheWrite");
      const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands) });
      buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
      buddy.client.connect();
      await buddy.client.start();
      buddy.client.send("ann", "new");
      await buddy.clock.advance(3000);
      expect(writes).not.toHaveBeenCalled();
      expect(store.documented()).toEqual(["kept:sending"]);
      expect(buddy.client.conversation("ann").lines.filter((l) => l.kind === "system").map((l) => l.body)).toEqual([notSavedText]);
      expect(warn.mock.calls.map((call) => String(call[0]))).toEqual([expect.stringContaining("Too many open files")]);
      await buddy.clock.advance(30_000);
      expect(store.documented().map((d: string) => d.split(":")[0]).sort()).toEqual(["kept", "new"]);
      expect(shown(buddy).sort()).toEqual(["kept:sending", "new:sending"]);
    } finally {
      warn.mockRestore();
    }
  });
});

describe("lines sent while the store refuses writes", () => {
  it("a line sent while the back-off waits is handed to the store at its usual time, where the main process holds it, and typing alone still waits", async () => {
    const store = nativeStore();
    const f = makeFixture({ cache: windowCache(store.commands, "ann") });
    f.client.connect();
    await f.client.start();
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    store.fill(true);
    const writes = vi.spyOn(store.commands, "outboxWrite");
    f.client.send("ann", "one");
    await f.clock.advance(0);
    expect(f.client.getSnapshot().notSaved).toBe(true);
    const tried = writes.mock.calls.length;
    f.client.send("ann", "two");
    await f.clock.advance(1000);
    expect(writes.mock.calls.length).toBe(tried + 1);
    expect(JSON.parse(writes.mock.calls.at(-1)![1]).map((entry: { line: { body: string } }) => entry.line.body)).toEqual(["one", "two"]);
    f.event({ t: "typing", handle: "ann", typing: true });
    await f.clock.advance(1000);
    expect(writes.mock.calls.length).toBe(tried + 1);
  });
});

describe("sends confirmed elsewhere", () => {
  it("a send the service confirmed from another window while this one's own request waits is not stored as unsent", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    buddy.transport.on("POST", "/messages", () => new Promise(() => {}));
    buddy.client.send("ann", "one");
    await buddy.clock.advance(1000);
    expect(store.documented()).toEqual(["one:sending"]);
    const [line] = buddy.client.conversation("ann").lines.filter((l) => l.body === "one");
    buddy.event({ t: "message", peer: "ann", message: messageOf(line!.id, 7, "me", { body: "one" }) });
    await buddy.clock.advance(1000);
    expect(shown(buddy)).toEqual(["one:sent"]);
    expect(store.documented()).toEqual([]);
  });
});

describe("a window closed on a full disk", () => {
  /** A buddy list and a window for ann that queued "one" while the disk had room and "two", "three" once it was full, all under 503. */
  async function closedOnAFullDisk() {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    const window = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "win" });
    window.client.connect();
    await window.client.start();
    for (const f of [buddy, window]) f.transport.on("POST", "/messages", () => status(503, "Busy"));
    window.client.send("ann", "one");
    await window.clock.advance(0);
    store.fill(true);
    for (const text of ["two", "three"]) window.client.send("ann", text);
    await window.clock.advance(0);
    // The file holds what the last write that worked stored; the window alone holds the rest.
    expect(store.queued("ann")).toEqual(["one"]);
    const sends = window.client.unsavedSends();
    expect(sends.map((send) => send.line.body)).toEqual(["one", "two", "three"]);
    window.client.dispose();
    return { store, buddy, sends };
  }

  it("hands its sends to the buddy list in memory, which says they are not saved, keeps writing them and sends each once when the service answers", async () => {
    const { store, buddy, sends } = await closedOnAFullDisk();
    const writes = vi.spyOn(store.commands, "cacheWrite");
    await buddy.client.takeOverSends(sends);
    await buddy.clock.advance(0);
    expect(shown(buddy)).toEqual(["one:sending", "two:sending", "three:sending"]);
    expect(buddy.client.getSnapshot().notSaved).toBe(true);
    // The buddy list's own writes go on with the back-off, not at every change.
    await buddy.clock.advance(7000);
    expect(writes.mock.calls.length).toBeGreaterThanOrEqual(3);

    buddy.transport.on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string } };
      return ok({ message: buddy.service.store(id, to, content) });
    });
    await buddy.client.poll();
    await buddy.clock.advance(0);
    expect(buddy.service.lines.map((l) => l.body)).toEqual(["one", "two", "three"]);
    expect(shown(buddy)).toEqual(["one:sent", "two:sent", "three:sent"]);

    // Room again: the document is written, and the file left from before the disk filled is taken
    // without sending "one" a second time.
    store.fill(false);
    await buddy.clock.advance(30_000);
    expect(buddy.client.getSnapshot().notSaved).toBe(false);
    await buddy.client.takeOverQueues();
    await buddy.clock.advance(0);
    expect(store.queued("ann")).toEqual([]);
    const sent = sentIds(buddy).filter((id, i, all) => all.indexOf(id) === i);
    expect(buddy.service.lines.map((l) => l.id)).toEqual(sent);
    expect(shown(buddy)).toEqual(["one:sent", "two:sent", "three:sent"]);
  });

  it("sends handed over for another peer are not taken, and what the buddy list holds already is not queued twice", async () => {
    const { buddy, sends } = await closedOnAFullDisk();
    await buddy.client.takeOverSends(sends);
    await buddy.client.takeOverSends(sends);
    await buddy.clock.advance(0);
    expect(shown(buddy)).toEqual(["one:sending", "two:sending", "three:sending"]);
    expect(buddy.client.cached()!.outbox.map((send) => send.line.body)).toEqual(["one", "two", "three"]);
  });
});

describe("writes to a store that refuses them", () => {
  it.each<[string, (f: ReturnType<typeof makeFixture>, store: ReturnType<typeof nativeStore>) => Promise<void>]>([
    ["after a restore", async (f) => void (await f.client.start())],
    ["after sends handed over in memory", async (f, store) => {
      store.fill(false);
      await f.client.start();
      await f.clock.advance(1000);
      store.fill(true);
      await f.client.takeOverSends([queued("q2", f.clock.time)]);
    }],
  ])("%s, a peer typing on and off for a minute does not cut the back-off short", async (_name, begin) => {
    const store = nativeStore();
    const f = makeFixture({ leader: true, cache: buddyListCache(store.commands) });
    await store.commands.cacheWrite(JSON.stringify(document({ contacts: [contactOf("ann")], outbox: [queued("q", f.clock.time)] })));
    store.fill(true);
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    f.client.connect();
    await begin(f, store);
    await f.clock.advance(0);
    expect(f.client.getSnapshot().notSaved).toBe(true);
    const writes = vi.spyOn(store.commands, "cacheWrite");
    for (let i = 0; i < 120; i++) {
      f.event({ t: "typing", handle: "ann", typing: i % 2 === 0 });
      await f.clock.advance(500);
    }
    // Only the back-off's tries: after 2, 4, 8, 16 and 30 s (one more may fall due at the end).
    expect(writes.mock.calls.length).toBeLessThanOrEqual(6);
    expect(writes.mock.calls.length).toBeGreaterThanOrEqual(4);
    store.fill(false);
    await f.clock.advance(30_000);
    expect(f.client.getSnapshot().notSaved).toBe(false);
    // A write that worked ends the back-off: changes are written on the usual delay again.
    const afterRoom = writes.mock.calls.length;
    f.event({ t: "typing", handle: "ann", typing: true });
    await f.clock.advance(1000);
    expect(writes.mock.calls.length).toBe(afterRoom + 1);
  });
});

describe("the outbox age of sends a page hands on", () => {
  /**
   * The buddy list and a window for ann that queued three lines under 503 forty seconds ago; then the
   * computer's clock is set by `shift` (for both pages: it is one clock) and the window ends as `end` says.
   */
  async function setWhileQueued(shift: number, end: (window: ReturnType<typeof makeFixture>) => Promise<void>) {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    const window = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "w" });
    window.client.connect();
    await window.client.start();
    window.transport.on("POST", "/messages", () => status(503, "Busy"));
    for (const text of ["one", "two", "three"]) window.client.send("ann", text);
    await window.clock.advance(40_000);
    await buddy.clock.advance(40_000);
    window.clock.setWall(shift);
    buddy.clock.setWall(shift);
    await end(window);
    window.client.dispose();
    await buddy.client.takeOverQueues();
    return buddy;
  }
  const closed = async (window: ReturnType<typeof makeFixture>) => window.client.persist();
  // Its page process dies 15 s after the clock was set: no last write, only what the page wrote meanwhile.
  const died = async (window: ReturnType<typeof makeFixture>) => window.clock.advance(15_000);
  const sending = ["one:sending", "two:sending", "three:sending"];
  const failed = ["one:failed:Busy", "two:failed:Busy", "three:failed:Busy"];

  it.each([
    ["closed", closed],
    ["ended by its page process dying", died],
  ])("with the clock set ten minutes forward, a window's lines %s stay queued in the buddy list and fail only five minutes after they were queued", async (_name, end) => {
    const buddy = await setWhileQueued(600_000, end);
    await buddy.clock.advance(15_000);
    expect(shown(buddy)).toEqual(sending);
    // Five minutes after the lines were queued (however long the window held them), the next try fails them.
    await buddy.clock.advance(300_000 - 40_000 - 15_000 - 10_000);
    expect(shown(buddy)).toEqual(sending);
    await buddy.clock.advance(40_000);
    expect(shown(buddy)).toEqual(failed);
  });

  it.each([
    ["closed", closed],
    ["ended by its page process dying", died],
  ])("with the clock set twenty minutes back, a window's lines %s still fail five minutes after they were queued", async (_name, end) => {
    const buddy = await setWhileQueued(-1_200_000, end);
    await buddy.clock.advance(300_000 - 40_000 + 30_000);
    expect(shown(buddy)).toEqual(failed);
  });

  it("across a restart a stored send's age is what it waited while the app ran, clock settings left out, and the time the app did not run", async () => {
    const store = nativeStore();
    const buddy = await startedBuddyList(store);
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    buddy.client.send("ann", "one");
    await buddy.clock.advance(10_000);
    buddy.clock.setWall(600_000);
    await buddy.clock.advance(10_000);
    buddy.client.dispose();
    /** The app started again `after` ms (by the clock) after the last page ended. */
    const restart = async (after: number, ids: string) => {
      const page = makeFixture({ leader: true, cache: buddyListCache(store.commands), ids });
      page.clock.time += 600_000 + 20_000 + after;
      page.transport.on("POST", "/messages", () => status(503, "Busy"));
      page.client.connect();
      await page.client.start();
      await page.clock.advance(1000);
      return page;
    };
    // It waited 20 s; a minute passed while the app did not run.
    const soon = await restart(60_000, "soon");
    expect(shown(soon)).toEqual(["one:sending"]);
    await soon.client.persist();
    soon.client.dispose();
    // Another six minutes without the app: more than five minutes in all.
    const later = await restart(60_000 + 1000 + 360_000, "later");
    expect(shown(later)).toEqual(["one:failed:Not sent: you were offline too long."]);
  });

});

describe("the outbox age", () => {
  it.each([
    ["set six minutes forward 40 s after the lines were queued", 40_000, 360_000, 20_000, ["one:sending", "two:sending"]],
    ["set twenty minutes back as the lines were queued", 0, -1_200_000, 331_000, ["one:failed:Busy", "two:failed:Busy"]],
  ])("counts elapsed time, not the computer's clock: %s", async (_name, before, shift, after, lines) => {
    const f = makeFixture();
    f.client.connect();
    await f.client.signIn();
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    f.client.send("ann", "one");
    f.client.send("ann", "two");
    await f.clock.advance(before);
    f.clock.setWall(shift);
    await f.clock.advance(after);
    expect(shown(f)).toEqual(lines);
  });
});
