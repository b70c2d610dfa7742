import { describe, expect, it } from "vitest";
import { nextPhaseDelay, signInPhase, type PhaseInput } from "./signInPhase";

const at = (elapsed: number, extra: Partial<PhaseInput> = {}): PhaseInput => ({
  startedAt: 1000,
  connectedAt: null,
  failed: false,
  now: 1000 + elapsed,
  reducedMotion: false,
  ...extra,
});

describe("the sign-in coin's timeline", () => {
  it.each<[string, PhaseInput, string, number | null]>([
    ["not started", { ...at(0), startedAt: null }, "asleep", null],
    ["failed", at(500, { failed: true }), "failed", null],
    ["at the click", at(0), "waking", 400],
    ["just before 400 ms", at(399), "waking", 1],
    ["at 400 ms", at(400), "hopping", 800],
    ["just before 1200 ms", at(1199), "hopping", 1],
    ["at 1200 ms", at(1200), "laughing", 600],
    ["just before 1800 ms", at(1799), "laughing", 1],
    ["at 1800 ms, still connecting", at(1800), "idle", null],
    ["at 5 s, still connecting", at(5000), "idle", null],
    ["at 1800 ms, connected early", at(1800, { connectedAt: 1300 }), "done", null],
    ["connected early, still laughing", at(1500, { connectedAt: 1300 }), "laughing", 300],
    ["reduced motion at 400 ms", at(400, { reducedMotion: true }), "waking", 800],
    ["reduced motion just before 1200 ms", at(1199, { reducedMotion: true }), "waking", 1],
    ["reduced motion at 1200 ms", at(1200, { reducedMotion: true }), "laughing", 600],
  ])("%s", (_name, input, phase, delay) => {
    expect(signInPhase(input)).toBe(phase);
    expect(nextPhaseDelay(input)).toBe(delay);
  });
});
