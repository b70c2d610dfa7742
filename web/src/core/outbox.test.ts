import { describe, expect, it } from "vitest";
import { makeFixture } from "./clientFixture";
import { ok, status, unreachable } from "./testkit";

async function online(f: ReturnType<typeof makeFixture>) {
  f.client.connect();
  await f.client.signIn();
}

const bodies = (f: ReturnType<typeof makeFixture>) =>
  f.transport.sent("POST", "/messages").map((r) => (r.body as { content: { body?: string; kind: string } }).content.body ?? (r.body as { content: { kind: string } }).content.kind);

describe("send limits", () => {
  it("2000 code points of emoji are accepted; 2001 are refused without a line; blank is refused", async () => {
    const f = makeFixture();
    await online(f);
    expect(f.client.send("ann", "😀".repeat(2001))).toBe(false);
    expect(f.client.send("ann", " \n\t ")).toBe(false);
    expect(f.client.conversation("ann").lines).toHaveLength(0);
    expect(f.client.send("ann", "😀".repeat(2000))).toBe(true);
    await f.clock.advance(0);
    expect(f.client.conversation("ann").lines).toMatchObject([{ seq: 1, body: "😀".repeat(2000) }]);
  });

  it("one BUZZ per peer key per ten seconds; the refused one adds an error note", async () => {
    const f = makeFixture();
    await online(f);
    expect(f.client.buzz("Ann")).toBe(true);
    await f.clock.advance(5000);
    expect(f.client.buzz(" ann ")).toBe(false);
    expect(f.client.conversation("ann").lines.at(-1)).toMatchObject({ kind: "system", note: "error", body: "You can only BUZZ once every 10 seconds." });
    await f.clock.advance(5000);
    expect(f.client.buzz("ann")).toBe(true);
    await f.clock.advance(0);
    expect(bodies(f)).toEqual(["buzz", "buzz"]);
  });
});

describe("the queue", () => {
  it("while reconnecting, sends wait as pending lines and go out in order after the resync", async () => {
    const target = new EventTarget();
    const g = makeFixture({ window: target });
    await online(g);
    target.dispatchEvent(new Event("offline"));
    for (const text of ["one", "two", "three"]) g.client.send("ann", text);
    await g.clock.advance(0);
    expect(g.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([
      ["one", "sending"],
      ["two", "sending"],
      ["three", "sending"],
    ]);
    expect(bodies(g)).toEqual([]);
    target.dispatchEvent(new Event("online"));
    await g.clock.advance(0);
    expect(bodies(g)).toEqual(["one", "two", "three"]);
    expect(g.client.conversation("ann").lines.map((l) => [l.seq, l.pending])).toEqual([
      [1, undefined],
      [2, undefined],
      [3, undefined],
    ]);
    expect(g.client.conversation("ann").lastReadSeq).toBe(3);
  });

  it("a send queued after a sign-out and sign-in goes out while the earlier session's send is still unanswered", async () => {
    const f = makeFixture();
    await online(f);
    const stale = f.transport.once("POST", "/messages");
    f.client.send("ann", "before");
    await f.clock.advance(0);
    await f.client.signOut();
    await f.client.signIn();
    f.client.send("ann", "after");
    await f.clock.advance(0);
    expect(bodies(f)).toEqual(["before", "after"]);
    expect(f.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([["after", undefined]]);
    stale.resolve(ok({ message: f.service.store("id-stale", "ann", { kind: "text", body: "before" }) }));
    f.client.send("ann", "later");
    await f.clock.advance(0);
    expect(bodies(f)).toEqual(["before", "after", "later"]);
    expect(f.client.conversation("ann").lines.every((l) => l.pending === undefined)).toBe(true);
  });

  it("a retryable failure keeps the entry first and the ones behind it waiting", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    f.client.send("ann", "one");
    f.client.send("ann", "two");
    await f.clock.advance(0);
    expect(bodies(f)).toEqual(["one"]);
    expect(f.client.getSnapshot().conn).toBe("online");
    f.transport.on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string } };
      return ok({ message: f.service.store(id, to, content) });
    });
    f.client.send("ann", "three");
    await f.clock.advance(0);
    expect(bodies(f)).toEqual(["one", "one", "two", "three"]);
  });

  it.each([
    ["429 fails at once", () => status(429, "Slow down"), "Slow down"],
    ["404 fails at once", () => status(404, "No such user"), "No such user"],
  ])("%s, and the next entry still goes", async (_name, answer, text) => {
    const f = makeFixture();
    await online(f);
    f.transport.once("POST", "/messages").resolve(answer());
    f.client.send("ann", "one");
    f.client.send("ann", "two");
    await f.clock.advance(0);
    const lines = f.client.conversation("ann").lines;
    expect(lines.map((l) => [l.body, l.pending, l.error])).toEqual([
      ["two", undefined, undefined],
      ["one", "failed", text],
    ]);
  });

  it("a 500 is tried again after each back-off until 300 s after queueing; the first failure after that fails it", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("POST", "/messages", () => status(500));
    f.client.send("ann", "one");
    await f.clock.advance(299_000);
    expect(f.client.conversation("ann").lines.map((l) => l.pending)).toEqual(["sending"]);
    expect(f.transport.sent("POST", "/messages").length).toBeGreaterThanOrEqual(10);
    await f.clock.advance(3000);
    const [line] = f.client.conversation("ann").lines;
    expect([line!.pending, line!.error]).toEqual(["failed", "Something went wrong (500)"]);
    expect(f.client.getSnapshot().conn).toBe("online");
  });

  it.each([500, 503])("sends answered %i while online go out by themselves, without another send", async (code) => {
    const f = makeFixture();
    await online(f);
    let refusals = 3;
    f.transport.on("POST", "/messages", (r) => {
      if (refusals-- > 0) return status(code, "Busy");
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string } };
      return ok({ message: f.service.store(id, to, content) });
    });
    for (const text of ["one", "two", "three", "four", "five"]) f.client.send("ann", text);
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("online");
    await f.clock.advance(30_000);
    expect(f.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual(
      ["one", "two", "three", "four", "five"].map((body) => [body, undefined]),
    );
    expect(f.service.lines.map((l) => l.body)).toEqual(["one", "two", "three", "four", "five"]);
  });

  it("while sends fail with 503 the line waits sending and is tried after 2, 4, 8, 16, 30, 30 s, with no sign-in per try; it goes out once", async () => {
    const f = makeFixture();
    await online(f);
    const start = f.clock.time;
    let down = true;
    f.transport.on("POST", "/messages", (r) => {
      if (down) return status(503, "Busy");
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string } };
      return ok({ message: f.service.store(id, to, content) });
    });
    f.client.send("ann", "hi");
    await f.clock.advance(60_000);
    const at = (path: string) => f.transport.sent("POST", path).map((r) => (r.at - start) / 1000);
    expect(at("/messages")).toEqual([0, 2, 6, 14, 30, 60]);
    expect(f.transport.sent("POST", "/presence")).toHaveLength(1);
    expect(f.client.conversation("ann").lines.map((l) => l.pending)).toEqual(["sending"]);
    expect(f.client.getSnapshot().conn).toBe("online");
    down = false;
    await f.clock.advance(30_000);
    expect(at("/messages")).toEqual([0, 2, 6, 14, 30, 60, 90]);
    expect(f.service.lines.map((l) => l.body)).toEqual(["hi"]);
    expect(f.client.conversation("ann").lines.map((l) => [l.body, l.pending])).toEqual([["hi", undefined]]);
    // Once a send went out the next failure waits 2 s again.
    down = true;
    f.client.send("ann", "again");
    await f.clock.advance(2000);
    expect(at("/messages").slice(-2)).toEqual([90, 92]);
    expect(f.clock.pending()).toBeLessThanOrEqual(2);
  });

  it("after a 503 the next `connected` signal or leader's poll sends at once, before the back-off ends", async () => {
    for (const reach of ["connected", "poll"] as const) {
      const f = makeFixture({ leader: true });
      await online(f);
      f.transport.once("POST", "/messages").resolve(status(503, "Busy"));
      f.client.send("ann", "hi");
      await f.clock.advance(0);
      expect(f.client.conversation("ann").lines[0]!.pending).toBe("sending");
      if (reach === "connected") f.signal({ type: "connected" });
      else void f.client.poll();
      await f.clock.advance(0);
      expect([reach, f.client.conversation("ann").lines[0]!.pending]).toEqual([reach, undefined]);
    }
  });

  it("unreachable 301 s after queueing fails the line; retry gives it a fresh window and the same id", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("POST", "/messages", unreachable).on("POST", "/presence", unreachable);
    f.client.send("ann", "hello");
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    await f.clock.advance(301_000);
    expect(f.client.conversation("ann").lines[0]!.pending).toBe("sending");
    f.transport.on("POST", "/presence", () => ok(f.service.snapshot()));
    f.signal({ type: "connected" });
    await f.clock.advance(0);
    const line = f.client.conversation("ann").lines[0]!;
    expect([line.pending, line.error]).toEqual(["failed", "Can't reach vorn"]);
    f.transport.on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body?: string } };
      return ok({ message: f.service.store(id, to, content) });
    });
    f.client.retry("ann", line.id);
    await f.clock.advance(0);
    expect(f.client.conversation("ann").lines).toMatchObject([{ id: line.id, seq: 1, body: "hello" }]);
    expect(f.client.conversation("ann").lines[0]).not.toHaveProperty("error");
  });

  it("a send whose answer is lost goes reconnecting, resyncs by itself, and the resend is stored once", async () => {
    const f = makeFixture();
    await online(f);
    // The service stores the message, but its answer never arrives.
    f.transport.once("POST", "/messages").reject(new Error("unreachable"));
    f.client.send("ann", "hi");
    f.service.store("id-1", "ann", { kind: "text", body: "hi" });
    await f.clock.advance(0);
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    await f.clock.advance(2000);
    expect(f.client.getSnapshot().conn).toBe("online");
    const sends = f.transport.sent("POST", "/messages").map((r) => (r.body as { id: string }).id);
    expect(sends).toEqual(["id-1", "id-1"]);
    expect(f.service.lines).toHaveLength(1);
    expect(f.client.conversation("ann").lines).toMatchObject([{ id: "id-1", seq: 1 }]);
    expect(f.clock.pending()).toBeLessThanOrEqual(2);
  });
});

describe("pictures", () => {
  it("an upload that fails with 500 stays pending, is retried by the next flush, and is not repeated once done", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.once("UPLOAD", "/pictures/").resolve(status(500));
    const bytes = new Blob([new Uint8Array([1])], { type: "image/png" });
    expect(f.client.sendPicture("ann", { bytes, width: 4, height: 3, animated: false, local: "blob:x" }, "look")).toBe(true);
    await f.clock.advance(0);
    const pending = f.client.conversation("ann").lines[0]!;
    expect(pending).toMatchObject({ kind: "image", body: "look", pending: "sending" });
    expect(f.transport.sent("POST", "/messages")).toHaveLength(0);
    f.transport.once("POST", "/messages").resolve(status(502));
    f.client.send("ann", "next");
    await f.clock.advance(0);
    expect(f.transport.sent("UPLOAD", "/pictures/")).toHaveLength(2);
    expect(f.client.conversation("ann").lines.find((l) => l.kind === "image")!.progress).toBe(1);
    f.client.send("ann", "last");
    await f.clock.advance(0);
    expect(f.transport.sent("UPLOAD", "/pictures/")).toHaveLength(2);
    const sent = f.transport.sent("POST", "/messages").map((r) => (r.body as { content: unknown }).content);
    expect(sent.at(-3)).toEqual({ kind: "image", pictureId: "id-1", caption: "look" });
    const image = f.client.conversation("ann").lines.find((l) => l.kind === "image")!;
    expect(image.seq).toBeGreaterThan(0);
    expect(image.data.picture?.local).toBe("blob:x");
  });
});

describe("typing marks", () => {
  it("ten seconds of typing send true about every three seconds and one false five seconds after the last key", async () => {
    const f = makeFixture();
    await online(f);
    const start = f.clock.time;
    for (let t = 0; t <= 10_000; t += 500) {
      f.client.typing("ann");
      await f.clock.advance(500);
    }
    await f.clock.advance(10_000);
    const marks = f.transport.sent("POST", "/typing").map((r) => [r.at - start, (r.body as { typing: boolean }).typing]);
    expect(marks).toEqual([
      [0, true],
      [3500, true],
      [7000, true],
      [10_500 + 4500, false],
    ]);
  });

  it("sending stops the mark at once; invisible users send none", async () => {
    const f = makeFixture();
    await online(f);
    f.client.typing("ann");
    f.client.send("ann", "done");
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/typing").map((r) => (r.body as { typing: boolean }).typing)).toEqual([true, false]);
    f.event({ t: "profile", profile: { ...f.service.profile, invisible: true } });
    f.client.typing("ann");
    expect(f.transport.sent("POST", "/typing")).toHaveLength(2);
  });
});
