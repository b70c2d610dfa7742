// Sounds the pages play through the page's one audio context: the embedded BUZZ sound file, and the
// synthesised ding, doors and BUZZ.
import { xhrBytes } from "../core/xhr";

export type SoundName = "ding" | "door-open" | "door-close" | "buzz";

/** The address of the embedded BUZZ sound, relative to the page. */
export const buzzSoundUrl = "./messenger-buzz-2.mp3";

let context: AudioContext | undefined;
let buzzBuffer: AudioBuffer | undefined;
let buzzLoading: Promise<AudioBuffer | undefined> | undefined;

// A running context keeps the engine's audio thread and its audio service busy even in silence, in
// a hidden window too. The page's context rests (is suspended) once nothing has asked for it for a
// while and nothing holds it (a ring that repeats), and wakes again for the next sound.
export const audioRestMs = 10_000;
let resting = false;
let holds = 0;
let restTimer: ReturnType<typeof setTimeout> | undefined;

function restLater(): void {
  if (restTimer !== undefined) clearTimeout(restTimer);
  restTimer = setTimeout(() => {
    restTimer = undefined;
    if (!context || holds > 0 || context.state !== "running") return;
    resting = true;
    context.suspend().catch(() => (resting = false));
  }, audioRestMs);
}

// Wakes a resting context; answers whether it was resting.
function wake(): boolean {
  restLater();
  if (!resting || !context) return false;
  resting = false;
  void context.resume().catch(() => {});
  return true;
}

function hasAudio(): boolean {
  return typeof AudioContext === "function";
}

/** Creates the page's audio context or resumes it; answers whether sound can play (true without audio support). */
export function unlockAudio(): boolean {
  if (!hasAudio()) return true;
  try {
    if (wake()) return true;
    context ??= new AudioContext();
    if (context.state === "suspended") void context.resume().catch(() => {});
    return context.state !== "suspended";
  } catch {
    context = undefined;
    return false;
  }
}

// Making the page's first context waits, in the page's own task, for the engine to ready its audio
// output (its audio service, the output device): a tenth of a second to a second. Asking the engine
// for its devices readies the same output without holding the page, so the press that lets sounds
// play is handled first and the context made once the output is ready, when making it is quick.
export const audioWarmUpLimitMs = 2000;

export interface AudioWarmUp {
  /** Readies the engine's audio output without holding the page. */
  warm: () => Promise<unknown>;
  /** Runs `fn` in a later task. */
  later: (fn: () => void, ms: number) => void;
}

const pageWarmUp = (): AudioWarmUp => ({
  warm: () => (typeof navigator !== "undefined" && navigator.mediaDevices?.enumerateDevices ? navigator.mediaDevices.enumerateDevices() : Promise.resolve()),
  later: (fn, ms) => void setTimeout(fn, ms),
});

let unlocking: Promise<boolean> | undefined;

/**
 * `unlockAudio` after the task of the press that asks for it, once the engine's audio output is
 * ready (or `audioWarmUpLimitMs` went by); a page with a context already unlocks at once.
 */
export function unlockAudioSoon(deps: AudioWarmUp = pageWarmUp()): Promise<boolean> {
  if (context || !hasAudio()) return Promise.resolve(unlockAudio());
  unlocking ??= new Promise<boolean>((done) => {
    let settled = false;
    const unlock = () => {
      if (settled) return;
      settled = true;
      unlocking = undefined;
      done(unlockAudio());
    };
    deps.later(unlock, audioWarmUpLimitMs);
    let warming: Promise<unknown>;
    try {
      warming = deps.warm();
    } catch {
      warming = Promise.resolve();
    }
    // Even when the output is ready at once, the context is made in a task of its own.
    void warming.then(
      () => deps.later(unlock, 0),
      () => deps.later(unlock, 0),
    );
  });
  return unlocking;
}

/** The page's audio context; made once the page has had a user activation. */
export function audioContext(): AudioContext | undefined {
  if (!context && typeof navigator !== "undefined" && navigator.userActivation?.hasBeenActive) unlockAudio();
  return context;
}

/** Whether a sound asked for now would be heard: the page has a running audio context, or a resting one. */
export function soundCanPlay(): boolean {
  return audioContext()?.state === "running" || (resting && context !== undefined);
}

/**
 * Runs `play` once `ctx` runs: at once, or when the page's resting context has woken; answers false
 * (and plays nothing) when it neither runs nor rests.
 */
export function whenAudioRuns(ctx: BaseAudioContext, play: () => void): boolean {
  if (ctx === context && wake()) {
    void (ctx as AudioContext).resume().then(play, () => {});
    return true;
  }
  if (ctx.state !== "running") return false;
  play();
  return true;
}

/** Keeps the page's context awake (waking it when it rests) until the answered release is called. */
export function holdAudio(): () => void {
  holds += 1;
  wake();
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    holds -= 1;
    restLater();
  };
}

/**
 * Loads and decodes the BUZZ sound once; a failure lets the next BUZZ try again. The file is read
 * through XMLHttpRequest: the engine refuses `fetch` on the app's own scheme.
 */
export function loadBuzzSound(ctx: BaseAudioContext, read: (url: string) => Promise<ArrayBuffer> = xhrBytes): Promise<AudioBuffer | undefined> {
  buzzLoading ??= (async () => {
    buzzBuffer = await ctx.decodeAudioData(await read(buzzSoundUrl));
    return buzzBuffer;
  })().catch(() => {
    buzzLoading = undefined;
    return undefined;
  });
  return buzzLoading;
}

function playBuffer(ctx: BaseAudioContext, buffer: AudioBuffer, volume: number): void {
  const source = ctx.createBufferSource();
  const gain = ctx.createGain();
  source.buffer = buffer;
  gain.gain.value = Math.min(1, volume * 3);
  source.connect(gain).connect(ctx.destination);
  source.onended = () => gain.disconnect();
  source.start();
}

/** Plays a sound; answers false when no running audio context can play it. */
export function playSound(sound: SoundName, volume = 0.2): boolean {
  const ctx = audioContext();
  if (!ctx) return false;
  return whenAudioRuns(ctx, () => {
    if (sound !== "buzz") synthSound(ctx, sound, volume);
    else if (buzzBuffer) playBuffer(ctx, buzzBuffer, volume);
    else void loadBuzzSound(ctx).then((buffer) => (buffer ? playBuffer(ctx, buffer, volume) : synthSound(ctx, "buzz", volume)));
  });
}

interface Tone {
  f: number;
  glide?: number;
  at?: number;
  length: number;
  level: number;
  wave?: OscillatorType;
}

interface Noise {
  at?: number;
  length: number;
  level: number;
  f: number;
  q?: number;
}

interface Creak {
  at?: number;
  from: number;
  to: number;
  length: number;
}

/** What each synthesised sound is made of, times in seconds from its start. */
export const soundRecipes: Record<Exclude<SoundName, "buzz">, { tones?: Tone[]; noises?: Noise[]; creaks?: Creak[] }> = {
  ding: {
    tones: [
      { f: 1568, length: 0.55, level: 0.8 },
      { f: 1568 * 2.76, length: 0.18, level: 0.18 },
      { f: 8467.2, length: 0.08, level: 0.08 },
      { f: 2093, at: 0.09, length: 0.6, level: 0.45 },
    ],
  },
  "door-open": {
    noises: [{ length: 0.05, level: 0.9, f: 2600, q: 3 }],
    creaks: [{ at: 0.06, from: 220, to: 520, length: 0.55 }],
  },
  "door-close": {
    creaks: [{ from: 480, to: 240, length: 0.32 }],
    tones: [{ f: 110, glide: 60, at: 0.32, length: 0.25, level: 0.9 }],
    noises: [
      { at: 0.33, length: 0.08, level: 0.7, f: 900, q: 1.2 },
      { at: 0.4, length: 0.04, level: 0.6, f: 3000, q: 4 },
    ],
  },
};

const floor = 0.0001;

function tone(ctx: BaseAudioContext, out: AudioNode, t: number, { f, glide, at = 0, length, level, wave = "sine" }: Tone): void {
  const a = t + at;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = wave;
  osc.frequency.setValueAtTime(f, a);
  if (glide !== undefined) osc.frequency.exponentialRampToValueAtTime(glide, a + length);
  gain.gain.setValueAtTime(floor, a);
  gain.gain.exponentialRampToValueAtTime(level, a + 0.008);
  gain.gain.exponentialRampToValueAtTime(floor, a + length);
  osc.connect(gain).connect(out);
  osc.start(a);
  osc.stop(a + length + 0.05);
}

function noise(ctx: BaseAudioContext, out: AudioNode, t: number, { at = 0, length, level, f, q = 1 }: Noise): void {
  const a = t + at;
  const samples = Math.max(1, Math.floor(ctx.sampleRate * length));
  const buffer = ctx.createBuffer(1, samples, ctx.sampleRate);
  const data = buffer.getChannelData(0);
  for (let i = 0; i < samples; i++) data[i] = (Math.random() * 2 - 1) * (1 - i / samples);
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  const band = ctx.createBiquadFilter();
  band.type = "bandpass";
  band.frequency.value = f;
  band.Q.value = q;
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(level, a);
  gain.gain.exponentialRampToValueAtTime(floor, a + length);
  source.connect(band).connect(gain).connect(out);
  source.start(a);
}

function creak(ctx: BaseAudioContext, out: AudioNode, t: number, { at = 0, from, to, length }: Creak): void {
  const a = t + at;
  const saw = ctx.createOscillator();
  saw.type = "sawtooth";
  saw.frequency.setValueAtTime(from, a);
  saw.frequency.exponentialRampToValueAtTime(to, a + length);
  const wobble = ctx.createOscillator();
  wobble.frequency.value = 23;
  const depth = ctx.createGain();
  depth.gain.value = from * 0.06;
  wobble.connect(depth).connect(saw.frequency);
  const band = ctx.createBiquadFilter();
  band.type = "bandpass";
  band.frequency.value = 1400;
  band.Q.value = 6;
  const gain = ctx.createGain();
  gain.gain.setValueAtTime(floor, a);
  gain.gain.exponentialRampToValueAtTime(0.5, a + 0.05);
  gain.gain.setValueAtTime(0.5, a + 0.7 * length);
  gain.gain.exponentialRampToValueAtTime(floor, a + length);
  saw.connect(band).connect(gain).connect(out);
  for (const osc of [saw, wobble]) {
    osc.start(a);
    osc.stop(a + length + 0.05);
  }
}

function synthBuzz(ctx: BaseAudioContext, out: AudioNode, t: number): void {
  const square = ctx.createOscillator();
  square.type = "square";
  square.frequency.setValueAtTime(155, t);
  square.frequency.linearRampToValueAtTime(128, t + 0.7);
  const amp = ctx.createGain();
  amp.gain.value = 0.55;
  const flutter = ctx.createOscillator();
  flutter.type = "square";
  flutter.frequency.value = 34;
  const depth = ctx.createGain();
  depth.gain.value = 0.45;
  flutter.connect(depth).connect(amp.gain);
  const low = ctx.createBiquadFilter();
  low.type = "lowpass";
  low.frequency.value = 1800;
  const envelope = ctx.createGain();
  envelope.gain.setValueAtTime(floor, t);
  envelope.gain.exponentialRampToValueAtTime(0.6, t + 0.02);
  envelope.gain.setValueAtTime(0.6, t + 0.55);
  envelope.gain.exponentialRampToValueAtTime(floor, t + 0.75);
  square.connect(amp).connect(low).connect(envelope).connect(out);
  for (const osc of [square, flutter]) {
    osc.start(t);
    osc.stop(t + 0.8);
  }
}

/** Plays a synthesised sound 20 ms from now through a master gain of `volume`. */
export function synthSound(ctx: BaseAudioContext, sound: SoundName, volume = 0.2): void {
  const master = ctx.createGain();
  master.gain.value = volume;
  master.connect(ctx.destination);
  const t = ctx.currentTime + 0.02;
  if (sound === "buzz") synthBuzz(ctx, master, t);
  else {
    const recipe = soundRecipes[sound];
    for (const part of recipe.tones ?? []) tone(ctx, master, t, part);
    for (const part of recipe.noises ?? []) noise(ctx, master, t, part);
    for (const part of recipe.creaks ?? []) creak(ctx, master, t, part);
  }
  setTimeout(() => master.disconnect(), 1500);
}

/** Lets later sounds play: the engine starts audio only after a user gesture in the page. */
export function primeAudioOnFirstGesture(root: Document): void {
  root.addEventListener("pointerdown", () => void unlockAudioSoon(), { once: true });
}
