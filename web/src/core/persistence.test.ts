import { describe, expect, it } from "vitest";
import { DocumentTooBig } from "./DocumentTooBig";
import type { CachedMessenger } from "./cached";
import { contactOf, makeFixture, MemoryCache, messageOf, profileOf } from "./clientFixture";
import { offlinePresence } from "./presence";
import { ok, status } from "./testkit";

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

function queued(id: string, firstAt: number) {
  return {
    id,
    peer: "ann",
    content: { kind: "text" as const, body: id },
    firstAt,
    line: { ...messageOf(id, 0, "me"), pending: "sending" as const },
  };
}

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

  it("signed out after the document was saved: everything goes; before it: the queue stays for the next sign-in", async () => {
    const later = makeFixture({ cache: new MemoryCache(document({ outbox: [queued("q", savedAt)] })) });
    later.service.signedIn = false;
    later.service.profile = profileOf("me", { signedOutAt: savedAt + 1 });
    await later.client.start();
    expect(later.client.conversation("ann").lines).toEqual([]);

    const earlier = makeFixture({ cache: new MemoryCache(document({ outbox: [queued("q", savedAt)] })) });
    earlier.service.signedIn = false;
    earlier.service.profile = profileOf("me", { signedOutAt: savedAt - 1 });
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

  it.each([
    ["another user is signed in", () => profileOf("someone"), true, undefined],
    ["no profile", () => null, false, undefined],
    ["signed out after they were queued", () => profileOf("me", { signedOutAt: savedAt }), false, undefined],
    ["signed out before they were queued", () => profileOf("me", { signedOutAt: 1 }), false, ["q"]],
  ])("sends handed over without a document, when %s", async (_name, profile, signedIn, kept) => {
    const f0 = makeFixture();
    const cache = new MemoryCache({ v: 1, profile: null, outbox: [queued("q", f0.clock.time - 1000)] } as unknown as CachedMessenger);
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

describe("writes", () => {
  it("many changes within a second make one write; a send writes at once, without pictures", async () => {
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
    f.client.sendPicture("ann", { bytes: new Blob([new Uint8Array([1])]), width: 1, height: 1, animated: false });
    f.client.send("ann", "queued");
    await f.clock.advance(0);
    const last = cache.writes.at(-1)!;
    expect(last.outbox.map((e) => e.content.kind)).toEqual(["text"]);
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
