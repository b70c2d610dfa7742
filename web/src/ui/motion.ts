// Small motions, drawn in steps. Every frame a page puts on screen costs the program a composite of
// its whole window, so a coin that bobs or a "z" that floats for ever would keep a core busy at the
// display's frame rate, and a running animation asks for every frame even when it moves nothing.
// These motions are slow and small: they are held instead, and a timer moves each one to where it
// would be at that moment, a few times a second, every coin of the page on the same beat so that one
// frame moves them all. A hidden page moves nothing. The same goes for the typing pencil of a
// conversation's status bar, which sways for as long as the peer types, and for the short fade and
// slide of each new line of a conversation, which comes twice a second while two people chat: it is
// drawn in a few places and then ends where it would have.

/**
 * The animations drawn in steps, by name, with the time between two steps in ms: endless ones, and
 * ones that run once (held only when they last longer than a step; reduced motion runs them in 1 ms).
 */
export const steppedMotions: Readonly<Record<string, number>> = Object.freeze({
  // The asleep coin's 0.6 px bob over 3.6 s: eight places a cycle, below a pixel apart.
  "vm-coin-bob": 450,
  // The floating "z z" over 3.6 s: sixteen places a cycle, a pixel or so apart. Every second beat
  // is also the bob's.
  "vm-coin-zzz": 225,
  // The typing pencil's sway of 3 px and 8° each way in 0.6 s: four places a way.
  "vm-pencil": 150,
  // A new line's fade in and 3 px slide up over 0.18 s: three places a pixel apart, then its end.
  "vm-line-in": 60,
});

export interface MotionDeps {
  doc: Document;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (timer: unknown) => void;
  /** Runs `run` once the animation events of this frame have all come, before the frame is drawn. */
  beforeDrawing: (run: () => void) => void;
}

interface Held {
  animation: Animation;
  step: number;
  /** The time, on `now`'s clock, at which the animation's own time was 0. */
  origin: number;
  /** The animation's own time at which it ends; Infinity for an endless one. */
  end: number;
  /** The own time it was last put at; none before its first place. */
  placed?: number;
}

const pageDeps = (): MotionDeps => ({
  doc: document,
  now: () => performance.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  // The engine sends a frame's animation events before it runs the frame's callbacks.
  beforeDrawing: (run) => void requestAnimationFrame(run),
});

function animationName(animation: Animation): string | undefined {
  return (animation as Partial<CSSAnimation>).animationName;
}

/**
 * Takes over every animation of `steps` that runs in the document or starts there later; answers
 * a function that lets go of them (they run on their own again) and stops watching.
 */
export function stepEndlessMotions(steps: Readonly<Record<string, number>> = steppedMotions, deps: MotionDeps = pageDeps()): () => void {
  const { doc, now } = deps;
  const held = new Map<Animation, Held>();
  let timer: unknown;

  let timerAt = Infinity;

  const stopTimer = () => {
    if (timer !== undefined) deps.clearTimer(timer);
    timer = undefined;
    timerAt = Infinity;
  };

  // Lets a motion that runs once end where it ends, and stops holding it.
  const finish = (entry: Held) => {
    held.delete(entry.animation);
    entry.animation.finish();
  };

  // Reading an animation's state makes the engine bring the page's styles up to date, and moving one
  // makes them stale again: so every state is read before any animation is moved, and the page's
  // styles are brought up to date once a beat rather than once an animation (which, in a long
  // conversation or list, cost as much as the whole page's styles each time).

  // Puts an animation whose state was read at its place for the beat `at` falls in; answers false
  // for one whose time is up, which is ended. An animation already at that place is not touched:
  // setting its time, even to the same value, has the page work out its style again.
  const move = (entry: Held, at: number) => {
    if (at - entry.origin >= entry.end) {
      finish(entry);
      return false;
    }
    const time = Math.max(0, Math.floor(at / entry.step) * entry.step - entry.origin);
    if (entry.placed !== time) {
      entry.animation.currentTime = time;
      entry.placed = time;
    }
    return true;
  };
  // Lets go of the animations that ended (a coin whose phase changed) or whose element left the
  // page, and answers the others. The engine does not end the held (paused) animation of an element
  // taken out of the page, so that is looked at first.
  const live = (entries: Iterable<Held>) =>
    [...entries].filter((entry) => {
      const target = (entry.animation.effect as KeyframeEffect | null)?.target;
      if (target?.isConnected !== false && entry.animation.playState !== "idle") return true;
      held.delete(entry.animation);
      return false;
    });
  const place = (at: number) => {
    for (const entry of live(held.values())) move(entry, at);
  };
  // The next beat, or sooner the end of a motion that runs once.
  const nextBeat = (entry: Held, at: number) => Math.min((Math.floor(at / entry.step) + 1) * entry.step, entry.origin + entry.end);

  // The timer goes off at the next beat of any held animation; `onlyEarlier` keeps a timer that is
  // due no later (an animation that starts needs no other beat than the ones already coming).
  const schedule = (entries: Iterable<Held> = held.values(), onlyEarlier = false, at = now()) => {
    // A hidden page shows no motion: one that runs once is over at once.
    if (doc.visibilityState !== "visible") for (const entry of held.values()) if (entry.end !== Infinity) finish(entry);
    if (held.size === 0 || doc.visibilityState !== "visible") return stopTimer();
    let next = Infinity;
    for (const entry of entries) next = Math.min(next, nextBeat(entry, at));
    if (onlyEarlier && timer !== undefined && timerAt <= next) return;
    stopTimer();
    if (next === Infinity) return;
    timerAt = next;
    const beat = next;
    timer = deps.setTimer(() => {
      timer = undefined;
      timerAt = Infinity;
      // The engine's timers may go off a little before their time: the beat is the one the timer was
      // set for, so that the page does not wake again a moment later for the same beat.
      const at = Math.max(now(), beat);
      place(at);
      schedule(held.values(), false, at);
    }, Math.max(0, next - at));
  };

  // What holding `animation` would take (read before any animation is held), or nothing for one
  // not drawn in steps or held already.
  const holding = (animation: Animation): Held | undefined => {
    const step = steps[animationName(animation) ?? ""];
    const effect = animation.effect;
    if (step === undefined || !effect) return undefined;
    const end = effect.getTiming().iterations === Infinity ? Infinity : Number(effect.getComputedTiming?.().endTime ?? 0);
    if (!(end > step)) return undefined;
    if (held.has(animation)) return undefined;
    return { animation, step, origin: now() - Number(animation.currentTime ?? 0), end };
  };
  const takeOver = (entries: readonly Held[]) => {
    for (const entry of entries) {
      entry.animation.pause();
      held.set(entry.animation, entry);
    }
    return entries;
  };

  // A coin that starts its motion (drawn, or moved in the page) joins the beat: only it is placed.
  // What starts in one frame (the rows a search brings, a page of older lines) is taken over at once
  // after the frame's events: asking each element for its animations in turn, with the one before
  // held in between, would have the engine bring the styles up to date again for every one.
  const starting: { target: Element; name: string }[] = [];
  let stopped = false;
  const takeStarted = () => {
    const found = starting.splice(0).flatMap(({ target, name }) => target.getAnimations().filter((animation) => animationName(animation) === name));
    const entries = found.map(holding).filter((entry) => entry !== undefined);
    const at = now();
    const taken = takeOver(entries).filter((entry) => move(entry, at));
    if (taken.length > 0) schedule(taken, true);
  };
  const onStart = (event: Event) => {
    const name = (event as AnimationEvent).animationName;
    const target = event.target as Element | null;
    if (steps[name] === undefined || !target?.getAnimations) return;
    starting.push({ target, name });
    if (starting.length === 1) deps.beforeDrawing(() => stopped || takeStarted());
  };

  const onVisibility = () => {
    if (doc.visibilityState === "visible") place(now());
    schedule();
  };

  // What already runs (the page rendered before this) and, from now on, what starts.
  takeOver((doc.getAnimations?.() ?? []).map(holding).filter((entry) => entry !== undefined));
  place(now());
  schedule();
  doc.addEventListener("animationstart", onStart, true);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    stopped = true;
    starting.length = 0;
    doc.removeEventListener("animationstart", onStart, true);
    doc.removeEventListener("visibilitychange", onVisibility);
    stopTimer();
    for (const entry of held.values()) if (entry.animation.playState !== "idle") entry.animation.play();
    held.clear();
  };
}
