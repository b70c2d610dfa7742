// Incoming calls as one window knows them: one pending ring per peer, each dismissed by itself
// after the clients' ring give-up time unless something dismisses it first.
import { systemClock, type Clock, type TimerId } from "../../core/clock";
import { handleKey } from "../../core/handles";
import { callLimits, type CallEvent } from "../../core/calls";

export interface Ring {
  callId: string;
  /** The caller's handle as the event gave it. */
  peer: string;
  video: boolean;
  /** When this window learnt of the ring (ms). */
  at: number;
}

export class RingTracker {
  private rings = new Map<string, Ring>();
  private timers = new Map<string, TimerId>();
  private listeners = new Set<() => void>();

  constructor(private clock: Clock = systemClock) {}

  /** Takes a call event in; answers the new ring for a "ring" event, else null. */
  onEvent(event: CallEvent): Ring | null {
    switch (event.ev) {
      case "ring": {
        const ring: Ring = { callId: event.callId, peer: event.peer, video: event.video ?? false, at: this.clock.now() };
        const key = handleKey(event.peer);
        const replaced = this.rings.get(key);
        this.rings.set(key, ring);
        // The ring it replaced keeps no timer that could dismiss it later.
        if (replaced && replaced.callId !== ring.callId) this.clearTimer(replaced.callId);
        this.clearTimer(ring.callId);
        this.timers.set(
          ring.callId,
          this.clock.setTimeout(() => {
            this.timers.delete(ring.callId);
            this.dismiss(ring.callId);
          }, callLimits.ringGiveUpMs),
        );
        this.tell();
        return ring;
      }
      case "cancelled":
      case "timeout":
      case "answered-elsewhere":
        this.dismiss(event.callId);
        return null;
      default:
        return null;
    }
  }

  /** Forgets the ring of a call, wherever it is stored. */
  dismiss(callId: string): void {
    this.clearTimer(callId);
    for (const [key, ring] of [...this.rings]) {
      if (ring.callId !== callId) continue;
      this.rings.delete(key);
      this.tell();
    }
  }

  any(): boolean {
    return this.rings.size > 0;
  }

  /** The call ids of the pending rings. */
  ids(): string[] {
    return [...this.rings.values()].map((ring) => ring.callId);
  }

  /** Whether the ring of this call is pending. */
  holds(callId: string): boolean {
    return [...this.rings.values()].some((ring) => ring.callId === callId);
  }

  get(peer: string): Ring | null {
    return this.rings.get(handleKey(peer)) ?? null;
  }

  subscribe(listener: () => void): () => void {
    const own = () => listener();
    this.listeners.add(own);
    return () => this.listeners.delete(own);
  }

  private clearTimer(callId: string): void {
    const timer = this.timers.get(callId);
    if (timer === undefined) return;
    this.clock.clearTimeout(timer);
    this.timers.delete(callId);
  }

  private tell(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
