// The phases of one call and the report sent when it ends.
import { callLimits } from "./constants";
import type { CallOutcome } from "./signalling";

/** Why a call ended. */
export type EndReason =
  | "hung-up"
  | "cancelled"
  | "no-answer"
  | "declined"
  | "busy"
  | "unavailable"
  | "answered-elsewhere"
  | "failed"
  /** The other side stopped answering: its description never came, or its connection dropped and it left. */
  | "lost"
  | "no-devices";

export type CallPhase =
  | { name: "starting" }
  | { name: "ringing" }
  | { name: "connecting"; acceptedAt: number }
  | { name: "connected"; acceptedAt: number; connectedAt: number }
  | { name: "reconnecting"; acceptedAt: number; connectedAt: number; since: number }
  | { name: "ended"; why: EndReason; seconds: number | null };

export type PhaseEvent =
  | { type: "ringing" }
  | { type: "accepted"; at: number }
  | { type: "connected"; at: number }
  | { type: "disconnected"; at: number }
  | { type: "end"; why: EndReason; at: number };

export const startingPhase: CallPhase = { name: "starting" };

/** The next phase; the same object when the event changes nothing. */
export function reduceCallPhase(phase: CallPhase, event: PhaseEvent): CallPhase {
  if (phase.name === "ended") return phase;
  switch (event.type) {
    case "ringing":
      return phase.name === "starting" ? { name: "ringing" } : phase;
    case "accepted":
      return phase.name === "starting" || phase.name === "ringing" ? { name: "connecting", acceptedAt: event.at } : phase;
    case "connected":
      if (phase.name === "connecting") return { name: "connected", acceptedAt: phase.acceptedAt, connectedAt: event.at };
      // Call time counts from the first connection, across drops.
      if (phase.name === "reconnecting") return { name: "connected", acceptedAt: phase.acceptedAt, connectedAt: phase.connectedAt };
      return phase;
    case "disconnected":
      return phase.name === "connected" ? { ...phase, name: "reconnecting", since: event.at } : phase;
    case "end": {
      const early = phase.name === "starting" || phase.name === "ringing";
      const why = event.why === "hung-up" && early ? "cancelled" : event.why;
      const talked = phase.name === "connected" || phase.name === "reconnecting";
      const seconds = talked ? Math.max(0, Math.round((event.at - phase.connectedAt) / 1000)) : null;
      return { name: "ended", why, seconds };
    }
  }
}

export interface CallEndReport {
  outcome: CallOutcome;
  seconds: number;
}

/** What the service is told when a call that was accepted ends; undefined otherwise. */
export function callEndReport(previous: CallPhase, next: CallPhase): CallEndReport | undefined {
  if (next.name !== "ended") return undefined;
  switch (previous.name) {
    case "connected":
    case "reconnecting":
      return { outcome: "ended", seconds: Math.min(next.seconds ?? 0, callLimits.maxCallSeconds) };
    case "connecting":
      return { outcome: next.why === "failed" ? "failed" : "ended", seconds: 0 };
    default:
      return undefined;
  }
}
