import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterFirstFrame } from "./afterFirstFrame";

// The page's frames, drawn when the test says: each runs the callbacks asked for before it.
function frames() {
  let waiting: (() => void)[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: () => void) => waiting.push(callback));
  return {
    draw() {
      const now = waiting;
      waiting = [];
      for (const callback of now) callback();
    },
  };
}

const page = (visibilityState: DocumentVisibilityState) => ({ visibilityState }) as Document;

describe("starting a page after its first frame", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("starts just after the first frame is drawn, not before, and once", () => {
    const screen = frames();
    const start = vi.fn();
    afterFirstFrame(start, page("visible"));
    vi.advanceTimersByTime(10);
    expect(start).not.toHaveBeenCalled();
    screen.draw();
    expect(start).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(start).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(1000);
    screen.draw();
    vi.advanceTimersByTime(1000);
    expect(start).toHaveBeenCalledOnce();
  });

  it.each([
    ["a hidden page, which draws no frames, at once", "hidden" as const, 0],
    ["a shown page whose frame does not come, after 100 ms", "visible" as const, 100],
  ])("starts %s", (_case, visibility, ms) => {
    frames();
    const start = vi.fn();
    afterFirstFrame(start, page(visibility));
    if (ms > 0) {
      vi.advanceTimersByTime(ms - 1);
      expect(start).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
    }
    expect(start).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(1000);
    expect(start).toHaveBeenCalledOnce();
  });
});
