// What a window offers its components for calls: start one, answer or decline a ring, the rings,
// and whether a call window is open.
import type { RingTracker, Ring } from "./rings";

export interface Calls {
  start(peer: string, video: boolean): void;
  answer(ring: Ring, video: boolean): void;
  decline(ring: Ring): void;
  rings: RingTracker;
  inCall: InCall;
}

/** Whether a call window is open, with listeners told of every change. */
export class InCall {
  private on = false;
  private listeners = new Set<() => void>();

  get(): boolean {
    return this.on;
  }

  set(on: boolean): void {
    if (on === this.on) return;
    this.on = on;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    const own = () => listener();
    this.listeners.add(own);
    return () => this.listeners.delete(own);
  }
}

/** The call window's size: voice at first; the call page grows it for webcams. */
export const voiceWindowSize = { width: 320, height: 240 } as const;
export const webcamWindowSize = { width: 520, height: 520 } as const;
