// The buddy list's call manager: it owns the one call window, opens it for calls placed or answered
// in any window, declines rings as busy while it is open, and announces every other ring.
import type { Notifier, SignalListener } from "../../core/adapters";
import type { MessengerApi } from "../../core/api";
import { callSignals, type CallRequest } from "../../core/calls";
import type { Clock } from "../../core/clock";
import type { JsonValue } from "../../core/records";
import { listenChats, type Bus } from "../bus";
import { callLabel, callUrl, themeOf } from "../labels";
import type { Chats } from "../platform";
import type { Opener } from "../windows";
import { voiceWindowSize, type Calls } from "./calls";
import { RingTracker, type Ring } from "./rings";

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
  api: Pick<MessengerApi, "call">;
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
  /** Stops following the service's events and the bus. */
  stop(): void;
}

export function createCallManager(options: CallManagerOptions): CallManager {
  const { opener, bus, api, chats, notifier, name, search } = options;
  const rings = new RingTracker(options.clock);
  const send = (request: CallRequest) => void api.call(request as unknown as JsonValue).catch(() => {});

  const openCallWindow = (request: CallWindowRequest) => {
    void opener
      .show(callLabel, callWindowUrl(request, search), { focus: true, title: `${name(request.peer)} - Call`, size: voiceWindowSize })
      .catch(() => {});
  };

  const announce = async (ring: Ring) => {
    let busy: boolean;
    try {
      busy = await opener.has(callLabel);
    } catch {
      busy = false;
    }
    if (busy) {
      rings.dismiss(ring.callId);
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

  const decline = (callId: string) => {
    rings.dismiss(callId);
    send({ op: "decline", callId });
  };

  const stopSignals = callSignals(options.subscribe)((event) => {
    const ring = rings.onEvent(event);
    if (ring) void announce(ring);
  });
  const stopBus = listenChats(bus, (message) => {
    if (message.t === "call") {
      if (message.callId !== undefined) rings.dismiss(message.callId);
      openCallWindow(message.callId === undefined ? { peer: message.peer, video: message.video } : message);
    } else if (message.t === "call-decline") {
      decline(message.callId);
    }
  });

  return {
    rings,
    start: (peer, video) => openCallWindow({ peer, video }),
    answer: (ring, video) => {
      rings.dismiss(ring.callId);
      openCallWindow({ peer: ring.peer, video, callId: ring.callId });
    },
    decline: (ring) => decline(ring.callId),
    stop: () => {
      stopSignals();
      stopBus();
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
