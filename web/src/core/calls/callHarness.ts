// One CallController over fakes: a clock of its own, a scripted service, signals the test sends,
// fake devices and fake peer connections.
import type { MessengerSignal } from "../native";
import { FakeClock, defer, settle, type Deferred } from "../testkit";
import { CallController, type CallOptions, type CallView } from "./controller";
import { asTrack, FakePeer, FakeTrack, fakeStream } from "./fakePeer";
import { callSignals, type CallRequest, type CurrentCall } from "./signalling";

export const callId = "0f8fad5b-d9cb-469f-a165-70867728950e";
export const otherCallId = "9a1d1c3e-2b4f-4c5d-8e6f-7a8b9c0d1e2f";

type Op = CallRequest["op"];

export interface Harness {
  call: CallController;
  clock: FakeClock;
  requests: CallRequest[];
  views: CallView[];
  peers: FakePeer[];
  peer(): FakePeer;
  microphone: FakeTrack;
  cameras: FakeTrack[];
  /** Answers the next request of this op with a promise the test settles. */
  hold(op: Op): Deferred<unknown>;
  /** How the service answers an op from now on. */
  answer(op: Op, answer: () => unknown): void;
  /** Sends a raw messenger event through the window's signals. */
  signal(event: unknown): void;
  /** Sends a call event of this call from the peer. */
  event(ev: string, extra?: Record<string, unknown>): void;
  sent(op: Op): CallRequest[];
  subscribed(): boolean;
  /** What the devices do when asked, and whether the engine refuses to make a peer connection. */
  devices: { microphone: "ok" | "fail" | Deferred<void>; camera: "ok" | "fail" | "empty"; peer: "ok" | "fail" };
}

export function callHarness(
  options: Partial<CallOptions> & { role?: "caller" | "callee"; current?: () => Promise<CurrentCall[]> } = {},
): Harness {
  const clock = new FakeClock();
  const requests: CallRequest[] = [];
  const answers = new Map<Op, () => unknown>([["invite", () => ({ callId })]]);
  const held = new Map<Op, Deferred<unknown>[]>();
  const listeners = new Set<(signal: MessengerSignal) => void>();
  const peers: FakePeer[] = [];
  const microphone = new FakeTrack("audio");
  const cameras: FakeTrack[] = [];
  const devices: Harness["devices"] = { microphone: "ok", camera: "ok", peer: "ok" };

  const role = options.role ?? "caller";
  const callOptions: CallOptions =
    role === "caller"
      ? { role, peer: options.peer ?? "bob", video: options.video ?? false }
      : { role, peer: options.peer ?? "ann", video: options.video ?? false, callId: (options as { callId?: string }).callId ?? callId };

  const call = new CallController(
    {
      request: async (request) => {
        requests.push(request);
        const waiting = held.get(request.op)?.shift();
        if (waiting) return waiting.promise;
        return answers.get(request.op)?.();
      },
      signals: callSignals((callback) => {
        listeners.add(callback);
        return () => listeners.delete(callback);
      }),
      ...(options.current ? { current: options.current } : {}),
      getMedia: async (constraints) => {
        if (constraints.audio) {
          const mic = devices.microphone;
          if (mic === "fail") throw new Error("NotAllowedError");
          if (mic !== "ok") await mic.promise;
          return fakeStream([asTrack(microphone)]);
        }
        if (devices.camera === "fail") throw new Error("NotFoundError");
        if (devices.camera === "empty") return fakeStream([]);
        const camera = new FakeTrack("video");
        cameras.push(camera);
        return fakeStream([asTrack(camera)]);
      },
      createPeer: (configuration) => {
        if (devices.peer === "fail") throw new Error("SyntaxError: bad ICE server");
        const peer = new FakePeer(configuration);
        peers.push(peer);
        return peer;
      },
      createStream: fakeStream,
      videoCodecs: () => [
        { mimeType: "video/H264", clockRate: 90_000 },
        { mimeType: "video/VP8", clockRate: 90_000 },
      ],
      clock,
      iceServers: [],
    },
    callOptions,
  );
  const views: CallView[] = [];
  call.subscribe((view) => views.push(view));

  const signal = (event: unknown) => {
    for (const listener of [...listeners]) listener({ type: "event", event: event as never });
  };
  return {
    call,
    clock,
    requests,
    views,
    peers,
    peer: () => {
      const peer = peers[0];
      if (!peer) throw new Error("no peer connection was made");
      return peer;
    },
    microphone,
    cameras,
    devices,
    hold: (op) => {
      const waiting = defer<unknown>();
      held.set(op, [...(held.get(op) ?? []), waiting]);
      return waiting;
    },
    answer: (op, answer) => void answers.set(op, answer),
    signal,
    event: (ev, extra = {}) => signal({ t: "call", callId, peer: callOptions.peer, ev, ...extra }),
    sent: (op) => requests.filter((r) => r.op === op),
    subscribed: () => listeners.size > 0,
  };
}

/** Starts the call and lets it run to its first wait on the service. */
export async function started(harness: Harness): Promise<Harness> {
  void harness.call.start();
  await settle();
  return harness;
}
