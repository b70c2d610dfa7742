import { describe, expect, it, vi } from "vitest";
import { makeFixture, profileOf } from "./clientFixture";
import { accountFollower } from "./follow";
import { ok, status } from "./testkit";
import { unsentByPeer, unsentText } from "./unsent";

const server = "https://vorn.example";

async function online(f: ReturnType<typeof makeFixture>) {
  f.client.connect();
  await f.client.signIn();
}

/** A client online with one line to bob waiting after a 503. */
async function oneQueued(text: string) {
  const f = makeFixture();
  await online(f);
  f.transport.on("POST", "/messages", () => status(503, "Busy"));
  f.client.send("bob", text);
  await f.clock.advance(0);
  return f;
}

/** The unsent lines as "peer:text:kind". */
const listed = (f: ReturnType<typeof makeFixture>) => f.client.unsent().map((l) => `${l.peer}:${l.text}:${l.kind}`);

describe("the lines a session leaves unsent", () => {
  // A BUZZ refused for good leaves an error note, not a line: nothing of it is left to send.
  it.each<[string, () => ReturnType<typeof status>, [string, string[]][]]>([
    ["queued while the service answers 503", () => status(503, "Busy"), [["bob", ["one", "BUZZ!!!", "three"]], ["cat", ["two"]]]],
    ["failed by a 401 (the session refused)", () => status(401, "Sign in to vorn first."), [["bob", ["one", "three"]], ["cat", ["two"]]]],
  ])("lines %s are listed by peer, oldest first, with their text; sent lines are not", async (_name, answer, groups) => {
    const f = makeFixture();
    await online(f);
    f.client.send("bob", "sent first");
    await f.clock.advance(0);
    f.transport.on("POST", "/messages", answer);
    for (const write of [() => f.client.send("bob", "one"), () => f.client.send("cat", "two"), () => f.client.buzz("bob"), () => f.client.send("bob", "three")]) {
      write();
      await f.clock.advance(10);
    }
    expect(unsentByPeer(f.client.unsent()).map((g) => [g.peer, g.lines.map(unsentText)])).toEqual(groups);
  });

  it("a 401 during a resync drops the session's lines but keeps them listed until the account's sign-out is handled", async () => {
    const f = await oneQueued("kept");
    f.transport.on("POST", "/presence", () => status(401, "Sign in to vorn first."));
    await f.client.resync();
    expect(f.client.getSnapshot().conn).toBe("signed-out");
    expect(f.client.conversation("bob").lines).toEqual([]);
    expect(listed(f)).toEqual(["bob:kept:text"]);
    f.client.reset();
    expect(listed(f)).toEqual([]);
  });

  it.each<[string, (f: ReturnType<typeof makeFixture>) => Promise<void>]>([
    ["done elsewhere (the service's sign-out)", async (f) => f.event({ t: "signed-out" })],
    ["the user's own", async (f) => f.client.signOut()],
    ["by a 401 to a resync", (f) => (f.transport.on("POST", "/presence", () => status(401, "Sign in to vorn first.")), f.client.resync())],
  ])("a messenger sign-out %s drops the queue but lists its lines until the next sign-in, which sends none of them", async (_name, signOut) => {
    const f = await oneQueued("left when signed out");
    f.transport.on("POST", "/presence", () => ({ status: 204, data: null }));
    await signOut(f);
    expect(f.client.getSnapshot().conn).toBe("signed-out");
    expect(f.client.conversation("bob").lines).toEqual([]);
    expect(listed(f)).toEqual(["bob:left when signed out:text"]);
    f.transport.on("POST", "/presence", (r) => ((r.body as { action: string }).action === "signin" ? ok(f.service.snapshot()) : ok(null)));
    f.transport.on("POST", "/messages", (r) => ok({ message: f.service.store((r.body as { id: string }).id, "bob", { kind: "text", body: "x" }) }));
    const sent = f.transport.sent("POST", "/messages").length;
    await f.client.signIn();
    await f.clock.advance(60_000);
    expect(listed(f)).toEqual([]);
    expect(f.transport.sent("POST", "/messages")).toHaveLength(sent);
  });

  it("following the account: a session that ends hands over its unsent lines before the client forgets them; a start signed out tells nothing", async () => {
    const f = makeFixture({ leader: true });
    f.service.profile = profileOf("me");
    const ended = vi.fn();
    const signedIn = vi.fn();
    const follow = accountFollower(f.client, { closeAll: () => {}, storage: null, sessionEnded: ended, signedIn });
    f.client.connect();
    await follow({ signedIn: false, server });
    expect(ended).not.toHaveBeenCalled();
    await follow({ signedIn: true, server });
    expect(signedIn).toHaveBeenCalledTimes(1);
    await f.client.signIn();
    f.transport.on("POST", "/messages", () => status(503, "Busy"));
    f.client.send("bob", "left behind");
    await f.clock.advance(0);
    await follow({ signedIn: false, server });
    expect(ended).toHaveBeenCalledTimes(1);
    expect(ended.mock.calls[0]![0]).toEqual({ signedIn: false, server });
    expect(ended.mock.calls[0]![1].map((l: { peer: string; text: string }) => `${l.peer}:${l.text}`)).toEqual(["bob:left behind"]);
    expect(f.client.unsent()).toEqual([]);
  });
});
