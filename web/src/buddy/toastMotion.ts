// How a toast moves: it springs in, slides out, and moves to its new place when the stack changes.
// Every motion is handed to the engine as one Web Animation of `transform` and `opacity` whose frames
// were computed here once, when the motion starts: the engine then runs it on its compositor, and no
// script runs per frame. A motion that starts while another runs starts where that one is at that
// moment, and what the new one does not move goes on as before (a toast pushed out while it still
// springs in keeps springing up as it slides away).

export interface Spring {
  stiffness: number;
  damping: number;
  mass: number;
}

/** The toasts' spring. */
export const toastSpring: Spring = { stiffness: 420, damping: 28, mass: 1 };

/** How long the slide out lasts. */
export const toastExitMs = 200;

/** How far below its place a toast starts, at what scale, and how far right it slides out. */
export const toastEnterOffset = 40;
export const toastEnterScale = 0.9;
export const toastExitOffset = 60;

/** The time between two computed frames of a motion (the display's frame). */
export const frameMs = 1000 / 60;

// The spring is at rest once it is within this share of its way from the end, and barely moving.
const restShare = 0.001;
const restSpeed = 0.01;

/**
 * The spring's way from its start (0) to its end (1), from rest, sampled every `stepMs` until it
 * rests; the last value is 1.
 */
export function springCurve(spring: Spring = toastSpring, stepMs: number = frameMs): number[] {
  const w0 = Math.sqrt(spring.stiffness / spring.mass);
  const zeta = spring.damping / (2 * Math.sqrt(spring.stiffness * spring.mass));
  // Distance left to go (1 - way) and its speed, for a spring released from rest at 1.
  let left: (t: number) => number;
  let speed: (t: number) => number;
  if (zeta < 1) {
    const w1 = w0 * Math.sqrt(1 - zeta * zeta);
    const k = (zeta * w0) / w1;
    left = (t) => Math.exp(-zeta * w0 * t) * (Math.cos(w1 * t) + k * Math.sin(w1 * t));
    speed = (t) => -Math.exp(-zeta * w0 * t) * ((w0 * w0) / w1) * Math.sin(w1 * t);
  } else if (zeta === 1) {
    left = (t) => Math.exp(-w0 * t) * (1 + w0 * t);
    speed = (t) => -Math.exp(-w0 * t) * w0 * w0 * t;
  } else {
    const r = w0 * Math.sqrt(zeta * zeta - 1);
    const slow = -zeta * w0 + r;
    const fast = -zeta * w0 - r;
    left = (t) => (fast * Math.exp(slow * t) - slow * Math.exp(fast * t)) / (fast - slow);
    speed = (t) => ((fast * slow) * (Math.exp(slow * t) - Math.exp(fast * t))) / (fast - slow);
  }
  const way = [0];
  // Ten seconds at most, whatever the spring.
  for (let i = 1; i < 10_000 / stepMs; i++) {
    const t = (i * stepMs) / 1000;
    if (Math.abs(left(t)) < restShare && Math.abs(speed(t)) < restSpeed) break;
    way.push(1 - left(t));
  }
  way.push(1);
  return way;
}

// A cubic Bézier easing from (0, 0) to (1, 1) through the control points (x1, y1) and (x2, y2).
function cubicBezier(x1: number, y1: number, x2: number, y2: number): (u: number) => number {
  const at = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  return (u) => {
    if (u <= 0) return 0;
    if (u >= 1) return 1;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 30; i++) {
      const mid = (lo + hi) / 2;
      if (at(x1, x2, mid) < u) lo = mid;
      else hi = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
  };
}

/** The slide out's easing: slow at both ends. */
export const easeInOut = cubicBezier(0.42, 0, 0.58, 1);

/** What a moved element shows: its offset, scale and opacity. */
export interface Pose {
  x: number;
  y: number;
  scale: number;
  opacity: number;
}

export type PoseKey = keyof Pose;

/** An element at its place, as drawn without any motion. */
export const restPose: Pose = { x: 0, y: 0, scale: 1, opacity: 1 };

/** One value on its way: from `from` at `start` to `to`, along `way` (0 to 1 over the elapsed ms). */
interface Track {
  from: number;
  to: number;
  start: number;
  durationMs: number;
  way: (elapsedMs: number) => number;
}

let computedCurve: number[] | undefined;

/** The toasts' spring curve, computed once. */
function toastCurve(): number[] {
  computedCurve ??= springCurve(toastSpring, frameMs);
  return computedCurve;
}

/** The spring's way after `elapsedMs`, between its computed frames. */
export function springWay(elapsedMs: number, curve: number[] = toastCurve()): number {
  const at = elapsedMs / frameMs;
  if (at <= 0) return 0;
  if (at >= curve.length - 1) return 1;
  const i = Math.floor(at);
  return curve[i]! + (curve[i + 1]! - curve[i]!) * (at - i);
}

function springTrack(from: number, to: number, start: number, scale: number): Track {
  const curve = toastCurve();
  if (scale === 0) return { from, to, start, durationMs: 0, way: () => 1 };
  return { from, to, start, durationMs: (curve.length - 1) * frameMs * scale, way: (elapsed) => springWay(elapsed / scale, curve) };
}

function easedTrack(from: number, to: number, start: number, durationMs: number): Track {
  return { from, to, start, durationMs, way: (elapsed) => (durationMs <= 0 ? 1 : easeInOut(elapsed / durationMs)) };
}

function valueAt(track: Track, now: number): number {
  return track.from + (track.to - track.from) * track.way(Math.max(0, now - track.start));
}

export interface AnimatedElement {
  animate?: (keyframes: Keyframe[], options: KeyframeAnimationOptions) => Animation;
}

export interface MotionClock {
  now: () => number;
  /** Whether the user asked for reduced motion: then every motion takes 1 ms. */
  reduced: () => boolean;
}

export const pageClock: MotionClock = {
  now: () => performance.now(),
  reduced: () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches,
};

/** The CSS transform of a pose (the order the stack's motions always used: x, y, then scale). */
export function poseTransform(pose: Pose): string {
  return `translateX(${round(pose.x)}px) translateY(${round(pose.y)}px) scale(${round(pose.scale)})`;
}

const round = (v: number) => Math.round(v * 1000) / 1000;

/**
 * The motions of one element: each starts from where the element is now. Without Web Animations in
 * the page (tests' document), motions end at once.
 */
export class ElementMotion {
  private tracks = new Map<PoseKey, Track>();
  private animation: Animation | undefined;
  private ended: (() => void) | undefined;

  constructor(
    private readonly element: AnimatedElement,
    private readonly clock: MotionClock = pageClock,
  ) {}

  /** Where the element is now. */
  pose(now: number = this.clock.now()): Pose {
    const pose = { ...restPose };
    for (const [key, track] of this.tracks) pose[key] = valueAt(track, now);
    return pose;
  }

  /** Springs the given values from `from` (or from where they are) to `to`. */
  spring(to: Partial<Pose>, from: Partial<Pose> = {}): void {
    const now = this.clock.now();
    const current = this.pose(now);
    const scale = this.clock.reduced() ? 0 : 1;
    for (const key of Object.keys(to) as PoseKey[]) {
      this.tracks.set(key, springTrack(from[key] ?? current[key], to[key]!, now, scale));
    }
    this.run(now);
  }

  /** Eases the given values from where they are to `to` over `durationMs`; `onEnd` once they are there. */
  ease(to: Partial<Pose>, durationMs: number, onEnd?: () => void): void {
    const now = this.clock.now();
    const current = this.pose(now);
    const duration = this.clock.reduced() ? 1 : durationMs;
    for (const key of Object.keys(to) as PoseKey[]) this.tracks.set(key, easedTrack(current[key], to[key]!, now, duration));
    this.run(now, onEnd, to);
  }

  /** Stops every motion where it is, dropping what was to happen at its end. */
  stop(): void {
    this.ended = undefined;
    this.animation?.cancel();
    this.animation = undefined;
    this.tracks.clear();
  }

  // Hands the whole motion from now to the end of its longest track to the engine as one animation.
  // `hold` is the pose kept after the end (a toast that slid out stays out until it is taken away).
  private run(now: number, onEnd?: () => void, hold?: Partial<Pose>): void {
    this.ended = undefined;
    this.animation?.cancel();
    this.animation = undefined;
    let end = now;
    for (const track of this.tracks.values()) end = Math.max(end, track.start + track.durationMs);
    const durationMs = end - now;
    const finish = () => {
      for (const [key, track] of this.tracks) if (key in restPose && track.to === restPose[key]) this.tracks.delete(key);
      const done = this.ended;
      this.ended = undefined;
      done?.();
    };
    this.ended = onEnd;
    if (!this.element.animate || durationMs < 1) {
      finish();
      return;
    }
    const steps = Math.max(1, Math.ceil(durationMs / frameMs));
    const frames: Keyframe[] = [];
    for (let i = 0; i <= steps; i++) {
      const pose = this.pose(now + (durationMs * i) / steps);
      frames.push({ offset: i / steps, transform: poseTransform(pose), opacity: Math.min(1, Math.max(0, round(pose.opacity))) });
    }
    const animation = this.element.animate(frames, { duration: durationMs, easing: "linear", fill: hold ? "forwards" : "none" });
    this.animation = animation;
    animation.onfinish = () => {
      if (this.animation === animation) finish();
    };
  }
}
