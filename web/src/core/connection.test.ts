import { describe, expect, it } from "vitest";
import { contactOf, makeFixture, messageOf, profileOf } from "./clientFixture";
import { limits } from "./limits";
import { offlinePresence } from "./presence";
import { ok, status, unreachable } from "./testkit";

const onlinePresence = { ...offlinePresence, online: true };

async function online(f: ReturnType<typeof makeFixture>) {
  f.client.connect();
  void f.client.start();
  await f.clock.advance(0);
  if (f.client.getSnapshot().conn !== "online") throw new Error(`not online: ${f.client.getSnapshot().conn}`);
}

describe("start and back-off", () => {
  it("unreachable at start with nothing cached: signed out with the error, retrying 2, 4, 8, 16, 30, 30 s apart", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", unreachable);
    const start = f.clock.time;
    f.client.connect();
    void f.client.start();
    await f.clock.advance(0);
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", error: "Can't reach vorn" });
    await f.clock.advance(100_000);
    const gaps = f.transport.sent("GET", "/me").map((r) => r.at - start);
    expect(gaps).toEqual([0, 2000, 6000, 14_000, 30_000, 60_000, 90_000]);
  });

  it("a connected signal during a back-off retries at once instead of starting a second loop", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", unreachable);
    f.client.connect();
    void f.client.start();
    await f.clock.advance(1000);
    expect(f.transport.sent("GET", "/me")).toHaveLength(1);
    f.transport.on("GET", "/me", () => ok({ profile: f.service.profile, signedIn: true }));
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    expect(f.transport.sent("GET", "/me")).toHaveLength(2);
    expect(f.client.getSnapshot().conn).toBe("online");
    // No resync ran for that signal, and nothing waits any longer.
    expect(f.transport.sent("POST", "/presence")).toHaveLength(1);
    await f.clock.advance(60_000);
    expect(f.transport.sent("GET", "/me")).toHaveLength(2);
  });

  it.each([
    ["no profile", { profile: null, signedIn: false }, "unclaimed"],
    ["a profile, not signed in", "profile", "signed-out"],
  ])("GET /me with %s", async (_name, answer, conn) => {
    const f = makeFixture();
    f.transport.on("GET", "/me", () => ok(answer === "profile" ? { profile: f.service.profile, signedIn: false } : answer));
    await f.client.start();
    expect(f.client.getSnapshot().conn).toBe(conn);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(0);
  });

  it("a failure that is not retryable ends start with the error", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", () => status(403, "Not allowed"));
    await f.client.start();
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", error: "Not allowed" });
    await f.clock.advance(60_000);
    expect(f.transport.sent("GET", "/me")).toHaveLength(1);
  });
});

describe("epochs", () => {
  it("signing out while the sign-in request runs wins: the late answer is ended at the service", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", () => ok({ profile: f.service.profile, signedIn: false }));
    await f.client.start();
    const answer = f.transport.once("POST", "/presence");
    const signingIn = f.client.signIn().catch(() => {});
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("signing-in");
    void f.client.signOut();
    expect(f.client.getSnapshot().conn).toBe("signed-out");
    answer.resolve(ok(f.service.snapshot()));
    await signingIn;
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("signed-out");
    const actions = f.transport.sent("POST", "/presence").map((r) => (r.body as { action: string }).action);
    expect(actions).toEqual(["signin", "signout", "signout"]);
  });

  it("a later sign-in supersedes an earlier start that still retries", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", unreachable);
    void f.client.start();
    await f.clock.advance(0);
    await f.client.signIn();
    expect(f.client.getSnapshot().conn).toBe("online");
    await f.clock.advance(60_000);
    expect(f.transport.sent("GET", "/me")).toHaveLength(1);
  });

  it("a failed sign-in shows the error and reaches the caller", async () => {
    const f = makeFixture();
    f.transport.on("POST", "/presence", () => status(409, "Already busy"));
    await expect(f.client.signIn()).rejects.toMatchObject({ status: 409 });
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", error: "Already busy" });
  });
});

describe("early events during sign-in", () => {
  it("a message the snapshot already counts is not applied twice; a newer one is applied after the snapshot", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 5, lastReadSeq: 3, unread: 2, lastMessageAt: 1 }];
    const answer = f.transport.once("POST", "/presence");
    f.client.connect();
    const signingIn = f.client.signIn();
    await f.clock.advance(0);
    f.event({ t: "message", peer: "ann", message: messageOf("m5", 5, "ann") });
    f.event({ t: "message", peer: "ann", message: messageOf("m6", 6, "ann") });
    expect(f.client.conversation("ann").lines).toHaveLength(0);
    answer.resolve(ok(f.service.snapshot()));
    await signingIn;
    const c = f.client.conversation("ann");
    expect(c.lines.map((l) => l.id)).toEqual(["m6"]);
    expect([c.unread, c.lastSeq]).toEqual([3, 6]);
    expect(f.effects.filter((e) => e.type === "message")).toHaveLength(1);
  });
});

describe("resync", () => {
  it("runs one at a time: connected signals during a resync make one more sign-in request after it, not one each at once", async () => {
    const f = makeFixture();
    await online(f);
    const answer = f.transport.once("POST", "/presence");
    f.signal({ type: "connected" });
    f.signal({ type: "connected" });
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(2);
    answer.resolve(ok(f.service.snapshot()));
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(3);
    await f.clock.advance(10_000);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(3);
  });

  it("a request lost in a stream gap while a resync ran shows once the stream is back", async () => {
    const f = makeFixture();
    await online(f);
    // The resync's snapshot is taken before Kim asks; her request's event is lost while the stream is down.
    const older = f.service.snapshot();
    const answer = f.transport.once("POST", "/presence");
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    f.service.contacts = [contactOf("kim", { state: "pending_in", group: "", requestMessage: "Hi!" })];
    f.signal({ type: "connected" });
    answer.resolve(ok(older));
    await f.clock.advance(0);
    expect(f.client.getSnapshot().contacts.map((c) => [c.handle, c.state])).toEqual([["kim", "pending_in"]]);
  });

  it("catches up a conversation that moved on, keeping newer local counters", async () => {
    const f = makeFixture();
    await online(f);
    f.service.lines = [messageOf("m1", 1, "ann"), messageOf("m2", 2, "ann"), messageOf("m3", 3, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 3, lastReadSeq: 1, unread: 2, lastMessageAt: 1 }];
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    const c = f.client.conversation("ann");
    expect(c.lines.map((l) => l.id)).toEqual(["m1", "m2", "m3"]);
    expect([c.lastSeq, c.lastReadSeq, c.unread]).toEqual([3, 1, 2]);
    expect(f.effects.filter((e) => e.type === "message").map((e) => (e as { line: { id: string } }).line.id)).toEqual(["m2", "m3"]);
  });

  // The stream lost the peer's line; then a line with a later seq came: the answer to the user's send,
  // or the stream's next line. The catch-up of a reconnect, or of the leader's poll, still brings it.
  it.each([
    { cause: "the answer to the user's send", trigger: "a reconnect" },
    { cause: "the answer to the user's send", trigger: "the leader's poll" },
    { cause: "the stream's next line", trigger: "a reconnect" },
    { cause: "the stream's next line", trigger: "the leader's poll" },
  ])("a line the stream lost before $cause shows after $trigger, counted once", async ({ cause, trigger }) => {
    const f = makeFixture({ leader: true });
    await online(f);
    const sent = cause === "the answer to the user's send";
    f.service.lines.push(messageOf("lost", f.service.nextSeq(), "ann"));
    if (sent) {
      expect(f.client.send("ann", "mine")).toBe(true);
    } else {
      const next = messageOf("next", f.service.nextSeq(), "ann");
      f.service.lines.push(next);
      f.event({ t: "message", peer: "ann", message: next });
    }
    await f.clock.advance(0);
    expect(f.client.conversation("ann").lastSeq).toBe(2);
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 2, lastReadSeq: sent ? 2 : 0, unread: sent ? 0 : 2, lastMessageAt: 1 }];
    if (trigger === "a reconnect") f.signal({ type: "connected" });
    else await f.client.poll();
    await f.clock.advance(0);
    const c = f.client.conversation("ann");
    expect(c.lines.map((l) => l.body)).toEqual(sent ? ["lost", "mine"] : ["lost", "next"]);
    expect(c.unread).toBe(sent ? 0 : 2);
    // Nothing is owed any longer: the next reconnect fetches no history.
    const fetched = f.transport.sent("GET", "/history").length;
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    expect(f.transport.sent("GET", "/history")).toHaveLength(fetched);
  });

  // The service's history pages as the service cuts them: the newest `limit` lines before `before`,
  // with whether older ones remain.
  function pagedHistory(f: ReturnType<typeof makeFixture>) {
    f.transport.on("GET", "/history", (r) => {
      const query = new URLSearchParams(r.path.slice(r.path.indexOf("?")));
      const before = Number(query.get("before") ?? 0);
      const limit = Number(query.get("limit") ?? 50);
      const older = f.service.lines.filter((l) => !before || l.seq < before);
      const page = older.slice(-limit);
      return ok({ messages: page, hasMore: older.length > page.length });
    });
  }

  const peerLines = (from: number, to: number, skip: readonly number[] = []) =>
    Array.from({ length: to - from + 1 }, (_, i) => from + i)
      .filter((seq) => !skip.includes(seq))
      .map((seq) => messageOf(`m${seq}`, seq, "ann"));

  /** A leading client online with Ann's conversation of lines 1 to `last`, all read, open. */
  async function openedWith(last: number) {
    const f = makeFixture({ leader: true });
    pagedHistory(f);
    f.service.lines = peerLines(1, last);
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: last, lastReadSeq: last, unread: 0, lastMessageAt: 1 }];
    await online(f);
    await f.client.open("ann");
    await f.clock.advance(0);
    return f;
  }

  // The window knew lines 1 to 3; while its stream was away the peer wrote many more.
  it.each([
    { missed: 120, skip: [], held: 123, fetchedAtMost: 3 },
    // seqs the service never shows (a cleared part of the conversation): the pages still reach the known lines
    { missed: 120, skip: [4, 5, 60], held: 120, fetchedAtMost: 3 },
    // more than the conversation keeps in memory: the newest lines, the older ones a page away
    { missed: 1000, skip: [], held: 600, fetchedAtMost: 13 },
  ])("a reconnect after $missed missed lines (never shown: $skip) brings every line between, in order, and fetches once", async ({ missed, skip, held, fetchedAtMost }) => {
    const f = await openedWith(3);
    expect(f.client.conversation("ann").lines.map((l) => l.seq)).toEqual([1, 2, 3]);
    const last = 3 + missed;
    f.service.lines = peerLines(1, last, skip);
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: last, lastReadSeq: 3, unread: missed - skip.length, lastMessageAt: 1 }];
    const before = f.transport.sent("GET", "/history").length;
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    const c = f.client.conversation("ann");
    const expected = f.service.lines.map((l) => l.seq).slice(-held);
    expect(c.lines.map((l) => l.seq)).toEqual(expected);
    expect([c.lastSeq, c.unread]).toEqual([last, missed - skip.length]);
    const fetched = f.transport.sent("GET", "/history").length - before;
    expect(fetched).toBeLessThanOrEqual(fetchedAtMost);
    // Lines the memory could not hold are one "Show older messages" away, directly below the oldest held.
    expect(Boolean(c.hasMore)).toBe(held < f.service.lines.length);
    if (c.hasMore) {
      await f.client.loadOlder("ann");
      expect(f.client.conversation("ann").lines[0]!.seq).toBe(expected[0]! - limits.olderPage);
    }
    // Nothing is owed any longer: neither the next reconnect nor the leader's next check fetches again.
    const settled = f.transport.sent("GET", "/history").length;
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    await f.client.poll();
    expect(f.transport.sent("GET", "/history")).toHaveLength(settled);
  });

  it("a line whose seq skips one the service never shows is caught up once, not at every reconnect", async () => {
    const f = await openedWith(2);
    // Seq 3 is never shown to this user; the stream brings 4.
    f.service.lines = [...peerLines(1, 2), messageOf("m4", 4, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 4, lastReadSeq: 2, unread: 1, lastMessageAt: 1 }];
    f.event({ t: "message", peer: "ann", message: messageOf("m4", 4, "ann") });
    await f.clock.advance(0);
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    const fetched = f.transport.sent("GET", "/history").length;
    expect(fetched).toBeGreaterThan(0);
    for (let round = 0; round < 3; round++) {
      f.signal({ type: "connected" });
      await f.clock.advance(0);
      await f.client.poll();
    }
    expect(f.transport.sent("GET", "/history")).toHaveLength(fetched);
    expect(f.client.conversation("ann").lines.map((l) => l.seq)).toEqual([1, 2, 4]);
  });

  it("retries with back-off while unreachable, staying reconnecting; a 401 signs out", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("POST", "/presence", unreachable);
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    await f.clock.advance(2000);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(3);
    f.transport.on("POST", "/presence", () => status(401, "Sign in to vorn first."));
    await f.clock.advance(4000);
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", contacts: [], conversations: {} });
  });

  // The service took the snapshot before these events; the stream brought them before its answer.
  it.each([
    {
      name: "a new request",
      event: { t: "contact" as const, contact: contactOf("kim", { state: "pending_in", group: "", requestMessage: "Hi!" }) },
      expected: { contacts: ["bob:accepted:Friends", "kim:pending_in:"], statusText: "" },
    },
    {
      name: "a removed contact",
      event: { t: "contact-removed" as const, handle: "bob" },
      expected: { contacts: [], statusText: "" },
    },
    {
      name: "a contact moved to another group",
      event: { t: "contact" as const, contact: contactOf("bob", { group: "Work" }) },
      expected: { contacts: ["bob:accepted:Work"], statusText: "" },
    },
    {
      name: "a changed profile",
      event: { t: "profile" as const, profile: { ...profileOf("me"), statusText: "at lunch" } },
      expected: { contacts: ["bob:accepted:Friends"], statusText: "at lunch" },
    },
  ])("$name arriving while a resync's sign-in runs outlives its older snapshot, raising its effects once", async ({ event, expected }) => {
    const f = makeFixture();
    f.service.contacts = [contactOf("bob")];
    await online(f);
    const older = f.service.snapshot();
    const answer = f.transport.once("POST", "/presence");
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    f.event(event);
    const effectsBefore = f.effects.map((e) => e.type);
    answer.resolve(ok(older));
    await f.clock.advance(0);
    const state = f.client.getSnapshot();
    expect(state.conn).toBe("online");
    expect(state.contacts.map((c) => `${c.handle}:${c.state}:${c.group}`)).toEqual(expected.contacts);
    expect(state.profile?.statusText).toBe(expected.statusText);
    expect(f.effects.map((e) => e.type)).toEqual(effectsBefore);
  });

  it.each([
    { accept: true, expected: ["kim:accepted"] },
    { accept: false, expected: [] },
  ])("a request answered (accept $accept) while a resync's sign-in runs does not come back with its older snapshot", async ({ accept, expected }) => {
    const f = makeFixture();
    f.service.contacts = [contactOf("kim", { state: "pending_in", group: "" })];
    await online(f);
    const older = f.service.snapshot();
    f.transport.on("POST", "/contacts/respond", () => ok({ contact: accept ? contactOf("kim") : null }));
    const answer = f.transport.once("POST", "/presence");
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    await f.client.respond({ handle: "kim", accept, ignore: false });
    answer.resolve(ok(older));
    await f.clock.advance(0);
    expect(f.client.getSnapshot().contacts.map((c) => `${c.handle}:${c.state}`)).toEqual(expected);
  });

  it("a page network offline goes reconnecting, online resyncs", async () => {
    const target = new EventTarget();
    const f = makeFixture({ window: target });
    await online(f);
    target.dispatchEvent(new Event("offline"));
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    target.dispatchEvent(new Event("online"));
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("online");
  });
});

describe("visibility", () => {
  it.each([
    [59_999, 1],
    [60_000, 2],
  ])("a page visible again after %i ms hidden makes %i sign-in requests in all", async (hidden, requests) => {
    class Doc extends EventTarget {
      hidden = false;
    }
    const doc = new Doc();
    const f = makeFixture({ document: doc });
    await online(f);
    doc.hidden = true;
    doc.dispatchEvent(new Event("visibilitychange"));
    await f.clock.advance(hidden);
    doc.hidden = false;
    doc.dispatchEvent(new Event("visibilitychange"));
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(requests);
  });

  it("dispose leaves no listener and no timer behind", async () => {
    const f = makeFixture({ leader: true });
    await online(f);
    f.event({ t: "typing", handle: "ann", typing: true });
    f.client.typing("ann");
    f.client.dispose();
    expect(f.listeners()).toBe(0);
    expect(f.clock.pending()).toBe(0);
  });
});

describe("leader poll and check", () => {
  it("polls every two minutes and relays presence changes and missed lines", async () => {
    const f = makeFixture({ leader: true, relay: true });
    f.service.contacts = [contactOf("ann", { presenceAt: 10 })];
    await online(f);
    f.service.contacts = [contactOf("ann", { presence: onlinePresence, presenceAt: 20 })];
    f.service.lines = [messageOf("m1", 1, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 1, lastReadSeq: 0, unread: 1, lastMessageAt: 1 }];
    await f.clock.advance(119_000);
    expect(f.relayed).toEqual([]);
    await f.clock.advance(1000);
    expect(f.relayed).toEqual([
      { t: "presence", handle: "ann", presence: onlinePresence, at: 20 },
      { t: "message", peer: "ann", message: messageOf("m1", 1, "ann") },
    ]);
    expect(f.client.conversation("ann").unread).toBe(1);
    // The relayed line comes back through the signal path, like in every window: counted once.
    for (const event of f.relayed) f.event(event as never);
    const c = f.client.conversation("ann");
    expect([c.unread, c.lines.length]).toEqual([1, 1]);
    expect(f.effects.filter((e) => e.type === "message")).toHaveLength(1);
    await f.clock.advance(120_000);
    expect(f.transport.sent("GET", "/state")).toHaveLength(2);
  });

  it("a window that does not lead never polls", async () => {
    const f = makeFixture();
    await online(f);
    await f.clock.advance(600_000);
    expect(f.transport.sent("GET", "/state")).toHaveLength(0);
  });

  it("a check requested three times during one running check runs once more, with the last callback", async () => {
    const f = makeFixture({ leader: true, relay: true });
    await online(f);
    const first = f.transport.once("GET", "/state");
    const seen: string[] = [];
    const connection = (f.client as unknown as { connection: { check(cb: (e: unknown) => void, relayed: boolean): Promise<void> } }).connection;
    const running = connection.check(() => seen.push("first"), false);
    await f.clock.advance(0);
    for (const name of ["second", "third", "fourth"]) void connection.check(() => seen.push(name), false);
    f.service.contacts = [];
    f.service.lines = [messageOf("m1", 1, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 1, lastReadSeq: 0, unread: 1, lastMessageAt: 1 }];
    first.resolve(ok(f.service.snapshot()));
    // By the time the repeated check asks, the conversation has moved on again.
    f.service.lines = [messageOf("m1", 1, "ann"), messageOf("m2", 2, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 2, lastReadSeq: 0, unread: 2, lastMessageAt: 1 }];
    await running;
    await f.clock.advance(0);
    expect(f.transport.sent("GET", "/state")).toHaveLength(2);
    expect([...new Set(seen)]).toEqual(["first", "fourth"]);
  });
});
