import { describe, expect, it, vi } from "vitest";
import { autoSignInKey, type FlagStorage } from "./autoSignIn";
import { contactOf, makeFixture, MemoryCache, profileOf } from "./clientFixture";
import { accountFollower } from "./follow";
import { initialState } from "./state";
import { ok } from "./testkit";

const signedIn = { signedIn: true, server: "https://vorn.example" };
const signedOut = { signedIn: false, server: "https://vorn.example" };

function storageWith(value?: string): FlagStorage & { value(): string | null } {
  const values = new Map<string, string>(value === undefined ? [] : [[autoSignInKey, value]]);
  return {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, v) => void values.set(key, v),
    removeItem: (key) => void values.delete(key),
    value: () => values.get(autoSignInKey) ?? null,
  };
}

function setup(flag?: string) {
  const cache = new MemoryCache();
  const f = makeFixture({ cache, leader: true });
  const closeAll = vi.fn();
  const storage = storageWith(flag);
  const follow = accountFollower(f.client, { closeAll, storage });
  f.client.connect();
  const signIns = () => f.transport.sent("POST", "/presence").filter((r) => (r.body as { action: string }).action === "signin");
  return { f, cache, closeAll, storage, follow, signIns };
}

describe("following the account", () => {
  it.each<[string, boolean, string | undefined, number | null, number, string | null]>([
    ["the profile and a flag written while never signed out allow it", true, "1", null, 1, "1"],
    ["the flag matches the last sign-out", true, "1:1700", 1700, 1, "1:1700"],
    ["a sign-out elsewhere since the flag was written", true, "1:1700", 1800, 0, null],
    ["no flag on this computer", true, undefined, null, 0, null],
    ["the profile does not sign in automatically", false, "1", null, 0, "1"],
  ])("automatic sign-in: %s", async (_name, autoSignIn, flag, signedOutAt, calls, flagAfter) => {
    const { f, follow, storage, signIns } = setup(flag);
    f.service.signedIn = false;
    f.service.profile = profileOf("me", { autoSignIn, signedOutAt });
    await follow(signedIn);
    expect(signIns()).toHaveLength(calls);
    expect(f.client.getSnapshot().conn).toBe(calls ? "online" : "signed-out");
    expect(storage.value()).toBe(flagAfter);
  });

  it("a messenger already signed in at the service is not signed in again", async () => {
    const { f, follow, signIns } = setup("1");
    f.service.profile = profileOf("me", { autoSignIn: true });
    await follow(signedIn);
    expect(signIns()).toHaveLength(1);
    expect(f.client.getSnapshot().conn).toBe("online");
  });

  it("the same sign-in told twice at once starts once", async () => {
    const { f, follow, signIns } = setup();
    await Promise.all([follow(signedIn), follow(signedIn)]);
    expect(f.transport.sent("GET", "/me")).toHaveLength(1);
    expect(signIns()).toHaveLength(1);
  });

  it("a sign-out and a sign-in while a start runs: the running start gives up, the next begins after it, one sign-in", async () => {
    const { f, follow, closeAll, signIns } = setup("1");
    f.service.profile = profileOf("me", { autoSignIn: true });
    const firstMe = f.transport.once("GET", "/me");
    const first = follow(signedIn);
    await f.clock.advance(0);
    const out = follow(signedOut);
    expect(closeAll).toHaveBeenCalledTimes(1);
    expect(f.client.getSnapshot()).toEqual(initialState);
    const second = follow(signedIn);
    await f.clock.advance(0);
    expect(f.transport.sent("GET", "/me")).toHaveLength(1);
    firstMe.resolve(ok({ profile: f.service.profile, signedIn: true }));
    await Promise.all([first, out, second]);
    expect(f.transport.sent("GET", "/me")).toHaveLength(2);
    expect(signIns()).toHaveLength(1);
    expect(f.client.getSnapshot().conn).toBe("online");
  });

  it("a superseded follow does not sign in automatically", async () => {
    const { f, follow, signIns } = setup("1");
    f.service.signedIn = false;
    f.service.profile = profileOf("me", { autoSignIn: true });
    const me = f.transport.once("GET", "/me");
    const first = follow(signedIn);
    await f.clock.advance(0);
    const out = follow(signedOut);
    me.resolve(ok({ profile: f.service.profile, signedIn: false }));
    await Promise.all([first, out]);
    expect(signIns()).toHaveLength(0);
    expect(f.client.getSnapshot()).toEqual(initialState);
  });

  it("at the account's sign-out the client forgets the user here without telling the service", async () => {
    const { f: g, cache, follow: followG, closeAll } = setup();
    g.service.contacts = [contactOf("ann")];
    g.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 1, lastReadSeq: 0, unread: 1, lastMessageAt: 1 }];
    await followG(signedIn);
    await g.clock.advance(0);
    g.transport.on("POST", "/messages", () => new Promise(() => {}));
    g.client.send("ann", "unsent");
    g.client.updatePrefs({ showOffline: false });
    g.client.markRead("ann");
    await g.clock.advance(0);
    expect(cache.writes.length).toBeGreaterThan(0);
    const requests = g.transport.requests.length;

    await followG(signedOut);
    expect(g.client.getSnapshot()).toEqual(initialState);
    expect(cache.cleared).toBe(1);
    expect(closeAll).toHaveBeenCalledTimes(1);
    await g.clock.advance(200_000);
    expect(g.transport.requests.slice(requests).map((r) => `${r.method} ${r.path}`)).toEqual([]);

    g.service.profile = profileOf("other");
    g.service.contacts = [];
    g.service.summaries = [];
    g.transport.on("POST", "/messages", () => ok({ message: g.service.store("x", "ann", { kind: "text", body: "x" }) }));
    await followG(signedIn);
    await g.clock.advance(0);
    expect(g.client.getSnapshot()).toMatchObject({ conn: "online", contacts: [], conversations: {}, profile: { handle: "other" } });
    expect(g.transport.sent("POST", "/messages")).toHaveLength(1);
  });

  it("a sign-in told after a sign-in with no sign-out between starts a new session", async () => {
    const { f, follow, closeAll } = setup();
    f.service.contacts = [contactOf("ann")];
    await follow(signedIn);
    expect(f.client.getSnapshot().contacts).toHaveLength(1);
    f.service.profile = profileOf("other");
    f.service.contacts = [];
    const me = f.transport.once("GET", "/me");
    const next = follow(signedIn);
    expect(closeAll).toHaveBeenCalledTimes(1);
    expect(f.client.getSnapshot().contacts).toEqual([]);
    await f.clock.advance(0);
    me.resolve(ok({ profile: f.service.profile, signedIn: true }));
    await next;
    expect(f.client.getSnapshot()).toMatchObject({ conn: "online", profile: { handle: "other" }, contacts: [] });
  });
});
