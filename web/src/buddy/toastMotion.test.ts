import { describe, expect, it } from "vitest";
import { easeInOut, ElementMotion, frameMs, poseTransform, springCurve, springWay, toastSpring, type MotionClock } from "./toastMotion";

// The spring integrated step by step (semi-implicit Euler, 0.1 ms steps), independently of the
// closed form the curve is computed with.
function integrated(atMs: number): number {
  const { stiffness, damping, mass } = toastSpring;
  let x = 0;
  let v = 0;
  const dt = 0.0001;
  for (let t = 0; t < atMs / 1000 - 1e-9; t += dt) {
    v += ((-stiffness * (x - 1) - damping * v) / mass) * dt;
    x += v * dt;
  }
  return x;
}

describe("the toasts' spring", () => {
  const curve = springCurve();

  it("follows the spring's physics frame by frame, overshoots once and rests within about half a second", () => {
    expect(curve[0]).toBe(0);
    expect(curve.at(-1)).toBe(1);
    for (const i of [1, 5, 10, 15, 20, 25]) expect(curve[i]).toBeCloseTo(integrated(i * frameMs), 2);
    const peak = Math.max(...curve);
    expect(peak).toBeGreaterThan(1.04);
    expect(peak).toBeLessThan(1.1);
    const durationMs = (curve.length - 1) * frameMs;
    expect(durationMs).toBeGreaterThan(400);
    expect(durationMs).toBeLessThan(700);
  });

  it("answers its way between frames, 0 before it starts and 1 after it rests", () => {
    expect(springWay(-5, curve)).toBe(0);
    expect(springWay(frameMs * 2.5, curve)).toBeCloseTo((curve[2]! + curve[3]!) / 2, 10);
    expect(springWay(10_000, curve)).toBe(1);
  });

  it("eases the slide out slowly at both ends", () => {
    expect([easeInOut(0), easeInOut(0.5), easeInOut(1)].map((v) => +v.toFixed(4))).toEqual([0, 0.5, 1]);
    expect(easeInOut(0.1)).toBeLessThan(0.05);
    expect(easeInOut(0.9)).toBeGreaterThan(0.95);
  });
});

// An element that records the animations handed to it, on a clock the test moves.
function recorder() {
  const clock = { at: 0, reduced: false };
  type Recorded = Animation & { cancelled: boolean };
  const made: { frames: Keyframe[]; options: KeyframeAnimationOptions; animation: Recorded }[] = [];
  const element = {
    animate(frames: Keyframe[], options: KeyframeAnimationOptions) {
      const animation = {
        cancelled: false,
        onfinish: null,
        cancel() {
          animation.cancelled = true;
        },
      } as unknown as Recorded;
      made.push({ frames, options, animation });
      return animation;
    },
  };
  const motionClock: MotionClock = { now: () => clock.at, reduced: () => clock.reduced };
  return { clock, made, motion: new ElementMotion(element, motionClock) };
}

const finish = (animation: Animation) => animation.onfinish?.call(animation, {} as AnimationPlaybackEvent);

describe("ElementMotion", () => {
  it("springs a toast in from 40 px below at 90 % scale and transparent, as one linear animation of computed frames", () => {
    const { made, motion } = recorder();
    motion.spring({ opacity: 1, y: 0, scale: 1 }, { opacity: 0, y: 40, scale: 0.9 });
    expect(made).toHaveLength(1);
    const { frames, options } = made[0]!;
    expect(frames[0]).toEqual({ offset: 0, transform: "translateX(0px) translateY(40px) scale(0.9)", opacity: 0 });
    expect(frames.at(-1)).toEqual({ offset: 1, transform: poseTransform({ x: 0, y: 0, scale: 1, opacity: 1 }), opacity: 1 });
    expect(options).toMatchObject({ easing: "linear", fill: "none" });
    expect(options.duration).toBeCloseTo((springCurve().length - 1) * frameMs, 6);
    // The overshoot shows in the offset; the opacity never goes past 1.
    expect(frames.some((f) => /translateY\(-/.test(String(f.transform)))).toBe(true);
    expect(frames.every((f) => Number(f.opacity) <= 1)).toBe(true);
  });

  it("starts a motion where the element is: a toast pushed out while springing in slides from there and keeps springing up", () => {
    const { clock, made, motion } = recorder();
    motion.spring({ opacity: 1, y: 0, scale: 1 }, { opacity: 0, y: 40, scale: 0.9 });
    clock.at = 100;
    const now = motion.pose();
    const ended: string[] = [];
    motion.ease({ opacity: 0, x: 60 }, 200, () => ended.push("gone"));
    const [enter, exit] = made;
    expect(enter!.animation.cancelled).toBe(true);
    expect(exit!.frames[0]).toEqual({ offset: 0, transform: poseTransform({ ...now, x: 0 }), opacity: +now.opacity.toFixed(3) });
    // It lasts as long as the spring still runs; the slide itself is over after 200 ms.
    expect(exit!.options.duration).toBeCloseTo((springCurve().length - 1) * frameMs - 100, 6);
    expect(exit!.options.fill).toBe("forwards");
    const atSlideEnd = motion.pose(300);
    expect(atSlideEnd.x).toBe(60);
    expect(atSlideEnd.opacity).toBe(0);
    expect(atSlideEnd.y).toBeCloseTo(40 * (1 - springWay(300)), 6);
    expect(ended).toEqual([]);
    finish(exit!.animation);
    expect(ended).toEqual(["gone"]);
  });

  it("takes 1 ms for every motion under reduced motion", () => {
    const { clock, made, motion } = recorder();
    clock.reduced = true;
    const ended: string[] = [];
    motion.spring({ opacity: 1, y: 0, scale: 1 }, { opacity: 0, y: 40, scale: 0.9 });
    motion.ease({ opacity: 0, x: 60 }, 200, () => ended.push("gone"));
    // The spring is over at once; the slide out is handed over as a 1 ms animation.
    expect(made.map((m) => m.options.duration)).toEqual([1]);
    finish(made[0]!.animation);
    expect(ended).toEqual(["gone"]);
  });

  it("ends at once without Web Animations in the page", () => {
    const clock: MotionClock = { now: () => 0, reduced: () => false };
    const motion = new ElementMotion({}, clock);
    const ended: string[] = [];
    motion.ease({ opacity: 0, x: 60 }, 200, () => ended.push("gone"));
    expect(ended).toEqual(["gone"]);
  });
});
