// The buddy list's call manager: it owns the one call window, opens it for calls placed or answered
// in any window, declines rings as busy while it is open, and announces every other ring. The event
// stream can lose a ring, its cancel or a whole reload's worth of events, so the manager also asks the
// service which calls ring now: when it starts, after every gap in the stream, and now and then while
// a ring is pending (a stalled stream shows no gap until it is given up). What rings there and not
// here is announced, what rings here and no longer there is dismissed in every window, and what this
// computer left ringing without a call window (a program that ended while calling) is cancelled.
import type { Notifier, SignalListener } from "../../core/adapters";
import type { MessengerApi } from "../../core/api";
import { parseCallEvent, parseCurrentCalls, type CallRequest } from "../../core/calls";
import { systemClock, type Clock, type TimerId } from "../../core/clock";
import { handleKey } from "../../core/handles";
import type { JsonValue } from "../../core/records";
import { listenChats, postChats, type Bus } from "../bus";
import { callLabel, callUrl, themeOf } from "../labels";
import type { Chats } from "../platform";
import type { Opener } from "../windows";
import { InCall, voiceWindowSize, type Calls } from "./calls";
import { RingTracker, type Ring } from "./rings";

/** How often the service is asked while a ring is pending, and whether the call window is still open while it is. */
export const ringCheckMs = 5000;
export const callWindowCheckMs = 2000;

export interface CallWindowRequest {
  peer: string;
  video: boolean;
  callId?: string;
}

/** The call page's address: the request's parameters, and the opening page's theme when it has one. */
export function callWindowUrl(request: CallWindowRequest, search: string): string {
  return callUrl({ ...request, theme: themeOf(search) });
}

export interface CallManagerOptions {
  opener: Opener;
  bus: Bus;
  api: Pick<MessengerApi, "call" | "calls">;
  subscribe: SignalListener;
  chats: Pick<Chats, "openRinging">;
  notifier: Notifier;
  /** The contact's display name, else the peer as given. */
  name(peer: string): string;
  /** Whether rings are announced; yes when not given. */
  notifyCalls?(): boolean;
  /** The buddy-list page's own query text. */
  search: string;
  clock?: Clock;
}

export interface CallManager extends Calls {
  /** Asks the service which calls ring now and mends what this window's rings got wrong. */
  check(): Promise<void>;
  /** Stops following the service's events and the bus. */
  stop(): void;
}

export function createCallManager(options: CallManagerOptions): CallManager {
  const { opener, bus, api, chats, notifier, name, search } = options;
  const clock = options.clock ?? systemClock;
  const rings = new RingTracker(clock);
  const inCall = new InCall();
  const send = (request: CallRequest) => void api.call(request as unknown as JsonValue).catch(() => {});
  let stopped = false;
  /** The peer of the outgoing call the open call window was opened for, if it was. */
  let outgoing: string | null = null;
  /** Rings this page is done with (answered, declined, cancelled or timed out): the service never brings them back. */
  const done = new Set<string>();

  let watching: TimerId | undefined;
  const watchCallWindow = () => {
    if (watching !== undefined || stopped) return;
    watching = clock.setTimeout(async () => {
      watching = undefined;
      const open = await opener.has(callLabel).catch(() => true);
      if (stopped) return;
      if (open) return watchCallWindow();
      outgoing = null;
      setInCall(false);
    }, callWindowCheckMs);
  };
  const setInCall = (on: boolean) => {
    if (on === inCall.get()) return;
    inCall.set(on);
    postChats(bus, { t: "in-call", on });
    if (on) watchCallWindow();
  };

  const openCallWindow = async (request: CallWindowRequest) => {
    setInCall(true);
    await opener.show(callLabel, callWindowUrl(request, search), { focus: true, title: `${name(request.peer)} - Call`, size: voiceWindowSize });
  };
  const callWindow = (request: CallWindowRequest) => {
    void (async () => {
      if (request.callId === undefined && !(await opener.has(callLabel).catch(() => false))) outgoing = handleKey(request.peer);
      await openCallWindow(request);
    })().catch(() => {});
  };

  const dismiss = (callId: string) => {
    done.add(callId);
    rings.dismiss(callId);
  };

  const announce = async (ring: Ring) => {
    let busy: boolean;
    try {
      busy = await opener.has(callLabel);
    } catch {
      busy = false;
    }
    // The open call window calls this very peer, whose call crossed it: the ring is theirs to answer.
    const crossing = busy && outgoing === handleKey(ring.peer);
    if (busy && !crossing) {
      dismiss(ring.callId);
      send({ op: "decline", callId: ring.callId, busy: true });
      return;
    }
    chats.openRinging?.(ring.peer, ring);
    if (options.notifyCalls?.() === false) return;
    notifier.notify({
      id: `call:${ring.callId}`,
      title: name(ring.peer),
      body: ring.video ? "wants to show you their webcam" : "is calling you",
    });
  };

  const answer = (ring: Ring, video: boolean) => {
    dismiss(ring.callId);
    const request = { peer: ring.peer, video, callId: ring.callId };
    void (async () => {
      // The window of an outgoing call to the same peer gives way to the call that crossed it.
      if (outgoing === handleKey(ring.peer) && (await opener.has(callLabel))) {
        await opener.closeWhere(callLabel);
        outgoing = null;
      }
      await openCallWindow(request);
    })().catch(() => {});
  };

  const decline = (callId: string) => {
    dismiss(callId);
    send({ op: "decline", callId });
  };

  // One question at a time; a check asked for meanwhile runs once more after it, and its caller waits for that.
  let running: Promise<void> | null = null;
  let checkAgain = false;
  const check = (): Promise<void> => {
    if (running) {
      checkAgain = true;
      return running;
    }
    running = (async () => {
      do {
        checkAgain = false;
        if (!stopped) await checkOnce();
      } while (checkAgain);
      running = null;
    })();
    return running;
  };
  const checkOnce = async (): Promise<void> => {
    // Only rings known before the question can be judged by its answer; a later one may be newer than it.
    const known = rings.ids();
    try {
      const current = parseCurrentCalls(await api.calls());
      if (stopped) return;
      const ringing = current.filter((call) => call.role === "callee" && call.state === "ringing");
      for (const callId of known) {
        if (ringing.some((call) => call.callId === callId) || !rings.holds(callId)) continue;
        dismiss(callId);
        postChats(bus, { t: "ring-over", callId });
      }
      for (const call of ringing) {
        if (done.has(call.callId) || rings.holds(call.callId)) continue;
        const ring = rings.onEvent({ t: "call", ev: "ring", callId: call.callId, peer: call.peer, video: call.video });
        if (!ring) continue;
        postChats(bus, { t: "ring", callId: ring.callId, peer: ring.peer, video: ring.video });
        void announce(ring);
      }
      const left = current.filter((call) => call.role === "caller" && call.state === "ringing");
      if (left.length > 0 && !(await opener.has(callLabel))) for (const call of left) send({ op: "cancel", callId: call.callId });
    } catch {
      // The next gap, ring or start asks again.
    }
  };

  // While a ring is pending, the service is asked every few seconds.
  let ringCheck: TimerId | undefined;
  const followRings = () => {
    if (stopped) return;
    if (!rings.any()) {
      if (ringCheck !== undefined) clock.clearTimeout(ringCheck);
      ringCheck = undefined;
      return;
    }
    if (ringCheck !== undefined) return;
    ringCheck = clock.setTimeout(() => {
      ringCheck = undefined;
      void check().finally(followRings);
    }, ringCheckMs);
  };
  const stopRingsWatch = rings.subscribe(followRings);

  const stopSignals = options.subscribe((signal) => {
    // A new connection of the stream follows a gap in which events may have been lost.
    if (signal.type === "connected") return void check();
    const event = signal.type === "event" ? parseCallEvent(signal.event) : undefined;
    if (!event) return;
    const ring = rings.onEvent(event);
    if (event.ev === "cancelled" || event.ev === "timeout" || event.ev === "answered-elsewhere") done.add(event.callId);
    if (ring) void announce(ring);
  });
  const stopBus = listenChats(bus, (message) => {
    if (message.t === "call") {
      if (message.callId === undefined) start(message.peer, message.video);
      else answer({ callId: message.callId, peer: message.peer, video: message.video, at: clock.now() }, message.video);
    } else if (message.t === "call-decline") {
      decline(message.callId);
    } else if (message.t === "here") {
      postChats(bus, { t: "in-call", on: inCall.get() });
    }
  });

  // A ring pending from the same peer is answered rather than crossed by a call of one's own.
  const start = (peer: string, video: boolean) => {
    const ring = rings.get(peer);
    if (ring) answer(ring, video);
    else callWindow({ peer, video });
  };

  void opener.has(callLabel).then(
    (open) => void (open && !stopped && setInCall(true)),
    () => {},
  );
  void check();

  return {
    rings,
    inCall,
    start,
    answer,
    decline: (ring) => decline(ring.callId),
    check,
    stop: () => {
      stopped = true;
      stopSignals();
      stopBus();
      stopRingsWatch();
      if (ringCheck !== undefined) clock.clearTimeout(ringCheck);
      if (watching !== undefined) clock.clearTimeout(watching);
    },
  };
}

export interface RingToneOptions {
  /** The `callRing` preference: the tone plays unless it is false. */
  enabled(): boolean;
  /** Lets the page play sound. */
  unlock(): void;
  /** Starts the looping ring tone; answers its stop operation. */
  loop(): () => void;
}

/**
 * Loops the ring tone while some ring is pending and the preference allows it, and stops it when
 * none is left. A change of the preference takes effect at the next change of the rings.
 */
export function followRingTone(rings: RingTracker, options: RingToneOptions): () => void {
  let stopTone: (() => void) | null = null;
  const follow = () => {
    if (rings.any()) {
      if (stopTone || !options.enabled()) return;
      options.unlock();
      stopTone = options.loop();
    } else if (stopTone) {
      stopTone();
      stopTone = null;
    }
  };
  const unsubscribe = rings.subscribe(follow);
  return () => {
    unsubscribe();
    stopTone?.();
    stopTone = null;
  };
}
