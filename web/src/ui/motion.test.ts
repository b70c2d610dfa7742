// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { stepEndlessMotions, type MotionDeps } from "./motion";

// The test document has no animation engine: an animation here is a stand-in that records what the
// driver asked of it.
class FakeAnimation {
  currentTime: number | null;
  playState: AnimationPlayState = "running";
  constructor(
    readonly animationName: string,
    readonly iterations: number,
    startedAgo = 0,
    /** When a motion that runs once ends, on its own time. */
    readonly endTime = Infinity,
  ) {
    this.currentTime = startedAgo;
  }
  effect: { target?: Element; getTiming: () => { iterations: number }; getComputedTiming: () => { endTime: number } } = {
    getTiming: () => ({ iterations: this.iterations }),
    getComputedTiming: () => ({ endTime: this.endTime }),
  };
  finish() {
    this.playState = "finished";
    this.currentTime = this.endTime;
  }
  pause() {
    this.playState = "paused";
  }
  play() {
    this.playState = "running";
  }
  cancel() {
    this.playState = "idle";
  }
}

// A clock and timers under the test's hand, and a document whose visibility the test sets; the
// timers go off `early` ms before their time, as the engine's may.
function harness(early = 0) {
  let time = 0;
  const timers = new Map<number, { at: number; run: () => void }>();
  let nextId = 1;
  let visibility: DocumentVisibilityState = "visible";
  let frame: (() => void)[] | null = null;
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  const deps: MotionDeps = {
    doc: document,
    now: () => time,
    setTimer: (run, ms) => {
      timers.set(nextId, { at: time + (ms > early ? ms - early : ms), run });
      return nextId++;
    },
    clearTimer: (id) => void timers.delete(id as number),
    // The frame's animation events have all come when the test's call returns, unless it holds the frame.
    beforeDrawing: (run) => (frame ? frame.push(run) : run()),
  };
  return {
    deps,
    timers,
    advance(ms: number) {
      const end = time + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        time = due[1].at;
        due[1].run();
      }
      time = end;
    },
    /** Fires what `body` starts as the events of one frame, then runs what waits for the frame. */
    inOneFrame(body: () => void) {
      frame = [];
      body();
      const waiting = frame;
      frame = null;
      for (const run of waiting) run();
    },
    setVisibility(state: DocumentVisibilityState) {
      visibility = state;
      document.dispatchEvent(new Event("visibilitychange"));
    },
  };
}

// An element whose animations are `animations`, with an animationstart for `name` fired on it;
// `asked` hears each time the element is asked for its animations. Answers the element.
function start(animations: FakeAnimation[], name: string, asked?: () => void): HTMLElement {
  const element = document.createElement("span");
  document.body.append(element);
  (element as unknown as { getAnimations: () => FakeAnimation[] }).getAnimations = () => (asked?.(), animations);
  for (const animation of animations) animation.effect.target = element;
  const event = new Event("animationstart", { bubbles: true });
  Object.defineProperty(event, "animationName", { value: name });
  element.dispatchEvent(event);
  return element;
}

describe("stepEndlessMotions", () => {
  let h: ReturnType<typeof harness>;
  let stop: () => void;
  const steps = { bob: 450, zzz: 225, line: 60 };

  beforeEach(() => {
    h = harness();
    stop = stepEndlessMotions(steps, h.deps);
  });

  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  it("holds an endless motion and moves it to its place on each beat, every motion on the same beats", () => {
    const bob = new FakeAnimation("bob", Infinity);
    const zzz = new FakeAnimation("zzz", Infinity, 100);
    h.advance(100);
    start([bob], "bob");
    start([zzz], "zzz");
    expect([bob.playState, zzz.playState]).toEqual(["paused", "paused"]);
    // The bob started at 100 and the "z" at 0; their places follow the beats of 450 and 225 ms.
    const seen: [number, number | null, number | null][] = [];
    for (const at of [225, 449, 450, 675, 900]) {
      h.advance(at - (seen.at(-1)?.[0] ?? 100));
      seen.push([at, bob.currentTime, zzz.currentTime]);
    }
    expect(seen).toEqual([
      [225, 0, 225],
      [449, 0, 225],
      [450, 350, 450],
      [675, 350, 675],
      [900, 800, 900],
    ]);
  });

  it.each([
    ["an endless motion that reduced motion runs once", new FakeAnimation("bob", 1, 0, 1)],
    ["a motion that runs once in less than a step", new FakeAnimation("line", 1, 0, 1)],
    ["a motion not drawn in steps", new FakeAnimation("giggle", Infinity)],
  ])("leaves alone %s", (_, animation) => {
    start([animation], animation.animationName);
    h.advance(1000);
    expect(animation.playState).toBe("running");
    expect(h.timers.size).toBe(0);
  });

  it("draws a motion that runs once in steps and ends it when its time is up", () => {
    const line = new FakeAnimation("line", 1, 0, 180);
    h.advance(10);
    start([line], "line");
    const seen: [number, number | null, AnimationPlayState][] = [[10, line.currentTime, line.playState]];
    for (const at of [60, 120, 180, 190]) {
      h.advance(at - seen.at(-1)![0]);
      seen.push([at, line.currentTime, line.playState]);
    }
    expect(seen).toEqual([
      [10, 0, "paused"],
      [60, 50, "paused"],
      [120, 110, "paused"],
      [180, 170, "paused"],
      // It ends at 190, 180 ms after it started, between two beats.
      [190, 180, "finished"],
    ]);
    expect(h.timers.size).toBe(0);
  });

  it("ends a motion that runs once at once in a hidden page", () => {
    const bob = new FakeAnimation("bob", Infinity);
    const line = new FakeAnimation("line", 1, 0, 180);
    start([bob], "bob");
    start([line], "line");
    h.setVisibility("hidden");
    expect([bob.playState, line.playState, line.currentTime]).toEqual(["paused", "finished", 180]);
    h.setVisibility("visible");
    h.advance(60);
    expect(line.currentTime).toBe(180);
  });

  it("moves nothing while the page is hidden, and catches up at once when it shows again", () => {
    const bob = new FakeAnimation("bob", Infinity);
    start([bob], "bob");
    h.advance(450);
    expect(bob.currentTime).toBe(450);
    h.setVisibility("hidden");
    expect(h.timers.size).toBe(0);
    h.advance(10_000);
    expect(bob.currentTime).toBe(450);
    h.setVisibility("visible");
    expect(bob.currentTime).toBe(Math.floor(10_450 / 450) * 450);
    expect(h.timers.size).toBe(1);
  });

  it("drops a motion that ended (its coin changed phase) and stops its timer when none is left", () => {
    const bob = new FakeAnimation("bob", Infinity);
    start([bob], "bob");
    h.advance(450);
    bob.cancel();
    h.advance(450);
    expect(bob.currentTime).toBe(450);
    expect(h.timers.size).toBe(0);
  });

  it("lets go of a motion whose element left the page, which the engine leaves paused, and beats for the others alone", () => {
    const bob = new FakeAnimation("bob", Infinity);
    const zzz = new FakeAnimation("zzz", Infinity);
    start([bob], "bob");
    const logo = start([zzz], "zzz");
    h.advance(225);
    expect(zzz.currentTime).toBe(225);
    logo.remove();
    h.advance(225);
    expect([bob.currentTime, zzz.currentTime]).toEqual([450, 225]);
    // From now on the page wakes on the bob's beats only.
    const beats = () => [...h.timers.values()].map((timer) => timer.at);
    expect(beats()).toEqual([900]);
    bob.effect.target!.remove();
    h.advance(450);
    expect(h.timers.size).toBe(0);
  });

  it("places only the motion that starts, so that many coins starting at once cost one step each", () => {
    // Each held motion counts how often it is moved.
    const counted = (name: string) => {
      const animation = new FakeAnimation(name, Infinity);
      let moves = 0;
      let time = animation.currentTime;
      Object.defineProperty(animation, "currentTime", { get: () => time, set: (value) => ((time = value), moves++) });
      return { animation, moves: () => moves };
    };
    const coins = Array.from({ length: 50 }, () => counted("bob"));
    h.advance(100);
    for (const coin of coins) start([coin.animation], "bob");
    expect(coins.map((coin) => coin.moves())).toEqual(coins.map(() => 1));
    expect(h.timers.size).toBe(1);
    // A faster motion that starts later brings the next beat forward for itself.
    const zzz = new FakeAnimation("zzz", Infinity);
    start([zzz], "zzz");
    expect(h.timers.size).toBe(1);
    h.advance(125);
    expect(zzz.currentTime).toBe(125);
    // That beat is not the coins' own: they stay where they are, untouched.
    expect(coins.map((coin) => coin.moves())).toEqual(coins.map(() => 1));
    h.advance(225);
    expect(coins.map((coin) => coin.moves())).toEqual(coins.map(() => 2));
  });

  it("reads every motion's state before it moves any, so that a beat has the page work out its style once", () => {
    // The page's style goes stale when a motion moves; reading a motion's state brings it up to date,
    // and each time it does so counts as a style recalculation.
    let stale = false;
    let recalcs = 0;
    const watched = (name: string, startedAgo = 0) => {
      const animation = new FakeAnimation(name, Infinity, startedAgo);
      let state = animation.playState;
      let time = animation.currentTime;
      Object.defineProperty(animation, "playState", {
        get: () => {
          if (stale) recalcs++;
          stale = false;
          return state;
        },
        set: (value) => (state = value),
      });
      Object.defineProperty(animation, "currentTime", { get: () => time, set: (value) => ((time = value), (stale = true)) });
      return animation;
    };
    const coins = Array.from({ length: 20 }, () => watched("bob"));
    const zzz = watched("zzz");
    for (const coin of coins) start([coin], "bob");
    start([zzz], "zzz");
    // The frame after the coins were drawn brings the style up to date.
    stale = false;
    recalcs = 0;
    for (const beat of [225, 450, 675, 900]) {
      h.advance(225);
      expect({ beat, recalcs, times: new Set(coins.map((coin) => coin.currentTime)).size }).toEqual({ beat, recalcs: 0, times: 1 });
      stale = false;
    }
    expect([coins[0]!.currentTime, zzz.currentTime]).toEqual([900, 900]);
  });

  it("wakes once a beat when the timers go off a little early, and still moves each motion on its beat", () => {
    stop();
    h = harness(2);
    let timersSet = 0;
    const setTimer = h.deps.setTimer;
    stop = stepEndlessMotions(steps, { ...h.deps, setTimer: (run, ms) => (timersSet++, setTimer(run, ms)) });
    const bob = new FakeAnimation("bob", Infinity);
    start([bob], "bob");
    const seen: (number | null)[] = [];
    for (let beat = 1; beat <= 4; beat++) {
      h.advance(450);
      seen.push(bob.currentTime);
    }
    expect(seen).toEqual([450, 900, 1350, 1800]);
    expect(timersSet).toBe(5);
  });

  it("takes over what starts in one frame after its events, asking for the animations before holding any", () => {
    // Holding an animation makes the engine bring the styles up to date when it is next asked for
    // animations: every element is asked before any is held.
    const order: string[] = [];
    const lines = Array.from({ length: 50 }, () => {
      const line = new FakeAnimation("line", 1, 0, 180);
      const pause = line.pause.bind(line);
      line.pause = () => (order.push("hold"), pause());
      return line;
    });
    h.inOneFrame(() => {
      for (const line of lines) start([line], "line", () => order.push("ask"));
      expect(lines.every((line) => line.playState === "running")).toBe(true);
    });
    expect(order).toEqual([...lines.map(() => "ask"), ...lines.map(() => "hold")]);
    expect(lines.every((line) => line.playState === "paused")).toBe(true);
    expect(h.timers.size).toBe(1);
    h.advance(200);
    expect(lines.every((line) => line.playState === "finished")).toBe(true);
  });

  it("reads every held motion's state before it moves any, on each beat", () => {
    const order: string[] = [];
    const coins = Array.from({ length: 20 }, () => {
      const coin = new FakeAnimation("bob", Infinity);
      let state: AnimationPlayState = "running";
      let time = coin.currentTime;
      Object.defineProperty(coin, "playState", { get: () => (order.push("read"), state), set: (value) => (state = value) });
      Object.defineProperty(coin, "currentTime", { get: () => time, set: (value) => (order.push("move"), (time = value)) });
      return coin;
    });
    h.inOneFrame(() => {
      for (const coin of coins) start([coin], "bob");
    });
    order.length = 0;
    h.advance(450);
    expect(order).toEqual([...coins.map(() => "read"), ...coins.map(() => "move")]);
  });

  it("takes over nothing that started in a frame it had not reached when stopped", () => {
    const bob = new FakeAnimation("bob", Infinity);
    h.inOneFrame(() => {
      start([bob], "bob");
      stop();
    });
    expect(bob.playState).toBe("running");
    expect(h.timers.size).toBe(0);
  });

  it("lets its motions run on their own again when stopped", () => {
    const bob = new FakeAnimation("bob", Infinity);
    start([bob], "bob");
    stop();
    expect(bob.playState).toBe("running");
    expect(h.timers.size).toBe(0);
    // Stopped, it takes nothing new.
    const later = new FakeAnimation("bob", Infinity);
    start([later], "bob");
    expect(later.playState).toBe("running");
  });
});
