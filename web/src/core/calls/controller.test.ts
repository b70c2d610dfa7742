import { describe, expect, it, vi } from "vitest";
import { MessengerApiError } from "../MessengerApiError";
import { defer, settle } from "../testkit";
import { callHarness, callId, otherCallId, started, type Harness } from "./callHarness";
import { callLimits } from "./constants";
import { cameraUnavailable } from "./controller";
import type { CurrentCall } from "./signalling";
import { description, FakeChannel, FakeTrack, hostCandidate } from "./fakePeer";

const phaseOf = (h: Harness) => h.call.get().phase;

/** A caller whose peer's computer rings. */
async function ringingCaller(video = false): Promise<Harness> {
  const h = await started(callHarness({ role: "caller", video }));
  expect(phaseOf(h).name).toBe("ringing");
  return h;
}

/** A caller whose call connected, with the control channel open. */
async function connectedCaller(video = false): Promise<Harness> {
  const h = await ringingCaller(video);
  h.event("accepted");
  await settle();
  h.peer().completeGathering();
  await settle();
  h.event("answer", { sdp: description([hostCandidate(1)]) });
  await settle();
  h.peer().channels[0]!.open();
  h.peer().changeState("connected");
  expect(phaseOf(h).name).toBe("connected");
  return h;
}

/** A callee whose accept was answered. */
async function connectingCallee(video = false): Promise<Harness> {
  const h = await started(callHarness({ role: "callee", video }));
  expect(phaseOf(h).name).toBe("connecting");
  return h;
}

describe("placing a call", () => {
  it("invites, rings, sends the offer on the accept, applies the answer and connects", async () => {
    const h = await ringingCaller(true);
    expect(h.sent("invite")).toEqual([{ op: "invite", to: "bob", video: true }]);
    const peer = h.peer();
    expect(peer.configuration).toEqual({ iceServers: [], bundlePolicy: "max-bundle" });
    const [audio, video] = peer.transceivers;
    expect([audio!.direction, audio!.sender.track?.kind, video!.direction, video!.sender.track?.kind]).toEqual(["sendrecv", "audio", "sendrecv", "video"]);
    expect(video!.preferences?.map((c) => c.mimeType)).toEqual(["video/VP8", "video/H264"]);
    expect(peer.channels.map((c) => c.label)).toEqual(["ctl"]);
    expect(h.call.get().local?.getTracks().map((t) => t.kind)).toEqual(["audio", "video"]);

    h.event("accepted");
    await settle();
    expect(phaseOf(h)).toEqual({ name: "connecting", acceptedAt: h.clock.now() });
    expect(h.sent("offer")).toEqual([]); // still gathering
    peer.completeGathering();
    await settle();
    expect(h.sent("offer")).toEqual([{ op: "offer", callId, sdp: peer.ownSdp }]);

    const candidates = [hostCandidate(1), "candidate:2 1 udp 1 0.0.0.0 50002 typ host", "candidate:3 1 udp 1 10.0.0.3 80 typ host", hostCandidate(4)];
    h.event("answer", { sdp: description(candidates) });
    await settle();
    expect(peer.remoteDescription).toEqual({ type: "answer", sdp: description() });
    expect(peer.added.map((c) => c.candidate)).toEqual([hostCandidate(1), hostCandidate(4)]);

    h.event("answer", { sdp: description([hostCandidate(9)]) });
    await settle();
    expect(peer.added).toHaveLength(2); // a second answer is ignored

    peer.changeState("connected");
    expect(phaseOf(h).name).toBe("connected");
    await settle();
    expect(video!.sender.written).toEqual([{ encodings: [{ maxBitrate: 300_000, maxFramerate: 15 }] }]);
  });

  it("waits at most 2000 ms for candidates before the offer goes out", async () => {
    const h = await ringingCaller();
    h.event("accepted");
    await h.clock.advance(1999);
    expect(h.sent("offer")).toEqual([]);
    await h.clock.advance(1);
    expect(h.sent("offer")).toHaveLength(1);
  });

  it("hangs up after 65.4 s: the peer is told on the channel and the service gets the report", async () => {
    const h = await connectedCaller(true);
    const channel = h.peer().channels[0]!;
    await h.clock.advance(65_400);
    h.call.hangup();
    expect(channel.sent.at(-1)).toEqual({ t: "hangup" });
    expect(phaseOf(h)).toEqual({ name: "ended", why: "hung-up", seconds: 65 });
    await settle();
    expect(h.sent("end")).toEqual([{ op: "end", callId, outcome: "ended", seconds: 65 }]);
    expect(h.sent("cancel")).toEqual([]);
    expect(h.microphone.stopped && h.cameras.every((c) => c.stopped)).toBe(true);
    expect([h.peer().closed, channel.readyState]).toEqual([true, "closed"]);
    expect(h.clock.pending()).toBe(0);
    expect(h.subscribed()).toBe(false);
    expect(h.call.get()).toMatchObject({ local: null, myVideo: false, theirVideo: false, fps: null });
    h.call.hangup();
    await settle();
    expect(h.sent("end")).toHaveLength(1);
  });

  it("cancels while ringing: no end report, seconds null", async () => {
    const h = await ringingCaller();
    h.call.hangup();
    await settle();
    expect(h.sent("cancel")).toEqual([{ op: "cancel", callId }]);
    expect(h.sent("end")).toEqual([]);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "cancelled", seconds: null });
  });

  it("cancels a call whose invite is answered after the hang-up", async () => {
    const h = callHarness({ role: "caller" });
    const invite = h.hold("invite");
    await started(h);
    h.call.hangup();
    expect(h.sent("cancel")).toEqual([]);
    invite.resolve({ callId });
    await settle();
    expect(h.sent("cancel")).toEqual([{ op: "cancel", callId }]);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "cancelled", seconds: null });
  });

  it.each<[string, () => unknown, string, string | null]>([
    ["a busy peer", () => ({ busy: true }), "busy", null],
    ["an answer without a call id", () => ({}), "unavailable", null],
    ["an answer that is no object", () => undefined, "unavailable", null],
    ["the service's refusal", () => Promise.reject(new MessengerApiError("Bob can't take calls now.", 409, false)), "unavailable", "Bob can't take calls now."],
    ["an unexpected failure", () => Promise.reject(new Error("boom")), "unavailable", null],
  ])("ends on %s", async (_, answer, why, notice) => {
    const h = callHarness({ role: "caller" });
    h.answer("invite", answer);
    await started(h);
    expect(phaseOf(h)).toEqual({ name: "ended", why, seconds: null });
    expect(h.call.get().notice).toBe(notice);
    expect(h.sent("end")).toEqual([]);
    expect(h.microphone.stopped).toBe(true);
  });
});

describe("answering a call", () => {
  it("accepts, answers the offer with at most 16 usable candidates, and sends its own description", async () => {
    const h = await connectingCallee(true);
    expect(h.sent("accept")).toEqual([{ op: "accept", callId }]);
    const peer = h.peer();
    expect(peer.transceivers).toEqual([]);
    const channel = new FakeChannel("ctl");
    peer.remoteChannel(new FakeChannel("other"));
    peer.remoteChannel(channel);
    peer.remoteChannel(new FakeChannel("ctl"));

    const usable = Array.from({ length: 20 }, (_, i) => hostCandidate(i));
    const offer = description(["candidate:99 1 udp 1 230.1.2.3 50000 typ host", "candidate:98 1 udp 1 ff02::1 50000 typ host", ...usable]);
    h.event("offer", { sdp: offer });
    await settle();
    expect(peer.remoteDescription).toEqual({ type: "offer", sdp: description() });
    const [audio, video] = peer.transceivers;
    expect([audio!.direction, video!.direction]).toEqual(["sendrecv", "sendrecv"]);
    expect(audio!.sender.track).toBe(h.microphone);
    expect(video!.sender.track).toBe(h.cameras[0]);
    expect(video!.preferences?.[0]?.mimeType).toBe("video/VP8");
    peer.completeGathering();
    await settle();
    expect(peer.added.map((c) => c.candidate)).toEqual(usable.slice(0, 16));
    expect(peer.added[0]).toMatchObject({ sdpMid: "0", sdpMLineIndex: 0 });
    expect(h.sent("answer")).toEqual([{ op: "answer", callId, sdp: peer.ownSdp }]);

    channel.open();
    expect(channel.sent).toEqual([{ t: "video", on: true }]);
  });

  it("skips a candidate the engine refuses and goes on with the next", async () => {
    const h = await connectingCallee();
    h.peer().refuse = (c) => c.candidate === hostCandidate(1);
    h.peer().instantGathering = true;
    h.event("offer", { sdp: description([hostCandidate(1), hostCandidate(2)]) });
    await settle();
    expect(h.peer().added.map((c) => c.candidate)).toEqual([hostCandidate(2)]);
    expect(h.sent("answer")).toHaveLength(1);
  });

  it("keeps an offer that comes before its accept is answered and answers it once it is", async () => {
    const h = callHarness({ role: "callee" });
    const accept = h.hold("accept");
    await started(h);
    h.peer().instantGathering = true;
    h.event("offer", { sdp: description([hostCandidate(3)]) });
    await settle();
    expect(h.peer().remoteDescription).toBeNull();
    accept.resolve(undefined);
    await settle();
    expect(phaseOf(h).name).toBe("connecting");
    expect(h.peer().remoteDescription?.type).toBe("offer");
    expect(h.sent("answer")).toHaveLength(1);
    expect(h.peer().added.map((c) => c.candidate)).toEqual([hostCandidate(3)]);
  });

  it("drops the kept offer when the accept is refused", async () => {
    const h = callHarness({ role: "callee" });
    const accept = h.hold("accept");
    await started(h);
    h.event("offer", { sdp: description() });
    accept.reject(new MessengerApiError("That call has ended.", 409, false));
    await settle();
    expect(phaseOf(h)).toEqual({ name: "ended", why: "cancelled", seconds: null });
    expect(h.peer().remoteDescription).toBeNull();
    expect(h.sent("answer")).toEqual([]);
  });

  it("ends as failed when the offer can't be applied or has no media sections", async () => {
    const refused = await connectingCallee();
    refused.peer().failRemote = true;
    refused.event("offer", { sdp: description() });
    await settle();
    expect(phaseOf(refused)).toEqual({ name: "ended", why: "failed", seconds: null });
    expect(refused.sent("end")).toEqual([{ op: "end", callId, outcome: "failed", seconds: 0 }]);

    const empty = await connectingCallee();
    empty.peer().transceivers = [];
    empty.peer().setRemoteDescription = async () => {};
    empty.event("offer", { sdp: "v=0\r\ns=-\r\n" });
    await settle();
    expect(phaseOf(empty).name).toBe("ended");
  });

  it("declines when hung up before the accept, and when the devices can't be opened", async () => {
    const early = callHarness({ role: "callee" });
    early.devices.microphone = defer<void>();
    await started(early);
    early.call.hangup();
    (early.devices.microphone as ReturnType<typeof defer<void>>).resolve();
    await settle();
    expect(early.sent("decline")).toEqual([{ op: "decline", callId }]);
    expect(early.sent("accept")).toEqual([]);
    expect(early.peers).toEqual([]);
    expect(early.microphone.stopped).toBe(true);

    const noDevices = callHarness({ role: "callee", video: true });
    noDevices.devices.camera = "empty";
    await started(noDevices);
    expect(noDevices.sent("decline")).toEqual([{ op: "decline", callId }]);
    expect(phaseOf(noDevices)).toEqual({ name: "ended", why: "no-devices", seconds: null });
    expect(noDevices.microphone.stopped).toBe(true);
  });

  it("ends as failed and lets the devices go when the engine refuses the peer connection", async () => {
    const h = callHarness({ role: "caller", video: true });
    h.devices.peer = "fail";
    await started(h);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "failed", seconds: null });
    expect(h.requests).toEqual([]);
    expect([h.microphone.stopped, h.cameras[0]!.stopped]).toEqual([true, true]);
  });

  it("ends with no devices without a request when the caller's microphone is refused", async () => {
    const h = callHarness({ role: "caller" });
    h.devices.microphone = "fail";
    await started(h);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "no-devices", seconds: null });
    expect(h.requests).toEqual([]);
  });
});

describe("the service's events", () => {
  it.each<[string, number, string]>([
    ["19 early events and the accept", 19, "connecting"],
    ["20 early events push the accept out", 20, "ringing"],
  ])("buffers events until the invite is answered: %s", async (_, before, phase) => {
    const h = callHarness({ role: "caller" });
    const invite = h.hold("invite");
    await started(h);
    for (let i = 0; i < before; i++) h.event("ring");
    h.event("accepted");
    invite.resolve({ callId });
    await settle();
    expect(phaseOf(h).name).toBe(phase);
  });

  it.each<[string, Record<string, unknown>]>([
    ["another call's id", { t: "call", callId: otherCallId, peer: "bob", ev: "declined" }],
    ["a peer over 80 characters", { t: "call", callId, peer: "b".repeat(81), ev: "declined" }],
    ["an SDP without v=0", { t: "call", callId, peer: "bob", ev: "answer", sdp: "o=- 1 2\r\n" }],
    ["an answer without an SDP", { t: "call", callId, peer: "bob", ev: "answer" }],
    ["another kind of event", { t: "message", callId, peer: "bob", ev: "declined" }],
  ])("ignores an event with %s", async (_, event) => {
    const h = await ringingCaller();
    h.event("accepted");
    await settle();
    h.signal(event);
    await settle();
    expect(phaseOf(h).name).toBe("connecting");
    expect(h.peer().remoteDescription).toBeNull();
  });

  it.each<[string, "caller" | "callee", string, string]>([
    ["declined", "caller", "declined", "declined"],
    ["busy", "caller", "busy", "busy"],
    ["timeout", "caller", "timeout", "no-answer"],
    ["timeout", "callee", "timeout", "no-answer"],
    ["cancelled", "callee", "cancelled", "cancelled"],
    ["answered-elsewhere", "callee", "answered-elsewhere", "answered-elsewhere"],
    ["ended while connecting", "caller", "ended", "failed"],
    ["ended while connecting", "callee", "ended", "failed"],
  ])("%s ends the %s's call", async (_, role, ev, why) => {
    const h = role === "caller" ? await ringingCaller() : await connectingCallee();
    if (ev === "ended" && role === "caller") {
      h.event("accepted");
      await settle();
    }
    h.event(ev);
    expect(phaseOf(h)).toMatchObject({ name: "ended", why });
  });

  it.each<[string, "caller" | "callee", string]>([
    ["cancelled", "caller", "cancelled"],
    ["answered-elsewhere", "caller", "answered-elsewhere"],
    ["declined", "callee", "declined"],
    ["busy", "callee", "busy"],
    ["accepted", "callee", "accepted"],
    ["ring", "caller", "ring"],
  ])("%s leaves the %s's call alone", async (_, role, ev) => {
    const h = role === "caller" ? await ringingCaller() : await connectingCallee();
    const phase = phaseOf(h);
    h.event(ev);
    await settle();
    expect(phaseOf(h)).toBe(phase);
  });

  it("takes a connected call's end by the peer as a hang-up with the call time", async () => {
    const h = await connectedCaller();
    await h.clock.advance(5000);
    h.event("ended");
    expect(phaseOf(h)).toEqual({ name: "ended", why: "hung-up", seconds: 5 });
  });
});

describe("timers", () => {
  it("gives up on a ring after 35 s", async () => {
    const h = await ringingCaller();
    await h.clock.advance(34_999);
    expect(phaseOf(h).name).toBe("ringing");
    await h.clock.advance(1);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "no-answer", seconds: null });
    expect(h.sent("end")).toEqual([]);
  });

  it.each([
    // Both descriptions went across and nothing connected: the networks are in the way.
    ["after the descriptions went across", true, "failed", "failed"],
    // The caller's description never came: the caller stopped answering.
    ["without the other side's description", false, "lost", "ended"],
  ])("ends a call not connected 19 s after the accept %s, and reports it", async (_, offered, why, outcome) => {
    const h = await connectingCallee();
    if (offered) {
      h.event("offer", { sdp: description([hostCandidate(1)]) });
      await settle();
      h.peer().completeGathering();
      await settle();
      expect(h.sent("answer")).toHaveLength(1);
    }
    await h.clock.advance(18_999);
    expect(phaseOf(h).name).toBe("connecting");
    await h.clock.advance(1);
    expect(phaseOf(h)).toEqual({ name: "ended", why, seconds: null });
    expect(h.sent("end")).toEqual([{ op: "end", callId, outcome, seconds: 0 }]);
  });

  it("lets a dropped connection come back within 10 s, counting from the first connection", async () => {
    const h = await connectedCaller();
    const { connectedAt } = phaseOf(h) as { connectedAt: number };
    await h.clock.advance(20_000);
    h.peer().changeState("disconnected");
    expect(phaseOf(h).name).toBe("reconnecting");
    await h.clock.advance(9000);
    h.peer().changeState("connected");
    await h.clock.advance(5000);
    expect(phaseOf(h)).toMatchObject({ name: "connected", connectedAt });
    h.call.hangup();
    expect(phaseOf(h)).toEqual({ name: "ended", why: "hung-up", seconds: 34 });
  });

  it("gives a second drop after a reconnect its own 10 s", async () => {
    const h = await connectedCaller();
    const { connectedAt } = phaseOf(h) as { connectedAt: number };
    h.peer().changeState("disconnected");
    await h.clock.advance(9000);
    h.peer().changeState("connected");
    await h.clock.advance(500);
    h.peer().changeState("disconnected");
    await h.clock.advance(500);
    expect(phaseOf(h).name).toBe("reconnecting");
    await h.clock.advance(9000);
    expect(phaseOf(h).name).toBe("reconnecting");
    h.peer().changeState("connected");
    expect(phaseOf(h)).toMatchObject({ name: "connected", connectedAt });
    await h.clock.advance(1000);
    h.peer().changeState("disconnected");
    await h.clock.advance(10_000);
    expect(phaseOf(h)).toMatchObject({ name: "ended", why: "lost" });
  });

  it("ends a drop that doesn't come back in 10 s as the peer gone", async () => {
    const dropped = await connectedCaller();
    dropped.peer().changeState("disconnected");
    await dropped.clock.advance(10_000);
    expect(phaseOf(dropped)).toEqual({ name: "ended", why: "lost", seconds: 10 });
    await settle();
    expect(dropped.sent("end")).toEqual([{ op: "end", callId, outcome: "ended", seconds: 10 }]);

  });

  it.each([
    // A connection that worked and then failed lost its other side (a peer whose program ended closes its ports).
    ["after it connected", connectedCaller, "lost"],
    ["before it ever connected", async () => {
      const h = await connectingCallee();
      h.event("offer", { sdp: description([hostCandidate(1)]) });
      await settle();
      return h;
    }, "failed"],
  ])("ends a connection that fails %s as %s", async (_, reach, why) => {
    const h = await reach();
    h.peer().changeState("failed");
    expect(phaseOf(h)).toMatchObject({ name: "ended", why });
  });

  it("publishes the received frame rate every second while it changes, and stops at the end", async () => {
    const h = await connectedCaller();
    const stats = h.peer().stats;
    stats.push({ type: "inbound-rtp", kind: "video", framesPerSecond: 14.7 });
    await h.clock.advance(999);
    expect(h.call.get().fps).toBeNull();
    await h.clock.advance(1);
    expect(h.call.get().fps).toBe(15);
    const published = h.views.length;
    await h.clock.advance(1000);
    expect(h.views).toHaveLength(published);
    stats[0]!.framesPerSecond = 9;
    await h.clock.advance(1000);
    expect(h.call.get().fps).toBe(9);
    h.call.hangup();
    expect(h.clock.pending()).toBe(0);
  });
});

describe("the control channel", () => {
  it("greets with the camera and mute state, and follows the peer's messages", async () => {
    const h = await ringingCaller();
    h.call.setMuted(true);
    expect(h.microphone.enabled).toBe(false);
    const channel = h.peer().channels[0]!;
    channel.open();
    expect(channel.sent).toEqual([{ t: "video", on: false }, { t: "mute", on: true }]);
    h.call.setMuted(false);
    expect(channel.sent.at(-1)).toEqual({ t: "mute", on: false });
    expect(h.microphone.enabled).toBe(true);

    channel.receive('{"t":"mute","on":true}');
    channel.receive('{"t":"video","on":true}');
    expect(h.call.get()).toMatchObject({ theirMuted: true, theirVideo: true });
    const published = h.views.length;
    channel.receive('{"t":"video","on":true}');
    channel.receive(`{"t":"mute","on":false,"x":"${"x".repeat(200)}"}`);
    channel.receive("not json");
    expect(h.views).toHaveLength(published);
    channel.receive('{"t":"hangup"}');
    expect(phaseOf(h)).toMatchObject({ name: "ended", why: "cancelled" });
  });

  it("sends nothing while the channel is not open", async () => {
    const h = await ringingCaller();
    h.call.setMuted(true);
    expect(h.peer().channels[0]!.sent).toEqual([]);
    expect(h.call.get().muted).toBe(true);
  });
});

describe("the camera during a call", () => {
  it("turns on in a voice call: the sender gets the track and its limits, the peer is told", async () => {
    const h = await connectedCaller(false);
    const video = h.peer().transceivers[1]!;
    const channel = h.peer().channels[0]!;
    await h.call.setVideo(true);
    expect(video.sender.track).toBe(h.cameras[0]);
    expect(video.sender.written.at(-1)).toEqual({ encodings: [{ maxBitrate: 300_000, maxFramerate: 15 }] });
    expect(h.call.get()).toMatchObject({ myVideo: true, notice: null });
    expect(h.call.get().local?.getTracks().map((t) => t.kind)).toEqual(["audio", "video"]);
    expect(channel.sent.at(-1)).toEqual({ t: "video", on: true });

    await h.call.setVideo(false);
    expect(video.sender.track).toBeNull();
    expect(h.cameras[0]!.stopped).toBe(true);
    expect(h.call.get().local?.getTracks().map((t) => t.kind)).toEqual(["audio"]);
    expect(channel.sent.at(-1)).toEqual({ t: "video", on: false });
  });

  it("shows a notice and changes nothing else when the camera can't be opened", async () => {
    const h = await connectedCaller(false);
    h.devices.camera = "fail";
    const sent = h.peer().channels[0]!.sent.length;
    await h.call.setVideo(true);
    expect(h.call.get()).toMatchObject({ myVideo: false, notice: cameraUnavailable });
    expect(h.peer().channels[0]!.sent).toHaveLength(sent);
  });

  it("puts a camera turned on before the offer on the sender while answering", async () => {
    const h = await connectingCallee(false);
    await h.call.setVideo(true);
    h.peer().instantGathering = true;
    h.event("offer", { sdp: description() });
    await settle();
    expect(h.peer().transceivers[1]!.sender.track).toBe(h.cameras[0]);
  });

  it("stops a camera that opened after the call ended", async () => {
    const h = await connectedCaller(false);
    const opening = h.call.setVideo(true);
    h.call.hangup();
    await opening;
    expect(h.cameras[0]!.stopped).toBe(true);
    expect(h.call.get().myVideo).toBe(false);
  });
});

describe("remote media and disposal", () => {
  it("collects remote tracks in one stream, once each", async () => {
    const h = await connectedCaller();
    const voice = new FakeTrack("audio");
    h.peer().remoteTrack(voice);
    h.peer().remoteTrack(new FakeTrack("video"));
    h.peer().remoteTrack(voice);
    const remote = h.call.get().remote;
    expect(remote?.getTracks().map((t) => t.kind)).toEqual(["audio", "video"]);
  });

  it("hangs up, stops listening and drops the listeners on dispose", async () => {
    const h = await connectedCaller();
    h.call.dispose();
    await settle();
    expect(h.sent("end")).toHaveLength(1);
    expect(h.subscribed()).toBe(false);
    expect(h.views.at(-1)?.phase).toMatchObject({ name: "ended", why: "hung-up" });
  });
});

describe("what the event stream lost", () => {
  const sdp = description([hostCandidate(1)]);
  const held = (role: "caller" | "callee", state: "ringing" | "accepted", extra: Partial<CurrentCall> = {}): CurrentCall[] => [
    { callId, peer: role === "caller" ? "bob" : "ann", video: false, role, state, ...extra },
  ];

  it("answers the offer the service kept when the stream never brought it", async () => {
    const asked = vi.fn(async () => held("callee", "accepted", { sdp }));
    const h = await started(callHarness({ role: "callee", current: asked }));
    await h.clock.advance(callLimits.signalCheckMs);
    await settle();
    h.peer().completeGathering();
    await settle();
    expect(h.peer().remoteDescription?.type).toBe("offer");
    expect(h.sent("answer")).toHaveLength(1);
    await h.clock.advance(3 * callLimits.signalCheckMs);
    expect(asked).toHaveBeenCalledOnce(); // nothing is awaited any more
  });

  it("sends the offer once the service says the ring was accepted, and applies the answer it kept", async () => {
    const service = { calls: held("caller", "ringing") };
    const h = await started(callHarness({ role: "caller", current: async () => service.calls }));
    await h.clock.advance(callLimits.signalCheckMs);
    expect(phaseOf(h).name).toBe("ringing");
    service.calls = held("caller", "accepted");
    await h.clock.advance(callLimits.signalCheckMs);
    await settle();
    expect(phaseOf(h).name).toBe("connecting");
    h.peer().completeGathering();
    await settle();
    expect(h.sent("offer")).toHaveLength(1);
    service.calls = held("caller", "accepted", { sdp });
    await h.clock.advance(callLimits.signalCheckMs);
    await settle();
    expect(h.peer().remoteDescription?.type).toBe("answer");
  });

  it("ends a connecting call the service no longer holds as the peer gone, and keeps asking through a failed question", async () => {
    const answers: (CurrentCall[] | Error)[] = [new Error("Can't reach vorn"), []];
    const h = await started(
      callHarness({
        role: "callee",
        current: async () => {
          const next = answers.shift() ?? [];
          if (next instanceof Error) throw next;
          return next;
        },
      }),
    );
    await h.clock.advance(callLimits.signalCheckMs);
    expect(phaseOf(h).name).toBe("connecting");
    await h.clock.advance(callLimits.signalCheckMs);
    expect(phaseOf(h)).toEqual({ name: "ended", why: "lost", seconds: null });
  });

  it("takes an end that comes while the connection is down as the peer gone", async () => {
    const h = await connectedCaller();
    await h.clock.advance(4000);
    h.peer().changeState("disconnected");
    h.event("ended");
    expect(phaseOf(h)).toEqual({ name: "ended", why: "lost", seconds: 4 });
  });

  it.each([
    ["the service's refusal, in its words", new MessengerApiError("That call has ended.", 409, false), "That call has ended."],
    ["a failure to reach it, without words", new Error("offline"), null],
  ])("ends an answer the service refused with %s", async (_, error, notice) => {
    const h = callHarness({ role: "callee" });
    const accept = h.hold("accept");
    await started(h);
    accept.reject(error);
    await settle();
    expect(phaseOf(h)).toEqual({ name: "ended", why: "cancelled", seconds: null });
    expect(h.call.get().notice).toBe(notice);
  });
});
