import { describe, expect, it } from "vitest";
import { callEndReport, reduceCallPhase, startingPhase, type CallPhase, type PhaseEvent } from "./phase";

const ringing: CallPhase = { name: "ringing" };
const connecting: CallPhase = { name: "connecting", acceptedAt: 1000 };
const connected: CallPhase = { name: "connected", acceptedAt: 1000, connectedAt: 3000 };
const reconnecting: CallPhase = { name: "reconnecting", acceptedAt: 1000, connectedAt: 3000, since: 50_000 };
const ended: CallPhase = { name: "ended", why: "declined", seconds: null };

describe("reduceCallPhase", () => {
  it.each<[string, CallPhase, PhaseEvent, CallPhase]>([
    ["starting rings", startingPhase, { type: "ringing" }, ringing],
    ["the callee's accept connects from starting", startingPhase, { type: "accepted", at: 5 }, { name: "connecting", acceptedAt: 5 }],
    ["the peer's accept connects from ringing", ringing, { type: "accepted", at: 7 }, { name: "connecting", acceptedAt: 7 }],
    ["connecting becomes connected", connecting, { type: "connected", at: 3000 }, connected],
    ["a drop of a connected call", connected, { type: "disconnected", at: 50_000 }, reconnecting],
    ["coming back keeps the first connection's time", reconnecting, { type: "connected", at: 55_000 }, connected],
    ["hanging up while starting is a cancel", startingPhase, { type: "end", why: "hung-up", at: 9 }, { name: "ended", why: "cancelled", seconds: null }],
    ["hanging up while ringing is a cancel", ringing, { type: "end", why: "hung-up", at: 9 }, { name: "ended", why: "cancelled", seconds: null }],
    ["hanging up while connecting counts no time", connecting, { type: "end", why: "hung-up", at: 9000 }, { name: "ended", why: "hung-up", seconds: null }],
    ["65.4 s connected", connected, { type: "end", why: "hung-up", at: 3000 + 65_400 }, { name: "ended", why: "hung-up", seconds: 65 }],
    ["65.5 s rounds up", connected, { type: "end", why: "hung-up", at: 3000 + 65_500 }, { name: "ended", why: "hung-up", seconds: 66 }],
    ["a drop that never came back", reconnecting, { type: "end", why: "failed", at: 60_000 }, { name: "ended", why: "failed", seconds: 57 }],
    ["a clock that went back counts 0", connected, { type: "end", why: "hung-up", at: 1000 }, { name: "ended", why: "hung-up", seconds: 0 }],
    ["other reasons stay while ringing", ringing, { type: "end", why: "no-answer", at: 9 }, { name: "ended", why: "no-answer", seconds: null }],
  ])("%s", (_, phase, event, next) => {
    expect(reduceCallPhase(phase, event)).toEqual(next);
  });

  it.each<[string, CallPhase, PhaseEvent]>([
    ["ended never changes", ended, { type: "end", why: "failed", at: 1 }],
    ["ended is not reopened by an accept", ended, { type: "accepted", at: 1 }],
    ["ringing twice", ringing, { type: "ringing" }],
    ["a late ringing after the accept", connecting, { type: "ringing" }],
    ["a second accept", connected, { type: "accepted", at: 1 }],
    ["connected before the accept", ringing, { type: "connected", at: 1 }],
    ["connected twice", connected, { type: "connected", at: 9 }],
    ["a drop while connecting", connecting, { type: "disconnected", at: 1 }],
    ["a second drop", reconnecting, { type: "disconnected", at: 1 }],
  ])("%s answers the same phase", (_, phase, event) => {
    expect(reduceCallPhase(phase, event)).toBe(phase);
  });
});

describe("callEndReport", () => {
  const end = (phase: CallPhase, why: "hung-up" | "failed", at: number) => reduceCallPhase(phase, { type: "end", why, at });
  const long: CallPhase = { name: "connected", acceptedAt: 0, connectedAt: 0 };

  it.each<[string, CallPhase, CallPhase, ReturnType<typeof callEndReport>]>([
    ["connected 65.4 s and hung up", connected, end(connected, "hung-up", 3000 + 65_400), { outcome: "ended", seconds: 65 }],
    ["dropped and failed", reconnecting, end(reconnecting, "failed", 60_000), { outcome: "ended", seconds: 57 }],
    ["accepted, never connected, failed", connecting, end(connecting, "failed", 20_000), { outcome: "failed", seconds: 0 }],
    ["accepted, never connected, hung up", connecting, end(connecting, "hung-up", 20_000), { outcome: "ended", seconds: 0 }],
    ["longer than the most seconds reported", long, end(long, "hung-up", 50_000_000), { outcome: "ended", seconds: 43_200 }],
    ["cancelled while ringing", ringing, end(ringing, "hung-up", 1), undefined],
    ["ended while starting", startingPhase, end(startingPhase, "failed", 1), undefined],
    ["a change that is no end", connecting, connected, undefined],
  ])("%s", (_, previous, next, report) => {
    expect(callEndReport(previous, next)).toEqual(report);
  });
});
