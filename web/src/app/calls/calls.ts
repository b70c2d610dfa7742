// What a window offers its components for calls: start one, answer or decline a ring, and the rings.
import type { RingTracker, Ring } from "./rings";

export interface Calls {
  start(peer: string, video: boolean): void;
  answer(ring: Ring, video: boolean): void;
  decline(ring: Ring): void;
  rings: RingTracker;
}

/** The call window's size: voice at first; the call page grows it for webcams. */
export const voiceWindowSize = { width: 320, height: 240 } as const;
export const webcamWindowSize = { width: 520, height: 520 } as const;
