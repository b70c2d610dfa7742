import { describe, expect, it } from "vitest";
import { autoSignInAllowed, autoSignInKey, hasAutoSignIn, setAutoSignIn, signInOptions, signOutMessenger, type FlagStorage } from "./autoSignIn";
import { contactOf, makeFixture, profileOf } from "./clientFixture";
import { ok, status } from "./testkit";

async function online(f: ReturnType<typeof makeFixture>) {
  f.client.connect();
  await f.client.signIn();
}

const patches = (f: ReturnType<typeof makeFixture>) => f.transport.sent("PATCH", "/profile").map((r) => r.body);

describe("preferences", () => {
  it("three changes within 500 ms show at once and go out as one PATCH; a nested record is replaced whole", async () => {
    const f = makeFixture();
    f.service.profile = profileOf("me", { prefs: { sounds: { message: true, door: true, buzz: true }, timestamps: false } });
    await online(f);
    f.client.updatePrefs({ showOffline: false });
    await f.clock.advance(200);
    f.client.updatePrefs({ sounds: { message: false, door: true, buzz: true } });
    await f.clock.advance(200);
    f.client.updatePrefs({ showOffline: true, collapsed: ["Work"] });
    expect(f.client.getSnapshot().profile!.prefs).toEqual({
      sounds: { message: false, door: true, buzz: true },
      timestamps: false,
      showOffline: true,
      collapsed: ["Work"],
    });
    await f.clock.advance(499);
    expect(patches(f)).toEqual([]);
    await f.clock.advance(1);
    expect(patches(f)).toEqual([{ prefs: { showOffline: true, sounds: { message: false, door: true, buzz: true }, collapsed: ["Work"] } }]);
    await f.clock.advance(5000);
    expect(patches(f)).toHaveLength(1);
  });

  it("before the profile is known nothing changes and nothing is sent", async () => {
    const f = makeFixture();
    f.client.updatePrefs({ showOffline: false });
    await f.clock.advance(1000);
    expect(f.client.getSnapshot().profile).toBeNull();
    expect(patches(f)).toEqual([]);
  });

  it("a change made just before the page goes is sent when it hides, once", async () => {
    const page = new EventTarget();
    const f = makeFixture({ window: page });
    await online(f);
    f.client.updatePrefs({ timestamps: true });
    await f.clock.advance(100);
    page.dispatchEvent(new Event("pagehide"));
    expect(patches(f)).toEqual([{ prefs: { timestamps: true } }]);
    await f.clock.advance(1000);
    page.dispatchEvent(new Event("pagehide"));
    expect(patches(f)).toHaveLength(1);
  });

  it("a refused save returns the refused fields to their stored values and reports the service's message", async () => {
    const f = makeFixture();
    f.service.profile = profileOf("me", { prefs: { timestamps: true } });
    await online(f);
    f.transport.on("PATCH", "/profile", () => ({ status: 400, data: { error: { message: "Preferences are too large" } } }));
    const heard: string[] = [];
    f.client.onPrefsRefused((message) => heard.push(message));
    f.client.updatePrefs({ formatting: false });
    f.client.updatePrefs({ timestamps: false });
    expect(f.client.getSnapshot().profile!.prefs).toEqual({ timestamps: false, formatting: false });
    await f.clock.advance(500);
    expect(f.client.getSnapshot().profile!.prefs).toEqual({ timestamps: true });
    expect(heard).toEqual(["Preferences are too large"]);
  });

  it("a field changed again while a refused save was on its way keeps the newer value", async () => {
    const f = makeFixture();
    await online(f);
    let answer: (value: { status: number; data: unknown }) => void = () => {};
    f.transport.on("PATCH", "/profile", () => new Promise((resolve) => (answer = resolve)));
    f.client.updatePrefs({ showOffline: false });
    await f.clock.advance(500);
    f.client.updatePrefs({ showOffline: true });
    answer({ status: 500, data: null });
    await f.clock.advance(0);
    expect(f.client.getSnapshot().profile!.prefs).toEqual({ showOffline: true });
  });
});

describe("profile", () => {
  it("setStatus sends the status with the defaults and clears invisible; the answer becomes the profile", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("PATCH", "/profile", () => ok({ profile: profileOf("me", { status: "busy", busy: true }) }));
    await f.client.setStatus("busy", undefined, true);
    expect(patches(f)).toEqual([{ status: "busy", statusText: "", busy: true, invisible: false }]);
    expect(f.client.getSnapshot().profile).toMatchObject({ status: "busy", busy: true });
  });

  it("the idle flag is reported on a change while online and goes with every sign-in", async () => {
    const f = makeFixture();
    f.client.setIdle(true);
    expect(f.transport.sent("POST", "/presence")).toEqual([]);
    await online(f);
    f.client.setIdle(true);
    f.client.setIdle(false);
    f.client.setIdle(false);
    await f.clock.advance(0);
    expect(f.transport.sent("POST", "/presence").map((r) => r.body)).toEqual([
      { action: "signin", idle: true },
      { action: "idle", idle: false },
    ]);
  });

  it("claim sets the profile and leaves unclaimed for signed-out", async () => {
    const f = makeFixture();
    f.transport.on("GET", "/me", () => ok({ profile: null, signedIn: false }));
    await f.client.start();
    f.transport.on("POST", "/profile", () => ok({ profile: profileOf("newbie") }));
    await f.client.claim("newbie", "New");
    expect(f.client.getSnapshot()).toMatchObject({ conn: "signed-out", error: null, profile: { handle: "newbie" } });
  });
});

describe("contacts", () => {
  it("respond: an accepted request applies the answered contact; a decline removes the contact without one", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann", { state: "pending_in" }), contactOf("bob", { state: "pending_in" })];
    await online(f);
    f.transport.on("POST", "/contacts/respond", (r) =>
      (r.body as { accept: boolean }).accept ? ok({ contact: contactOf("ann", { group: "Work" }) }) : ok({ contact: null }),
    );
    await f.client.respond({ handle: "ann", accept: true, group: "Work", ignore: false });
    await f.client.respond({ handle: "Bob", accept: false, ignore: false });
    expect(f.client.getSnapshot().contacts.map((c) => [c.handle, c.state, c.group])).toEqual([["ann", "accepted", "Work"]]);
  });

  it("moveContact puts the answered contact at the end; removeContact and ignore remove it locally", async () => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann"), contactOf("bob"), contactOf("cat")];
    await online(f);
    f.transport
      .on("PATCH", "/contacts/", () => ok({ contact: contactOf("ann", { group: "Family" }) }))
      .on("DELETE", "/contacts/", () => ({ status: 204, data: null }))
      .on("POST", "/ignore", () => ({ status: 204, data: null }));
    await f.client.moveContact("ann", "Family");
    expect(f.client.getSnapshot().contacts.map((c) => `${c.handle}:${c.group}`)).toEqual(["bob:Friends", "cat:Friends", "ann:Family"]);
    await f.client.removeContact("BOB");
    await f.client.ignore("cat", true);
    expect(f.client.getSnapshot().contacts.map((c) => c.handle)).toEqual(["ann"]);
    await f.client.ignore("ann", false);
    expect(f.client.getSnapshot().contacts.map((c) => c.handle)).toEqual(["ann"]);
  });

  it.each<[string, (f: ReturnType<typeof makeFixture>) => Promise<void>, string, string]>([
    ["moveContact", (f) => f.client.moveContact("ann", "Work"), "PATCH", "/contacts/"],
    ["removeContact", (f) => f.client.removeContact("ann"), "DELETE", "/contacts/"],
    ["ignore", (f) => f.client.ignore("ann", true), "POST", "/ignore"],
  ])("a refused %s rejects with the service's message and changes nothing", async (_name, act, method, path) => {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann")];
    await online(f);
    f.transport.on(method, path, () => status(404, "ann isn't on your list."));
    const before = f.client.getSnapshot().contacts;
    await expect(act(f)).rejects.toMatchObject({ name: "MessengerApiError", message: "ann isn't on your list.", status: 404 });
    expect(f.client.getSnapshot().contacts).toBe(before);
  });

  it("addContact applies the new pending contact", async () => {
    const f = makeFixture();
    await online(f);
    f.transport.on("POST", "/contacts", () => ok({ contact: contactOf("dan", { state: "pending_out" }) }));
    await f.client.addContact("dan", "Friends", "hi");
    expect(f.client.contact("Dan")).toMatchObject({ state: "pending_out" });
  });
});

class MemoryStorage implements FlagStorage {
  values = new Map<string, string>();
  getItem(key: string) {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.values.set(key, value);
  }
  removeItem(key: string) {
    this.values.delete(key);
  }
}

const failing: FlagStorage = {
  getItem: () => {
    throw new Error("denied");
  },
  setItem: () => {
    throw new Error("denied");
  },
  removeItem: () => {
    throw new Error("denied");
  },
};

describe("automatic sign-in flag", () => {
  it.each<[string, string | undefined, number | null, boolean, string | undefined]>([
    ["no flag", undefined, null, false, undefined],
    ["written while never signed out", "1", null, true, "1"],
    ["written for this sign-out", "1:1700", 1700, true, "1:1700"],
    ["written before a sign-out elsewhere", "1", 1700, false, undefined],
    ["written for an older sign-out", "1:1700", 1800, false, undefined],
    ["something else", "yes", null, false, undefined],
  ])("%s", (_name, stored, signedOutAt, allowed, after) => {
    const storage = new MemoryStorage();
    if (stored !== undefined) storage.setItem(autoSignInKey, stored);
    expect(autoSignInAllowed(signedOutAt, storage)).toBe(allowed);
    expect(storage.getItem(autoSignInKey) ?? undefined).toBe(after);
    expect(hasAutoSignIn(storage)).toBe(after !== undefined);
  });

  it("is written for the sign-out time, removed when off, and removed by the menu's sign-out", async () => {
    const storage = new MemoryStorage();
    setAutoSignIn(true, null, storage);
    expect(storage.getItem(autoSignInKey)).toBe("1");
    setAutoSignIn(true, 1_700_000_000_123, storage);
    expect(storage.getItem(autoSignInKey)).toBe("1:1700000000123");
    setAutoSignIn(false, null, storage);
    expect(hasAutoSignIn(storage)).toBe(false);

    const f = makeFixture();
    await online(f);
    setAutoSignIn(true, null, storage);
    await signOutMessenger(f.client, storage);
    expect(hasAutoSignIn(storage)).toBe(false);
    expect(f.client.getSnapshot().conn).toBe("signed-out");
  });

  it("a storage that fails reads as no flag and throws nowhere", () => {
    expect(() => setAutoSignIn(true, null, failing)).not.toThrow();
    expect(hasAutoSignIn(failing)).toBe(false);
    expect(autoSignInAllowed(null, failing)).toBe(false);
    expect(hasAutoSignIn(null)).toBe(false);
  });

  it.each<[string, Parameters<typeof signInOptions>[0], Parameters<typeof signInOptions>[1], ReturnType<typeof signInOptions>]>([
    ["untouched boxes pass the profile's values", profileOf("me", { autoSignIn: false, invisible: true }), {}, { autoSignIn: false, invisible: true }],
    ["untouched boxes of a ticked profile keep the flag", profileOf("me", { autoSignIn: true }), {}, { autoSignIn: true, invisible: false }],
    ["without a profile the boxes show automatic on, invisible off", null, {}, { autoSignIn: true, invisible: false }],
    ["a touched box passes the choice", profileOf("me", { autoSignIn: true, invisible: true }), { autoSignIn: false, invisible: false }, { autoSignIn: false, invisible: false }],
  ])("sign-in options: %s", (_name, profile, choices, options) => {
    expect(signInOptions(profile, choices)).toEqual(options);
  });
});
