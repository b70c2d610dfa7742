// The coin's sign-in animation as a function of time: which phase shows, and when the next one begins.
import type { CoinPhase } from "../ui/coinPhases";

export interface PhaseInput {
  startedAt: number | null;
  connectedAt: number | null;
  failed: boolean;
  now: number;
  reducedMotion: boolean;
}

/** The ms after the click at which the waking, hopping and laughing phases end. */
export const phaseBoundaries = [400, 1200, 1800] as const;

export function signInPhase({ startedAt, connectedAt, failed, now, reducedMotion }: PhaseInput): CoinPhase {
  if (startedAt === null) return "asleep";
  if (failed) return "failed";
  const elapsed = now - startedAt;
  if (elapsed < 400) return "waking";
  if (elapsed < 1200) return reducedMotion ? "waking" : "hopping";
  if (elapsed < 1800) return "laughing";
  return connectedAt === null ? "idle" : "done";
}

/** The ms left until the next boundary, or null when no further phase change is due to time. */
export function nextPhaseDelay({ startedAt, failed, now }: PhaseInput): number | null {
  if (startedAt === null || failed) return null;
  const elapsed = now - startedAt;
  const next = phaseBoundaries.find((boundary) => boundary > elapsed);
  return next === undefined ? null : next - elapsed;
}
