// Two call controllers in Node placing calls through the development service over real HTTPS. The
// media side is faked: a small link joins the two sides' fake peer connections once both have
// exchanged their descriptions, and carries the control channel's messages between them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { send, startDevService, type DevService, type EventReader } from "../../../../devservice/src/testing";
import { createMessengerApi, type MessengerApi } from "../api";
import type { MessengerSignal } from "../native";
import { CallController, type CallOptions, type CallView } from "./controller";
import { asTrack, FakeChannel, FakePeer, FakeTrack, fakeStream } from "./fakePeer";
import { callSignals, type CallEvent } from "./signalling";

/** A channel whose messages arrive at its partner's side. */
class LinkedChannel extends FakeChannel {
  partner?: LinkedChannel;
  override send(text: string): void {
    super.send(text);
    const partner = this.partner;
    if (partner) queueMicrotask(() => partner.readyState === "open" && partner.receive(text));
  }
}

/** Joins the caller's and the callee's fake peer connections once both descriptions are applied. */
class FakeLink {
  caller?: FakePeer;
  callee?: FakePeer;

  peer(side: "caller" | "callee"): FakePeer {
    const peer = new FakePeer({});
    peer.instantGathering = true;
    peer.ownSdp = `v=0\r\no=- ${side} 1 IN IP4 127.0.0.1\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n`;
    peer.createDataChannel = (label) => {
      const channel = new LinkedChannel(label);
      peer.channels.push(channel);
      return channel;
    };
    const setRemote = peer.setRemoteDescription.bind(peer);
    peer.setRemoteDescription = async (description) => {
      await setRemote(description);
      queueMicrotask(() => this.joinWhenReady());
    };
    this[side] = peer;
    return peer;
  }

  private joinWhenReady(): void {
    const { caller, callee } = this;
    if (!caller?.remoteDescription || !callee?.remoteDescription || caller.connectionState === "connected") return;
    const ours = caller.channels[0] as LinkedChannel;
    const theirs = new LinkedChannel(ours.label);
    ours.partner = theirs;
    theirs.partner = ours;
    callee.remoteChannel(theirs);
    caller.remoteTrack(new FakeTrack("audio"));
    callee.remoteTrack(new FakeTrack("audio"));
    caller.changeState("connected");
    callee.changeState("connected");
    ours.open();
    theirs.open();
  }
}

/** One signed-in user: the messenger API over HTTPS and the call events of its own event stream. */
interface User {
  api: MessengerApi;
  reader: EventReader;
  listeners: Set<(signal: MessengerSignal) => void>;
  events: CallEvent[];
}

describe("calls through the development service", () => {
  let service: DevService;
  const users: User[] = [];
  const calls: CallController[] = [];

  async function signedIn(name: string): Promise<User> {
    const token = await service.token(name);
    const api = createMessengerApi({
      request: async (method, path, body) => {
        const answer = await send(service.origin, service.ca, method, `/api/messenger${path}`, { token, json: body });
        return { status: answer.status, data: answer.json ?? null };
      },
      upload: () => Promise.reject(new Error("no uploads in calls")),
    });
    await api.signIn({ idle: false });
    const reader = await service.events(token);
    expect((await reader.record()).event).toBe("hello");
    const user: User = { api, reader, listeners: new Set(), events: [] };
    void (async () => {
      for (;;) {
        const record = await reader.record(600_000).catch(() => undefined);
        if (!record) return;
        if (record.event !== "messenger") continue;
        const signal: MessengerSignal = { type: "event", event: record.json };
        if (record.json?.t === "call") user.events.push(record.json);
        for (const listener of [...user.listeners]) listener(signal);
      }
    })();
    users.push(user);
    return user;
  }

  function controller(user: User, link: FakeLink, options: CallOptions): CallController {
    const call = new CallController(
      {
        request: (request) => user.api.call(request),
        signals: callSignals((callback) => {
          user.listeners.add(callback);
          return () => user.listeners.delete(callback);
        }),
        getMedia: async (constraints) => fakeStream([asTrack(new FakeTrack(constraints.audio ? "audio" : "video"))]),
        createPeer: () => link.peer(options.role),
        createStream: fakeStream,
        videoCodecs: () => undefined,
        iceServers: [],
      },
      options,
    );
    calls.push(call);
    return call;
  }

  /** Answers once the test holds, or fails after the limit saying what it waited for. */
  async function until<T>(what: string, test: () => T | undefined | false | Promise<T | undefined | false>, limitMs = 5000): Promise<T> {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const value = await test();
      if (value !== undefined && value !== false) return value;
      if (Date.now() > deadline) throw new Error(`waited ${limitMs} ms for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  const phase = (call: CallController) => call.get().phase;
  const reached = (call: CallController, name: CallView["phase"]["name"]) => (phase(call).name === name ? phase(call) : undefined);
  const ring = (user: User, peer: string) => until(`a ring from ${peer}`, () => user.events.find((e) => e.ev === "ring" && e.peer === peer));

  beforeAll(async () => {
    service = await startDevService();
  }, 30_000);

  afterAll(async () => {
    for (const call of calls) call.dispose();
    for (const user of users) user.reader.close();
    await service?.stop();
  });

  it("places a webcam call, answers it, carries mute and hang-up, and both logs get the record", async () => {
    const [ann, bob, cat] = [await signedIn("ann"), await signedIn("bob"), await signedIn("cat")];
    const link = new FakeLink();
    const caller = controller(ann, link, { role: "caller", peer: "bob", video: true });
    void caller.start();
    const rung = await ring(bob, "ann");
    expect(rung.video).toBe(true);
    await until("the caller to ring", () => reached(caller, "ringing"));

    const callee = controller(bob, link, { role: "callee", peer: "ann", video: false, callId: rung.callId });
    void callee.start();
    await until("the caller to connect", () => reached(caller, "connected"));
    await until("the callee to connect", () => reached(callee, "connected"));
    expect(link.callee!.remoteDescription?.sdp).toBe(link.caller!.ownSdp);
    expect(link.caller!.remoteDescription?.sdp).toBe(link.callee!.ownSdp);
    await until("the caller's camera to reach the callee", () => callee.get().theirVideo);

    // Another caller finds bob busy while the call runs.
    const busy = controller(cat, new FakeLink(), { role: "caller", peer: "bob", video: false });
    await busy.start();
    expect(phase(busy)).toEqual({ name: "ended", why: "busy", seconds: null });

    callee.setMuted(true);
    await until("the caller to see the mute", () => caller.get().theirMuted);
    caller.hangup();
    expect(phase(caller)).toMatchObject({ name: "ended", why: "hung-up" });
    await until("the callee to end", () => reached(callee, "ended"));
    expect(phase(callee)).toMatchObject({ why: "hung-up" });

    const seconds = (phase(caller) as { seconds: number }).seconds;
    for (const [user, peer] of [[ann, "bob"], [bob, "ann"]] as const) {
      const records = await until(`the call record in the conversation with ${peer}`, async () => {
        const { messages } = await user.api.history(peer);
        const found = messages.filter((m) => m.kind === "call").map((m) => m.data.call);
        return found.length > 0 ? found : undefined;
      });
      expect(records).toEqual([{ outcome: "ended", video: true, seconds }]);
    }
  }, 30_000);

  it.each([
    ["declined by the one called", "decline", "declined", "declined"],
    ["cancelled by the caller", "cancel", "cancelled", "cancelled"],
    ["not answered before the ring times out", "wait", "no-answer", "timeout"],
  ])("ends a call %s on both sides", async (_, action, why, heard) => {
    await service.control("POST", "/settings", { ringTimeoutMs: action === "wait" ? 300 : 30_000 });
    const [ann, bob] = [await signedIn("ann"), await signedIn("bob")];
    const caller = controller(ann, new FakeLink(), { role: "caller", peer: "bob", video: false });
    void caller.start();
    const { callId } = await ring(bob, "ann");
    await until("the caller to ring", () => reached(caller, "ringing"));
    if (action === "decline") await bob.api.call({ op: "decline", callId });
    if (action === "cancel") caller.hangup();
    await until(`the caller's end (${why})`, () => reached(caller, "ended"));
    expect(phase(caller)).toEqual({ name: "ended", why, seconds: null });
    if (action !== "decline") await until(`"${heard}" for the ring`, () => bob.events.some((e) => e.callId === callId && e.ev === heard));
  }, 30_000);
});
