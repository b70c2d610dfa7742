import { describe, expect, it, vi } from "vitest";
import { FakeClock, settle } from "../../core/testkit";
import { readCallAddress } from "../labels";
import { createCallBridge } from "./bridge";
import { busNetwork, fakeOpener, otherRingId, ringId, signalFeed } from "./callsFixture";
import { callWindowCheckMs, createCallManager, followRingTone, ringCheckMs, type CallManagerOptions } from "./manager";
import { RingTracker } from "./rings";

/** A ring of the service's answer to GET /calls. */
const current = (callId: string, peer: string, more: Record<string, unknown> = {}) => ({ callId, peer, video: false, role: "callee", state: "ringing", ...more });

function buddyList(options: { open?: string[]; notifyCalls?: () => boolean; search?: string } = {}) {
  const clock = new FakeClock();
  const feed = signalFeed();
  const network = busNetwork();
  const { opener, shown, labels } = fakeOpener(options.open);
  const requests: unknown[] = [];
  // What the service rings now, as GET /calls answers it.
  const service = { calls: [] as unknown[] };
  const api = {
    call: vi.fn(async (request: unknown) => void requests.push(request)),
    calls: vi.fn(async () => ({ calls: [...service.calls] })),
  };
  const openRinging = vi.fn();
  const notes: unknown[] = [];
  const managerOptions: CallManagerOptions = {
    opener,
    bus: network.window("buddy-list"),
    api,
    subscribe: feed.subscribe,
    chats: { openRinging },
    notifier: { notify: (note) => void notes.push(note) },
    name: (peer) => (peer === "ann" ? "Ann Lee" : peer),
    notifyCalls: options.notifyCalls,
    search: options.search ?? "?theme=dark",
    clock,
  };
  const manager = createCallManager(managerOptions);
  const closeCallWindow = () => labels.delete("call");
  return { clock, feed, network, shown, labels, requests, openRinging, notes, manager, api, service, closeCallWindow };
}

describe("the call manager", () => {
  it("opens the caller's conversation unfocused with the ring and announces it", async () => {
    const { feed, openRinging, notes, manager, requests } = buddyList();
    feed.send({ ev: "ring", video: true });
    await settle();
    const ring = manager.rings.get("ann");
    expect(openRinging).toHaveBeenCalledWith("ann", ring);
    expect(notes).toEqual([{ id: `call:${ringId}`, title: "Ann Lee", body: "wants to show you their webcam" }]);
    feed.send({ ev: "ring", callId: otherRingId, peer: "bob" });
    await settle();
    expect(notes[1]).toEqual({ id: `call:${otherRingId}`, title: "bob", body: "is calling you" });
    expect(requests).toEqual([]);
  });

  it("does not notify when the user turned call notifications off", async () => {
    const { feed, openRinging, notes } = buddyList({ notifyCalls: () => false });
    feed.send({ ev: "ring" });
    await settle();
    expect(openRinging).toHaveBeenCalledOnce();
    expect(notes).toEqual([]);
  });

  it("declines a ring as busy while a call window exists, without a window or a notification", async () => {
    const { feed, openRinging, notes, manager, requests } = buddyList({ open: ["call"] });
    let changes = 0;
    manager.rings.subscribe(() => changes++);
    feed.send({ ev: "ring" });
    await settle();
    expect(requests).toEqual([{ op: "decline", callId: ringId, busy: true }]);
    expect(manager.rings.any()).toBe(false);
    expect(changes).toBe(2);
    expect(openRinging).not.toHaveBeenCalled();
    expect(notes).toEqual([]);
  });

  it("opens the one call window for a call placed, focused and titled, with the buddy list's theme", async () => {
    const { manager, shown } = buddyList();
    manager.start("ann", true);
    await settle();
    expect(shown).toEqual([
      {
        label: "call",
        address: "call.html?peer=ann&video=1&theme=dark",
        options: { focus: true, title: "Ann Lee - Call", size: { width: 320, height: 240 } },
      },
    ]);
  });

  it("answers a ring with the answerer's choice of camera, dismissing the ring, and declines one", async () => {
    const { feed, manager, shown, requests, closeCallWindow } = buddyList({ search: "" });
    feed.send({ ev: "ring", video: true });
    await settle();
    manager.answer(manager.rings.get("ann")!, false);
    await settle();
    expect(manager.rings.any()).toBe(false);
    expect(shown[0]?.address).toBe(`call.html?peer=ann&video=0&callId=${ringId}`);
    closeCallWindow();

    feed.send({ ev: "ring", callId: otherRingId, peer: "bob" });
    await settle();
    manager.decline(manager.rings.get("bob")!);
    expect(manager.rings.any()).toBe(false);
    expect(requests).toEqual([{ op: "decline", callId: otherRingId }]);
  });

  it("keeps a peer's text inside its own parameter of the call window's address", async () => {
    const { manager, shown } = buddyList({ search: "" });
    const peer = `x&callId=${ringId}&video=1`;
    manager.start(peer, false);
    await settle();
    const address = readCallAddress(shown[0]!.address.slice("call.html".length));
    expect(address).toEqual({ peer, video: false, callId: null, theme: null });
  });

  it("dismisses a declined ring even when the decline request fails", async () => {
    const { feed, manager, api } = buddyList();
    api.call.mockRejectedValue(new Error("Can't reach vorn"));
    feed.send({ ev: "ring" });
    await settle();
    manager.decline(manager.rings.get("ann")!);
    await settle();
    expect(api.call).toHaveBeenCalledOnce();
    expect(manager.rings.any()).toBe(false);
  });

  it("acts on a conversation window's answer and decline over the bus, and on nobody else's call", async () => {
    const { feed, network, manager, shown, requests, closeCallWindow } = buddyList({ search: "" });
    const chatAnn = createCallBridge({ bus: network.window("chat-ann"), subscribe: feed.subscribe, clock: new FakeClock() });
    const chatBob = createCallBridge({ bus: network.window("chat-bob"), subscribe: feed.subscribe, clock: new FakeClock() });
    feed.send({ ev: "ring" });
    await settle();
    expect(chatAnn.rings.get("ann")?.callId).toBe(ringId);

    chatBob.start("ann", true); // a conversation calls only its own peer
    await settle();
    expect(shown).toEqual([]);

    chatAnn.answer(chatAnn.rings.get("ann")!, true);
    await settle();
    expect(chatAnn.rings.any()).toBe(false);
    expect(manager.rings.any()).toBe(false);
    expect(shown.map((s) => s.address)).toEqual([`call.html?peer=ann&video=1&callId=${ringId}`]);
    closeCallWindow();

    feed.send({ ev: "ring", callId: otherRingId, peer: "bob" });
    await settle();
    chatBob.decline(chatBob.rings.get("bob")!);
    await settle();
    expect(requests).toEqual([{ op: "decline", callId: otherRingId }]);
    expect(manager.rings.any()).toBe(false);
  });

  it("only brings the open call window forward when a second call is asked for", async () => {
    const { manager, shown } = buddyList({ open: ["call"] });
    manager.start("bob", false);
    await settle();
    expect(shown).toHaveLength(1);
    expect(shown[0]?.options.focus).toBe(true); // the opener surfaces an existing window instead of opening it
  });

  it("learns at its start of a ring the stream never brought: announces it and tells the other windows", async () => {
    const network = busNetwork();
    const chatAnn = createCallBridge({ bus: network.window("chat-ann"), subscribe: signalFeed().subscribe, clock: new FakeClock() });
    const clock = new FakeClock();
    const openRinging = vi.fn();
    const notes: unknown[] = [];
    const manager = createCallManager({
      opener: fakeOpener().opener,
      bus: network.window("buddy-list"),
      api: { call: async () => ({}), calls: async () => ({ calls: [current(ringId, "ann", { video: true }), { callId: "not a uuid", peer: "x" }] }) },
      subscribe: signalFeed().subscribe,
      chats: { openRinging },
      notifier: { notify: (note) => void notes.push(note) },
      name: (peer) => peer,
      search: "",
      clock,
    });
    await settle();
    expect(manager.rings.get("ann")).toMatchObject({ callId: ringId, video: true });
    expect(openRinging).toHaveBeenCalledWith("ann", manager.rings.get("ann"));
    expect(notes).toEqual([{ id: `call:${ringId}`, title: "ann", body: "wants to show you their webcam" }]);
    expect(chatAnn.rings.get("ann")?.callId).toBe(ringId);
  });

  it.each([
    ["after a gap in the stream", async (f: ReturnType<typeof buddyList>) => f.feed.signal({ type: "connected" })],
    ["while a ring is pending, every few seconds", async (f: ReturnType<typeof buddyList>) => f.clock.advance(ringCheckMs)],
  ])("dismisses %s, here and in every window, a ring that no longer rings", async (_, gap) => {
    const f = buddyList();
    const chatAnn = createCallBridge({ bus: f.network.window("chat-ann"), subscribe: signalFeed().subscribe, clock: new FakeClock() });
    f.feed.send({ ev: "ring" });
    f.feed.send({ ev: "ring", callId: otherRingId, peer: "bob" });
    await settle();
    f.service.calls = [current(otherRingId, "bob")];
    chatAnn.rings.onEvent({ t: "call", ev: "ring", callId: ringId, peer: "ann" });
    await gap(f);
    await settle();
    expect(f.manager.rings.get("ann")).toBeNull();
    expect(chatAnn.rings.get("ann")).toBeNull();
    expect(f.manager.rings.get("bob")?.callId).toBe(otherRingId);
    expect(f.openRinging).toHaveBeenCalledTimes(2); // bob's ring was not announced again
  });

  it("keeps a ring that came while the service's answer was on its way, and never brings back one it is done with", async () => {
    const f = buddyList();
    await settle();
    let answer: (value: { calls: unknown[] }) => void = () => {};
    f.api.calls.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const asked = f.manager.check();
    f.feed.send({ ev: "ring" });
    answer({ calls: [] });
    await asked;
    expect(f.manager.rings.get("ann")?.callId).toBe(ringId);

    f.manager.decline(f.manager.rings.get("ann")!);
    f.service.calls = [current(ringId, "ann")]; // the decline is still on its way
    await f.manager.check();
    expect(f.manager.rings.any()).toBe(false);
  });

  it("cancels a ring this computer left when no call window is open, and not one its open call window rings", async () => {
    const f = buddyList();
    f.service.calls = [current(ringId, "bob", { role: "caller" })];
    await f.manager.check();
    expect(f.requests).toEqual([{ op: "cancel", callId: ringId }]);
    f.labels.add("call");
    await f.manager.check();
    expect(f.requests).toHaveLength(1);
  });

  it("answers the peer's pending ring when asked to call that peer", async () => {
    const f = buddyList({ search: "" });
    f.feed.send({ ev: "ring" });
    await settle();
    f.manager.start("Ann", true);
    await settle();
    expect(f.shown.map((s) => s.address)).toEqual([`call.html?peer=ann&video=1&callId=${ringId}`]);
    expect(f.manager.rings.any()).toBe(false);
  });

  it("lets the ring of a peer whose call crossed the open call to them ring, and answering it replaces that call's window", async () => {
    const f = buddyList({ search: "" });
    f.manager.start("ann", false);
    await settle();
    f.feed.send({ ev: "ring" });
    await settle();
    expect(f.requests).toEqual([]);
    expect(f.openRinging).toHaveBeenCalledOnce();
    f.manager.answer(f.manager.rings.get("ann")!, false);
    await settle();
    expect(f.shown.map((s) => s.address)).toEqual(["call.html?peer=ann&video=0", `call.html?peer=ann&video=0&callId=${ringId}`]);
    // A ring of someone else while that call runs is declined as busy.
    f.feed.send({ ev: "ring", callId: otherRingId, peer: "bob" });
    await settle();
    expect(f.requests).toEqual([{ op: "decline", callId: otherRingId, busy: true }]);
  });

  it("tells every window while a call window is open, and a conversation window that comes", async () => {
    const f = buddyList();
    const chatAnn = createCallBridge({ bus: f.network.window("chat-ann"), subscribe: signalFeed().subscribe });
    f.manager.start("ann", false);
    await settle();
    expect([f.manager.inCall.get(), chatAnn.inCall.get()]).toEqual([true, true]);
    const chatBob = createCallBridge({ bus: f.network.window("chat-bob"), subscribe: signalFeed().subscribe });
    f.network.window("chat-bob").post({ t: "here", peer: "bob" });
    expect(chatBob.inCall.get()).toBe(true);
    f.closeCallWindow();
    await f.clock.advance(callWindowCheckMs);
    await settle();
    expect([f.manager.inCall.get(), chatAnn.inCall.get(), chatBob.inCall.get()]).toEqual([false, false, false]);
  });

  it("stops following signals and the bus", () => {
    const { feed, manager } = buddyList();
    expect(feed.count()).toBe(1);
    manager.stop();
    expect(feed.count()).toBe(0);
  });
});

describe("the call bridge", () => {
  it("takes the seed ring first, then follows the service's call events", async () => {
    const clock = new FakeClock();
    const feed = signalFeed();
    const bridge = createCallBridge({ bus: busNetwork().window("chat-ann"), subscribe: feed.subscribe, seed: { callId: ringId, peer: "ann", video: true }, clock });
    expect(bridge.rings.get("ann")).toMatchObject({ callId: ringId, video: true, at: clock.time });
    feed.send({ ev: "cancelled" });
    expect(bridge.rings.any()).toBe(false);
    bridge.stop();
    feed.send({ ev: "ring" });
    expect(bridge.rings.any()).toBe(false);
  });

  it("posts every call action to the buddy list and nothing else", () => {
    const network = busNetwork();
    const posted: unknown[] = [];
    network.window("buddy-list").listen((message, sender) => void posted.push([message, sender.label]));
    const bridge = createCallBridge({ bus: network.window("chat-ann"), subscribe: signalFeed().subscribe, seed: { callId: ringId, peer: "ann", video: false } });
    bridge.start("ann", false);
    bridge.decline(bridge.rings.get("ann")!);
    expect(bridge.rings.any()).toBe(false);
    expect(posted).toEqual([
      [{ t: "call", peer: "ann", video: false }, "chat-ann"],
      [{ t: "call-decline", callId: ringId }, "chat-ann"],
    ]);
  });
});

describe("the ring tone", () => {
  function tone(enabled: { on: boolean }) {
    const rings = new RingTracker(new FakeClock());
    const log: string[] = [];
    const stop = followRingTone(rings, {
      enabled: () => enabled.on,
      unlock: () => void log.push("unlock"),
      loop: () => {
        log.push("loop");
        return () => void log.push("stop");
      },
    });
    return { rings, log, stop };
  }
  const ring = (callId: string, peer: string) => ({ t: "call" as const, ev: "ring" as const, callId, peer });

  it("loops once while any ring is pending and stops with the last one", () => {
    const { rings, log } = tone({ on: true });
    rings.onEvent(ring(ringId, "ann"));
    rings.onEvent(ring(otherRingId, "bob"));
    rings.dismiss(ringId);
    expect(log).toEqual(["unlock", "loop"]);
    rings.dismiss(otherRingId);
    expect(log).toEqual(["unlock", "loop", "stop"]);
  });

  it("follows the preference at the next change of the rings", () => {
    const enabled = { on: false };
    const { rings, log, stop } = tone(enabled);
    rings.onEvent(ring(ringId, "ann"));
    expect(log).toEqual([]);
    enabled.on = true;
    rings.onEvent(ring(otherRingId, "bob"));
    expect(log).toEqual(["unlock", "loop"]);
    stop();
    expect(log).toEqual(["unlock", "loop", "stop"]);
  });
});
