// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { busNetwork, fakeOpener, otherRingId, ringId, signalFeed } from "../app/calls/callsFixture";
import { postChats } from "../app/bus";
import { fakeMediaQueries, recordingPlatform, stubMenuLayout, TestPage } from "../app/testPage";
import { useWindowManager } from "../app/windowManager";
import { contactOf, makeFixture, profileOf } from "../core/clientFixture";
import type { Profile } from "../core/records";
import { FakeClock, settle } from "../core/testkit";
import { BuddyList } from "./BuddyList";
import { startBuddyListCalls } from "./calls";

const online = { online: true, status: "available", text: "", busy: false, idleSince: null, calls: true } as const;

/** The buddy list's calls over a signed-in client, with the tone, the windows and the service recorded. */
async function buddyList({ prefs, profile = true, open = [] }: { prefs?: Profile["prefs"]; profile?: boolean; open?: string[] } = {}) {
  const f = makeFixture({ leader: true });
  f.service.profile = profileOf("me", { prefs: prefs ?? {} });
  f.service.contacts = [contactOf("ann", { displayName: "Ann Lee", presence: online })];
  if (profile) {
    f.client.connect();
    await f.client.start();
  }
  const clock = new FakeClock();
  const feed = signalFeed();
  const network = busNetwork();
  const { opener, shown, labels } = fakeOpener(open);
  const tone: string[] = [];
  const notes: unknown[] = [];
  const ringing: string[] = [];
  const requests: unknown[] = [];
  const calls = startBuddyListCalls({
    client: f.client,
    opener,
    bus: network.window("buddy-list"),
    api: { call: async (request) => void requests.push(request), calls: async () => ({ calls: [] }) },
    subscribe: feed.subscribe,
    notifier: { notify: (note) => void notes.push(note) },
    chats: { openRinging: (peer, ring) => void ringing.push(`${peer} ${ring.callId}`) },
    search: "?theme=dark",
    tone: {
      unlock: () => void tone.push("unlock"),
      loop: () => {
        tone.push("loop");
        return () => void tone.push("stop");
      },
    },
    clock,
  });
  return { f, calls, feed, network, shown, labels, tone, notes, ringing, requests, clock };
}

afterEach(cleanup);

describe("the buddy list's calls", () => {
  it("announce a ring with the contact's name, loop the tone until the ring is answered elsewhere and open the call window", async () => {
    const b = await buddyList();
    b.feed.send({ ev: "ring", peer: "ann", video: true });
    await settle();
    expect(b.ringing).toEqual([`ann ${ringId}`]);
    expect(b.notes).toEqual([{ id: `call:${ringId}`, title: "Ann Lee", body: "wants to show you their webcam" }]);
    expect(b.tone).toEqual(["unlock", "loop"]);

    // A conversation window answers the ring over the bus.
    postChats(b.network.window("chat-ann"), { t: "call", peer: "ann", video: false, callId: ringId });
    await settle();
    expect(b.tone).toEqual(["unlock", "loop", "stop"]);
    expect(b.shown.map((s) => [s.label, s.address, s.options.title])).toEqual([["call", `call.html?peer=ann&video=0&callId=${ringId}&theme=dark`, "Ann Lee - Call"]]);
  });

  it.each<[string, { prefs?: Profile["prefs"]; profile?: boolean }, { notes: number; tone: string[] }]>([
    ["both preferences unset", { prefs: {} }, { notes: 1, tone: ["unlock", "loop"] }],
    ["no profile yet", { profile: false }, { notes: 1, tone: ["unlock", "loop"] }],
    ["call notifications off", { prefs: { callNotify: false } }, { notes: 0, tone: ["unlock", "loop"] }],
    ["the ring tone off", { prefs: { callRing: false } }, { notes: 1, tone: [] }],
  ])("follow the preferences with %s", async (_name, setup, expected) => {
    const b = await buddyList(setup);
    b.feed.send({ ev: "ring", peer: "ann" });
    await settle();
    expect(b.notes).toHaveLength(expected.notes);
    expect(b.tone).toEqual(expected.tone);
  });

  it("start the ring tone turned on during a ring at the next change of the rings, and stop it with the last ring", async () => {
    const b = await buddyList({ prefs: { callRing: false } });
    b.feed.send({ ev: "ring", peer: "ann" });
    await settle();
    await b.f.client.updatePrefs({ callRing: true });
    expect(b.tone).toEqual([]);
    b.feed.send({ ev: "ring", peer: "bob", callId: otherRingId });
    await settle();
    expect(b.tone).toEqual(["unlock", "loop"]);
    b.feed.send({ ev: "cancelled", callId: ringId });
    expect(b.tone).toEqual(["unlock", "loop"]);
    b.feed.send({ ev: "timeout", callId: otherRingId, peer: "bob" });
    expect(b.tone).toEqual(["unlock", "loop", "stop"]);
  });

  it("decline a ring as busy while the call window is open: no window, no notification, and the tone stops at once", async () => {
    const b = await buddyList({ open: ["call"] });
    b.feed.send({ ev: "ring", peer: "ann" });
    await settle();
    expect(b.requests).toEqual([{ op: "decline", callId: ringId, busy: true }]);
    expect(b.ringing).toEqual([]);
    expect(b.notes).toEqual([]);
    expect(b.tone).toEqual(["unlock", "loop", "stop"]);
    expect(b.calls.manager.rings.any()).toBe(false);
  });

  it("stop following the service when stopped", async () => {
    const b = await buddyList();
    b.calls.stop();
    expect(b.feed.count()).toBe(0);
  });
});

describe("the row menu's calls", { timeout: 20000 }, () => {
  beforeEach(() => {
    stubMenuLayout();
    fakeMediaQueries();
    useWindowManager.getState().closeAll();
  });

  it.each([
    ["Call", "call.html?peer=ann&video=0&theme=dark"],
    ["Webcam Call", "call.html?peer=ann&video=1&theme=dark"],
  ])("%s opens the call window through the call manager", async (item, address) => {
    const b = await buddyList();
    const { platform } = recordingPlatform({ calls: b.calls.manager });
    render(
      <TestPage client={b.f.client} platform={platform}>
        <BuddyList />
      </TestPage>,
    );
    fireEvent.contextMenu(document.getElementById("vm-row-ann")!, { clientX: 20, clientY: 30 });
    await act(settle);
    fireEvent.click(screen.getByRole("menuitem", { name: item }));
    await act(settle);
    expect(b.shown.map((s) => [s.label, s.address])).toEqual([["call", address]]);
  });
});
