import { describe, expect, it } from "vitest";
import { contactOf, makeFixture, MemoryCache, messageOf } from "./clientFixture";
import type { Message } from "./records";
import { offlinePresence } from "./presence";
import { defer, ok, type Deferred } from "./testkit";
import type { TransportResponse } from "./api";

const onlinePresence = { ...offlinePresence, online: true };

async function online(f: ReturnType<typeof makeFixture>) {
  f.client.connect();
  await f.client.signIn();
  f.effects.length = 0;
}

describe("message events", () => {
  it.each([
    ["a new line from the peer alerts", messageOf("m1", 1, "ann"), 1, "message"],
    ["a BUZZ raises buzz", messageOf("b1", 1, "Ann", { kind: "buzz" }), 1, "buzz"],
    ["the user's own line from another device is quiet and read", messageOf("m1", 1, " ME "), 0, undefined],
    ["a completed call record is quiet", messageOf("c1", 1, "ann", { kind: "call", data: { call: { outcome: "ended", video: false } } }), 0, undefined],
    ["a missed call counts", messageOf("c1", 1, "ann", { kind: "call", data: { call: { outcome: "missed", video: false } } }), 1, "message"],
  ])("%s", async (_name, message, unread, effect) => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "message", peer: "ann", message });
    const c = f.client.conversation("ann");
    expect(c.unread).toBe(unread);
    expect(c.lastSeq).toBe(1);
    expect(c.id).toBe("conv-ann");
    if (unread === 0) expect(c.lastReadSeq).toBe(1);
    expect(f.effects.map((e) => e.type)).toEqual(effect ? [effect] : []);
  });

  it("a quiet call record after unread lines leaves them unread: lastReadSeq stays, unread stays", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    f.event({ t: "message", peer: "ann", message: messageOf("c2", 2, "ann", { kind: "call", data: { call: { outcome: "ended", video: false } } }) });
    const c = f.client.conversation("ann");
    expect([c.lastSeq, c.lastReadSeq, c.unread]).toEqual([2, 0, 1]);
    expect(f.effects.map((e) => e.type)).toEqual(["message"]);
  });

  it("a line the conversation already holds as confirmed raises nothing and does not count", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    expect(f.client.conversation("ann").unread).toBe(1);
    expect(f.effects).toHaveLength(1);
  });

  it("events are ignored while signed out", async () => {
    const f = makeFixture();
    f.client.connect();
    await f.client.signOut();
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    expect(f.client.getSnapshot().conversations).toEqual({});
  });

  it("a signed-out event signs out locally once and raises signed-out-elsewhere", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "signed-out" });
    f.event({ t: "signed-out" });
    expect(f.client.getSnapshot().conn).toBe("signed-out");
    expect(f.effects.map((e) => e.type)).toEqual(["signed-out-elsewhere"]);
  });

  it("read lowers nothing; cleared keeps pending lines", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    f.event({ t: "message", peer: "ann", message: messageOf("m2", 2, "ann") });
    f.event({ t: "read", conversationId: "conv-ann", seq: 1 });
    expect([f.client.conversation("ann").lastReadSeq, f.client.conversation("ann").unread]).toEqual([1, 2]);
    f.event({ t: "read", conversationId: "conv-ann", seq: 0 });
    expect(f.client.conversation("ann").lastReadSeq).toBe(1);
    f.event({ t: "read", conversationId: "conv-ann", seq: 2 });
    expect(f.client.conversation("ann").unread).toBe(0);
    f.transport.on("POST", "/messages", () => new Promise(() => {}));
    f.client.send("ann", "pending");
    f.event({ t: "cleared", conversationId: "conv-ann", seq: 2 });
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["pending"]);
    f.event({ t: "read", conversationId: "unknown", seq: 9 });
  });
});

describe("presence and contacts", () => {
  it("an older reading is ignored, one without a time always applies", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann", { presenceAt: 100 })];
    await online(f);
    f.event({ t: "presence", handle: "ann", presence: onlinePresence, at: 50 });
    expect(f.client.contact("ann")!.presence.online).toBe(false);
    f.event({ t: "presence", handle: "ann", presence: onlinePresence, at: 100 });
    expect(f.client.contact("ann")!.presence.online).toBe(true);
    f.event({ t: "presence", handle: "ann", presence: offlinePresence });
    expect(f.client.contact("ann")!.presence.online).toBe(false);
    expect(f.effects.map((e) => e.type)).toEqual(["contact-online", "contact-offline"]);
  });

  it("online and offline in an unopened conversation raise both effects but add no notes", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann"), contactOf("bob")];
    await online(f);
    await f.client.open("bob");
    for (const handle of ["ann", "bob"]) {
      f.event({ t: "presence", handle, presence: onlinePresence });
      f.event({ t: "presence", handle, presence: offlinePresence });
    }
    expect(f.effects.map((e) => e.type)).toEqual(["contact-online", "contact-offline", "contact-online", "contact-offline"]);
    expect(f.client.conversation("ann").lines).toEqual([]);
    expect(f.client.conversation("bob").lines.map((l) => [l.body, l.seq])).toEqual([
      ["BOB has signed in.", 0.5],
      ["BOB has signed out.", 0.75],
    ]);
  });

  it("contact events raise request and accepted, and keep a newer presence", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("bob", { state: "pending_out", presence: onlinePresence, presenceAt: 50 })];
    await online(f);
    f.event({ t: "contact", contact: contactOf("cat", { state: "pending_in" }) });
    f.event({ t: "contact", contact: contactOf("bob", { presenceAt: 10 }) });
    expect(f.effects.map((e) => e.type)).toEqual(["request", "accepted"]);
    expect(f.client.contact("bob")).toMatchObject({ state: "accepted", presence: onlinePresence, presenceAt: 50 });
    f.event({ t: "contact-removed", handle: "CAT", denied: { message: "no thanks" } });
    expect(f.client.contact("cat")).toBeUndefined();
    expect(f.effects.at(-1)).toEqual({ type: "denied", handle: "CAT", message: "no thanks" });
  });

  it("a peer's typing mark clears after ten seconds unless renewed", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "typing", handle: "ann", typing: true });
    await f.clock.advance(9000);
    f.event({ t: "typing", handle: "ann", typing: true });
    await f.clock.advance(9000);
    expect(f.client.conversation("ann").typing).toBe(true);
    await f.clock.advance(1000);
    expect(f.client.conversation("ann").typing).toBe(false);
  });
});

describe("history", () => {
  it("a message that arrives while an older page loads stays after the page is merged", async () => {
    const f = makeFixture();
    f.service.lines = Array.from({ length: 20 }, (_, i) => messageOf(`m${i + 21}`, i + 21, "ann"));
    f.transport.on("GET", "/history", () => ok({ messages: f.service.lines, hasMore: true }));
    await online(f);
    await f.client.open("ann");
    const older = f.transport.once("GET", "/history");
    const loading = f.client.loadOlder("ann");
    f.event({ t: "message", peer: "ann", message: messageOf("m41", 41, "ann") });
    older.resolve(ok({ messages: [messageOf("m20", 20, "ann")], hasMore: false }));
    await loading;
    const c = f.client.conversation("ann");
    expect(c.lines.map((l) => l.seq)).toEqual(Array.from({ length: 22 }, (_, i) => i + 20));
    expect(c.hasMore).toBe(false);
    expect(f.transport.sent("GET", "/history").at(-1)!.path).toBe("/history?with=ann&before=21&limit=50");
  });

  it("a failed first page only ends loading, so the next open tries again", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("GET", "/history", () => ({ status: 500, data: null }));
    await f.client.open("ann");
    expect(f.client.conversation("ann")).toMatchObject({ loaded: false, loading: false });
    f.transport.on("GET", "/history", () => ok({ messages: [messageOf("m1", 1, "ann")], hasMore: false }));
    await f.client.open("ann");
    expect(f.client.conversation("ann")).toMatchObject({ loaded: true, lastSeq: 1 });
    await f.client.open("ann");
    expect(f.transport.sent("GET", "/history")).toHaveLength(2);
  });

  it.each([
    ["answers", (page: Deferred<TransportResponse>) => page.resolve(ok({ messages: [messageOf("m1", 1, "ann")], hasMore: false }))],
    ["fails", (page: Deferred<TransportResponse>) => page.resolve({ status: 500, data: null })],
  ])("a sign-in while the first page loads ends loading when the page %s, so the next open loads again", async (_name, settle) => {
    const f = makeFixture();
    await online(f);
    const page = f.transport.once("GET", "/history");
    const opening = f.client.open("ann");
    await f.clock.advance(0);
    await f.client.signIn();
    settle(page);
    await opening;
    expect(f.client.conversation("ann").loading).toBe(false);
    await f.client.open("ann");
    expect(f.transport.sent("GET", "/history")).toHaveLength(2);
    expect(f.client.conversation("ann")).toMatchObject({ loaded: true, loading: false });
  });

  it("an open still running from before a sign-out is not shared with the next session", async () => {
    const f = makeFixture();
    await online(f);
    const stale = f.transport.once("GET", "/history");
    void f.client.open("ann");
    await f.clock.advance(0);
    await f.client.signOut();
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 2, lastReadSeq: 0, unread: 2, lastMessageAt: 1 }];
    f.service.lines = [messageOf("m1", 1, "ann", { createdAt: 10 }), messageOf("m2", 2, "ann", { createdAt: 20 })];
    await f.client.signIn();
    await f.clock.advance(0);
    expect(f.transport.sent("GET", "/history")).toHaveLength(2);
    expect(f.effects.filter((e) => e.type === "offline-messages")).toEqual([{ type: "offline-messages", count: 2, peers: ["ann"] }]);
    stale.resolve(ok({ messages: [], hasMore: false }));
    await f.clock.advance(0);
    expect(f.client.conversation("ann")).toMatchObject({ loaded: true, loading: false });
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(["m1", "m2"]);
  });

  describe("lines kept in memory", () => {
    const numbered = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => messageOf(`m${from + i}`, from + i, "ann"));
    const arrive = (f: ReturnType<typeof makeFixture>, seq: number) => f.event({ t: "message", peer: "ann", message: messageOf(`m${seq}`, seq, "ann") });
    /** A conversation whose reader paged up through 700 lines. */
    async function readUp() {
      const f = makeFixture();
      f.transport.on("GET", "/history", () => ok({ messages: numbered(681, 700), hasMore: true }));
      await online(f);
      await f.client.open("ann");
      f.client.holdLines("ann", true);
      f.transport.on("GET", "/history", () => ok({ messages: numbered(1, 680), hasMore: false }));
      await f.client.loadOlder("ann");
      return f;
    }
    const shown = (f: ReturnType<typeof makeFixture>) => {
      const c = f.client.conversation("ann");
      return { first: c.lines[0]?.id, last: c.lines.at(-1)?.id, count: c.lines.length, hasMore: c.hasMore };
    };

    it("keeps every line while the reader is up the log, and lets the oldest go once they are back, to be loaded again", async () => {
      const f = await readUp();
      arrive(f, 701);
      expect(shown(f)).toEqual({ first: "m1", last: "m701", count: 701, hasMore: false });
      f.client.holdLines("ann", false);
      arrive(f, 702);
      expect(shown(f)).toEqual({ first: "m103", last: "m702", count: 600, hasMore: true });
      f.transport.on("GET", "/history", () => ok({ messages: numbered(53, 102), hasMore: true }));
      await f.client.loadOlder("ann");
      expect(f.transport.sent("GET", "/history").at(-1)!.path).toBe("/history?with=ann&before=103&limit=50");
      expect(shown(f)).toEqual({ first: "m53", last: "m702", count: 650, hasMore: true });
    });

    it("bounds a held log at its ceiling, and never lets go of a line not sent", async () => {
      const f = makeFixture();
      f.transport.on("GET", "/history", () => ok({ messages: numbered(1, 5000), hasMore: false }));
      await online(f);
      f.client.holdLines("ann", true);
      await f.client.open("ann");
      f.transport.on("POST", "/messages", () => ({ status: 500, data: null }));
      f.client.send("ann", "waiting");
      arrive(f, 5001);
      const c = f.client.conversation("ann");
      expect([c.lines.length, c.lines[0]!.id, c.lines.at(-1)!.body, c.hasMore]).toEqual([5000, "m3", "waiting", true]);
    });
  });

  it("read marks: a quick series sends one request with the last seq", async () => {
    const f = makeFixture();
    await online(f);
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    f.client.markRead("ann");
    f.event({ t: "message", peer: "ann", message: messageOf("m2", 2, "ann") });
    await f.clock.advance(200);
    f.client.markRead("ann");
    f.client.markRead("ann");
    expect(f.client.conversation("ann")).toMatchObject({ unread: 0, lastReadSeq: 2 });
    await f.clock.advance(399);
    expect(f.transport.sent("POST", "/read")).toHaveLength(0);
    await f.clock.advance(1);
    expect(f.transport.sent("POST", "/read").map((r) => r.body)).toEqual([{ with: "ann", seq: 2 }]);
  });
});

describe("read marks under a steady stream and when the page goes", () => {
  it("a line read every 300 ms for three seconds: each read goes a second after the first mark it holds, not only when they stop", async () => {
    const f = makeFixture();
    await online(f);
    const start = f.clock.time;
    for (let seq = 1; seq <= 10; seq++) {
      f.event({ t: "message", peer: "ann", message: messageOf(`m${seq}`, seq, "ann") });
      f.client.markRead("ann");
      await f.clock.advance(300);
    }
    const times = f.transport.sent("POST", "/read").map((r) => r.at - start);
    expect(times).toEqual([1000, 2200]);
    await f.clock.advance(1000);
    const reads = f.transport.sent("POST", "/read");
    expect(reads.map((r) => [r.at - start, (r.body as { seq: number }).seq])).toEqual([[1000, 4], [2200, 8], [3100, 10]]);
  });

  it("a read still waiting goes at once when the page goes, and only once", async () => {
    const target = new EventTarget();
    const f = makeFixture({ window: target });
    await online(f);
    f.event({ t: "message", peer: "ann", message: messageOf("m1", 1, "ann") });
    f.client.markRead("ann");
    target.dispatchEvent(new Event("pagehide"));
    expect(f.transport.sent("POST", "/read").map((r) => r.body)).toEqual([{ with: "ann", seq: 1 }]);
    await f.clock.advance(5000);
    expect(f.transport.sent("POST", "/read")).toHaveLength(1);
  });
});

describe("offline messages", () => {
  it("with three conversations holding unread lines, one effect after all three first pages", async () => {
    const f = makeFixture();
    const peers = ["ann", "bob", "cat"];
    f.service.summaries = peers.map((peer) => ({ id: `conv-${peer}`, peer, lastSeq: 2, lastReadSeq: 0, unread: 2, lastMessageAt: 1 }));
    const pages = new Map<string, Deferred<TransportResponse>>();
    f.transport.on("GET", "/history", (r) => {
      const peer = new URLSearchParams(r.path.split("?")[1]).get("with")!;
      const page = defer<TransportResponse>();
      pages.set(peer, page);
      return page.promise;
    });
    f.clock.time = 1000;
    f.client.connect();
    await f.client.signIn();
    await f.clock.advance(0);
    const lines = (peer: string) => [messageOf(`${peer}1`, 1, peer, { createdAt: 10 }), messageOf(`${peer}2`, 2, peer, { createdAt: 5000 })];
    pages.get("ann")!.resolve(ok({ messages: lines("ann"), hasMore: false }));
    pages.get("bob")!.resolve(ok({ messages: lines("bob"), hasMore: false }));
    await f.clock.advance(0);
    expect(f.effects.filter((e) => e.type === "offline-messages")).toHaveLength(0);
    pages.get("cat")!.resolve(ok({ messages: lines("cat"), hasMore: false }));
    await f.clock.advance(0);
    expect(f.effects.filter((e) => e.type === "offline-messages")).toEqual([{ type: "offline-messages", count: 3, peers }]);
    expect(f.client.conversation("ann").lines.map((l) => Boolean(l.offline))).toEqual([true, false]);
  });

  it.each([
    ["ten minutes behind the service's", 600_000],
    ["ten minutes ahead of the service's", -600_000],
    ["in step with the service's", 0],
  ])("with the computer's clock %s, the lines that came while signed out are marked and counted by the service's time", async (_name, ahead) => {
    const f = makeFixture();
    f.service.ahead = ahead;
    const serviceNow = f.clock.time + ahead;
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 3, lastReadSeq: 1, unread: 2, lastMessageAt: serviceNow - 1000 }];
    f.service.lines = [
      messageOf("read", 1, "ann", { createdAt: serviceNow - 3_600_000 }),
      messageOf("an hour ago", 2, "ann", { createdAt: serviceNow - 3_600_000 }),
      messageOf("a minute ago", 3, "ann", { createdAt: serviceNow - 60_000 }),
    ];
    f.client.connect();
    await f.client.signIn();
    await f.clock.advance(0);
    expect(f.effects.filter((e) => e.type === "offline-messages")).toEqual([{ type: "offline-messages", count: 2, peers: ["ann"] }]);
    expect(f.client.conversation("ann").lines.map((l) => [l.id, Boolean(l.offline)])).toEqual([
      ["read", false],
      ["an hour ago", true],
      ["a minute ago", true],
    ]);
  });
});

describe("a message event with a line the pages cannot show", () => {
  it.each([
    ["without data", (m: Record<string, unknown>) => ({ ...m, data: undefined })],
    ["with data null", (m: Record<string, unknown>) => ({ ...m, data: null })],
  ])("%s is skipped; the conversation and the next good line stand", async (_name, spoil) => {
    const f = makeFixture();
    f.client.connect();
    await f.client.signIn();
    f.event({ t: "message", peer: "ann", message: spoil({ ...messageOf("bad", 1, "ann") }) as never });
    expect(f.client.conversation("ann").lines).toEqual([]);
    expect(f.effects).toEqual([]);
    f.event({ t: "message", peer: "ann", message: messageOf("good", 2, "ann") });
    expect(f.client.conversation("ann").lines.map((l) => l.id)).toEqual(["good"]);
    expect(f.client.conversation("ann").unread).toBe(1);
  });
});

describe("the offline-messages effect of a page given anew", () => {
  // The buddy list's page loaded again (a reload, or a new page after its page process died): a new
  // client over the document the last one wrote, against the same service.
  async function page(cache: MemoryCache, lines: Message[], unread: number) {
    const f = makeFixture({ leader: true, cache });
    f.service.contacts = [contactOf("ann")];
    f.service.lines = lines;
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: lines.length, lastReadSeq: 0, unread, lastMessageAt: 1 }];
    f.client.connect();
    await f.client.start();
    await f.clock.advance(5000);
    return f;
  }
  const told = (f: ReturnType<typeof makeFixture>) => f.effects.filter((e) => e.type === "offline-messages" && e.count > 0);

  it("tells of the lines that came while signed out once, and after that only of lines that came while no page ran", async () => {
    const cache = new MemoryCache();
    const lines = [messageOf("m1", 1, "ann"), messageOf("m2", 2, "ann")];
    const first = await page(cache, lines, 2);
    expect(told(first)).toEqual([{ type: "offline-messages", count: 2, peers: ["ann"] }]);
    // A line that comes while the page runs is no offline message, read or not.
    const live = messageOf("m3", 3, "ann");
    first.event({ t: "message", peer: "ann", message: live });
    await first.clock.advance(5000);
    first.client.dispose();

    const again = await page(cache, [...lines, live], 3);
    expect(told(again)).toEqual([]);
    expect(again.client.conversation("ann").lines.filter((l) => l.offline)).toEqual([]);
    again.client.dispose();

    const meanwhile = messageOf("m4", 4, "ann");
    const later = await page(cache, [...lines, live, meanwhile], 4);
    expect(told(later)).toEqual([{ type: "offline-messages", count: 1, peers: ["ann"] }]);
    expect(later.client.conversation("ann").lines.filter((l) => l.offline).map((l) => l.id)).toEqual(["m4"]);

    // A messenger sign-out lets go of what was held: the next sign-in tells of every unread line.
    await later.client.signOut();
    later.effects.length = 0;
    await later.client.signIn();
    await later.clock.advance(0);
    expect(told(later)).toEqual([{ type: "offline-messages", count: 4, peers: ["ann"] }]);
  });
});
