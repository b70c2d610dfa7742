// The calls of a conversation or dialog window: rings are tracked here, every action goes to the
// buddy list over the bus. The bridge sends no service request and opens no window itself.
import type { SignalListener } from "../../core/adapters";
import { callSignals } from "../../core/calls";
import type { Clock } from "../../core/clock";
import { postChats, type Bus } from "../bus";
import type { Calls } from "./calls";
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
  const stop = callSignals(subscribe)((event) => void rings.onEvent(event));
  return {
    rings,
    start: (peer, video) => postChats(bus, { t: "call", peer, video }),
    answer: (ring, video) => {
      rings.dismiss(ring.callId);
      postChats(bus, { t: "call", peer: ring.peer, video, callId: ring.callId });
    },
    decline: (ring) => {
      rings.dismiss(ring.callId);
      postChats(bus, { t: "call-decline", callId: ring.callId });
    },
    stop,
  };
}
