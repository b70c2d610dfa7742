import { describe, expect, it } from "vitest";
import { FakeClock } from "../../core/testkit";
import { otherRingId, ringId } from "./callsFixture";
import { RingTracker } from "./rings";

const ring = (callId: string, peer = "ann", video?: boolean) => ({ t: "call" as const, ev: "ring" as const, callId, peer, video });

describe("the ring tracker", () => {
  it("keeps one ring per peer key: a newer ring replaces the older, whose timer then leaves the new ring alone", async () => {
    const clock = new FakeClock();
    const rings = new RingTracker(clock);
    let changes = 0;
    rings.subscribe(() => changes++);

    expect(rings.onEvent(ring(ringId, "Ann"))).toEqual({ callId: ringId, peer: "Ann", video: false, at: clock.time });
    await clock.advance(20_000);
    const newer = rings.onEvent(ring(otherRingId, "ann", true));
    expect(rings.get("ANN")).toEqual(newer);
    expect(changes).toBe(2);

    await clock.advance(15_000); // the first ring's 35 s are up
    expect(rings.get("ann")?.callId).toBe(otherRingId);
    await clock.advance(20_000);
    expect(rings.get("ann")).toBeNull();
    expect(rings.any()).toBe(false);
    expect(changes).toBe(3);
    expect(clock.pending()).toBe(0);
  });

  it("restarts the timer of a ring heard again", async () => {
    const clock = new FakeClock();
    const rings = new RingTracker(clock);
    rings.onEvent(ring(ringId));
    await clock.advance(30_000);
    rings.onEvent(ring(ringId));
    await clock.advance(30_000);
    expect(rings.any()).toBe(true);
    await clock.advance(5_000);
    expect(rings.any()).toBe(false);
  });

  it.each(["cancelled", "timeout", "answered-elsewhere"] as const)("dismisses the ring of its call on %s, other rings stay", (ev) => {
    const clock = new FakeClock();
    const rings = new RingTracker(clock);
    rings.onEvent(ring(ringId, "ann"));
    rings.onEvent(ring(otherRingId, "bob"));
    expect(rings.onEvent({ t: "call", ev, callId: ringId, peer: "ann" })).toBeNull();
    expect(rings.get("ann")).toBeNull();
    expect(rings.get("bob")?.callId).toBe(otherRingId);
    expect(clock.pending()).toBe(1);
  });

  it.each(["accepted", "declined", "busy", "ended", "offer"] as const)("leaves the rings as they are on %s", (ev) => {
    const rings = new RingTracker(new FakeClock());
    rings.onEvent(ring(ringId));
    let changes = 0;
    rings.subscribe(() => changes++);
    expect(rings.onEvent({ t: "call", ev, callId: ringId, peer: "ann" })).toBeNull();
    expect(rings.any()).toBe(true);
    expect(changes).toBe(0);
  });

  it("tells nobody when a dismissed call had no ring, and stops telling an unsubscribed listener", () => {
    const rings = new RingTracker(new FakeClock());
    let changes = 0;
    const stop = rings.subscribe(() => changes++);
    rings.dismiss(ringId);
    expect(changes).toBe(0);
    stop();
    rings.onEvent(ring(ringId));
    expect(changes).toBe(0);
  });
});
