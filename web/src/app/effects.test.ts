import { afterEach, describe, expect, it, vi } from "vitest";
import { contactOf, messageOf, profileOf } from "../core/clientFixture";
import type { Effect } from "../core/state";
import { flashTitle, handleEffect, playedSoundsKept, playSoundOnce, setPageTitle, storedPlayedSounds, timeSlot, type EffectContext, type SoundDeps } from "./effects";

function context(calls: string[], prefs = { sounds: { message: true, door: true, buzz: true } }, invisible = false): EffectContext {
  return {
    profile: profileOf("me", { prefs, invisible }),
    contact: (h) => (h === "ann" ? contactOf("ann", { displayName: "Ann" }) : undefined),
    chats: {
      open: (peer, o) => void calls.push(`open ${peer} ${JSON.stringify(o)}`),
      buzz: (peer) => void calls.push(`buzz ${peer}`),
      closeAll: () => void calls.push("closeAll"),
    },
    notifier: { notify: (n) => void calls.push(`notify ${n.id} ${n.title}: ${n.body}`) },
    now: () => 0x1_0000_5000,
    playSoundOnce: (key, sound, repeats) => void calls.push(`sound ${key} ${sound}${repeats ? " (repeats)" : ""}`),
    flashTitle: (text) => void calls.push(`flash ${text}`),
    showToast: (t) => void calls.push(`toast ${t.id} ${t.title} ${t.body}`),
  };
}

describe("handleEffect", () => {
  const contact = contactOf("ann", { displayName: "" });
  it.each<[string, Effect, string[]]>([
    ["a message", { type: "message", peer: "ann", line: messageOf("m1", 1, "ann", { body: "hi  there" }) }, [
      'open ann {"focus":false,"minimized":true}', "sound m:m1 ding", "flash Ann says: hi there", "notify m1 Ann: hi there",
    ]],
    ["a BUZZ", { type: "buzz", peer: "ann", line: messageOf("b1", 1, "ann", { kind: "buzz" }) }, [
      "buzz ann", "sound b:b1 buzz", "flash Ann: BUZZ!!!", "notify b1 Ann: BUZZ!!!",
    ]],
    ["a BUZZ from an alias conversation", { type: "buzz", peer: "bob@work", line: messageOf("b2", 1, "bob@work", { kind: "buzz" }) }, [
      "buzz bob@work", "flash bob@work: BUZZ!!!", "notify b2 bob@work: BUZZ!!!",
    ]],
    ["a contact signing in", { type: "contact-online", contact }, [`sound on:ann:${timeSlot(0x1_0000_5000, 12)} door-open`, "toast on:ann ann has signed in."]],
    ["a contact signing out", { type: "contact-offline", contact }, ["sound off:ann:5 door-close"]],
    ["a request", { type: "request", contact }, ["sound r:ann ding (repeats)"]],
    ["no offline messages", { type: "offline-messages", count: 0, peers: [] }, []],
    ["offline messages", { type: "offline-messages", count: 2, peers: ["ann"] }, [
      "toast offline You have 2 offline messages They arrived while you were signed out.", "sound off-msgs:1 ding",
    ]],
    ["one offline message", { type: "offline-messages", count: 1, peers: ["ann"] }, [
      "toast offline You have 1 offline message They arrived while you were signed out.", "sound off-msgs:1 ding",
    ]],
    ["an accepted request", { type: "accepted", contact }, ["toast acc:ann ann added you to their Messenger List."]],
  ])("%s", (_, effect, calls) => {
    const seen: string[] = [];
    handleEffect(effect, context(seen));
    expect(seen).toEqual(calls);
  });

  it("plays no BUZZ while the user is invisible, and no sound the preferences turned off", () => {
    const seen: string[] = [];
    handleEffect({ type: "buzz", peer: "ann", line: messageOf("b1", 1, "ann", { kind: "buzz" }) }, context(seen, undefined, true));
    handleEffect({ type: "message", peer: "ann", line: messageOf("m1", 1, "ann") }, context(seen, { sounds: { message: false, door: false, buzz: false } }));
    expect(seen.filter((c) => c.startsWith("sound"))).toEqual([]);
    expect(seen.filter((c) => c.startsWith("notify"))).toHaveLength(2);
  });

  it("keys presence sounds by 4096 ms slots of the low 32 bits", () => {
    expect(timeSlot(4095, 12)).toBe(0);
    expect(timeSlot(4096, 12)).toBe(1);
    expect(timeSlot(2 ** 31, 12)).toBe(-(2 ** 19));
  });
});

describe("playSoundOnce", () => {
  function deps(hidden: boolean, held: Set<string>, played: string[], canPlay = true): SoundDeps {
    return {
      hidden: () => hidden,
      canPlay: () => canPlay,
      play: (s) => void played.push(s),
      wait: () => Promise.resolve(),
      locks: {
        request: (async (name: string, _o: unknown, cb: (lock: unknown) => Promise<void>) => {
          if (held.has(name)) return cb(null);
          held.add(name);
          await cb({ name });
        }) as never,
      },
    };
  }

  it("plays in the window that takes the lock only", async () => {
    const held = new Set<string>();
    const played: string[] = [];
    // Each window with a log of its own: the lock alone keeps the second window silent.
    const ownLog = () => {
      const items = new Map<string, string>();
      return storedPlayedSounds({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) });
    };
    const windows = [{ ...deps(false, held, played), played: ownLog() }, { ...deps(true, held, played), played: ownLog() }];
    await Promise.all(windows.map((w) => playSoundOnce("m:1", "ding", w)));
    expect(played).toEqual(["ding"]);
    expect(held).toEqual(new Set(["vm-sound:m:1"]));
    expect(windows.map((w) => w.played.has("m:1"))).toEqual([true, false]);
  });

  it("plays nothing in a window that takes the lock only after the sound was played and the lock let go", async () => {
    const items = new Map<string, string>();
    const storage = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
    const played: string[] = [];
    const page = (): SoundDeps => ({ ...deps(false, new Set(), played), played: storedPlayedSounds(storage) });
    await playSoundOnce("b:1", "buzz", page());
    await playSoundOnce("b:1", "buzz", page());
    await playSoundOnce("b:2", "buzz", page());
    expect(played).toEqual(["buzz", "buzz"]);
    for (let i = 0; i < playedSoundsKept; i++) storedPlayedSounds(storage).add(`m:${i}`);
    expect([storedPlayedSounds(storage).has("b:2"), storedPlayedSounds(storage).has(`m:${playedSoundsKept - 1}`)]).toEqual([false, true]);
    items.set("vorn:messenger:played-sounds", "not json");
    await playSoundOnce("m:0", "ding", page());
    expect(played).toEqual(["buzz", "buzz", "ding"]);
  });

  it("a request's sound plays again for a person who asked before, in this run or an earlier one", async () => {
    const items = new Map<string, string>([["vorn:messenger:played-sounds", JSON.stringify(["r:ann"])]]);
    const storage = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
    const played: string[] = [];
    const page = (): SoundDeps => ({ ...deps(false, new Set(), played), played: storedPlayedSounds(storage) });
    await playSoundOnce("r:ann", "ding", page(), true);
    await playSoundOnce("r:ann", "ding", page(), true);
    expect(played).toEqual(["ding", "ding"]);
  });

  it("leaves the lock to a window that can be heard when its own audio does not run", async () => {
    const held = new Set<string>();
    const played: string[] = [];
    const silent = deps(false, held, [], false);
    await playSoundOnce("b:1", "buzz", silent);
    expect(held).toEqual(new Set());
    await playSoundOnce("b:1", "buzz", deps(true, held, played));
    expect(played).toEqual(["buzz"]);
  });

  it("without locks, plays only while visible and heard", async () => {
    const played: string[] = [];
    const page = (hidden: boolean, canPlay = true): SoundDeps => ({ hidden: () => hidden, canPlay: () => canPlay, play: (s) => void played.push(s), wait: async () => {} });
    await playSoundOnce("m:1", "ding", page(true));
    await playSoundOnce("m:2", "buzz", page(false));
    await playSoundOnce("m:3", "ding", page(false, false));
    expect(played).toEqual(["buzz"]);
  });
});

describe("flashTitle", () => {
  afterEach(() => vi.useRealTimers());

  it("counts what arrived while hidden, alternates every 1200 ms and puts the title back when visible", () => {
    vi.useFakeTimers();
    const listeners: (() => void)[] = [];
    const doc = { title: "Ann - Instant Message", visibilityState: "hidden", addEventListener: (_: string, l: () => void) => void listeners.push(l) };
    const deps = { doc: doc as never, setInterval: (fn: () => void, ms: number) => setInterval(fn, ms), clearInterval: (t: unknown) => clearInterval(t as never) };
    flashTitle("Ann says: one", deps);
    flashTitle("Ann says: two", deps);
    flashTitle(`Ann says: ${"x".repeat(100)}`, deps);
    expect(doc.title).toBe(`(3) Ann says: ${"x".repeat(100)}`.slice(0, 80));
    vi.advanceTimersByTime(1200);
    expect(doc.title).toBe("Ann - Instant Message");
    setPageTitle("Annie - Instant Message", doc);
    vi.advanceTimersByTime(2400);
    expect(doc.title).toBe("Annie - Instant Message");
    doc.visibilityState = "visible";
    listeners.forEach((l) => l());
    expect(doc.title).toBe("Annie - Instant Message");
    vi.advanceTimersByTime(5000);
    expect(doc.title).toBe("Annie - Instant Message");
    flashTitle("ignored while visible", deps);
    expect(doc.title).toBe("Annie - Instant Message");
  });
});
