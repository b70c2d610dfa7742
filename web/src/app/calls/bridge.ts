// The calls of a conversation or dialog window: rings are tracked here, every action goes to the
// buddy list over the bus. The bridge sends no service request and opens no window itself; the buddy
// list tells it of rings its stream lost or missed and of whether a call window is open.
import type { SignalListener } from "../../core/adapters";
import { callSignals } from "../../core/calls";
import type { Clock } from "../../core/clock";
import { listenChats, postChats, type Bus } from "../bus";
import { InCall, type Calls } from "./calls";
import { RingTracker, type Ring } from "./rings";

export interface CallBridgeOptions {
  bus: Bus;
  subscribe: SignalListener;
  /** The ring a conversation window was opened for. */
  seed?: Pick<Ring, "callId" | "peer" | "video"> | null;
  clock?: Clock;
}

export interface CallBridge extends Calls {
  stop(): void;
}

export function createCallBridge({ bus, subscribe, seed, clock }: CallBridgeOptions): CallBridge {
  const rings = new RingTracker(clock);
  if (seed) rings.onEvent({ t: "call", ev: "ring", callId: seed.callId, peer: seed.peer, video: seed.video });
  const inCall = new InCall();
  const stopSignals = callSignals(subscribe)((event) => void rings.onEvent(event));
  const stopBus = listenChats(bus, (message) => {
    if (message.t === "ring") {
      if (!rings.holds(message.callId)) rings.onEvent({ t: "call", ev: "ring", callId: message.callId, peer: message.peer, video: message.video });
    } else if (message.t === "ring-over") {
      rings.dismiss(message.callId);
    } else if (message.t === "in-call") {
      inCall.set(message.on);
    }
  });
  return {
    rings,
    inCall,
    start: (peer, video) => postChats(bus, { t: "call", peer, video }),
    answer: (ring, video) => {
      rings.dismiss(ring.callId);
      postChats(bus, { t: "call", peer: ring.peer, video, callId: ring.callId });
    },
    decline: (ring) => {
      rings.dismiss(ring.callId);
      postChats(bus, { t: "call-decline", callId: ring.callId });
    },
    stop: () => {
      stopSignals();
      stopBus();
    },
  };
}
