// The call tones, synthesised: each note a triangle wave with an optional vibrato, under a short
// exponential envelope, all notes of one tone through one output gain.
import { audioContext, holdAudio, whenAudioRuns } from "./sounds";

export type CallToneName = "ring" | "ringback" | "connect" | "hangup";

interface Note {
  start: number;
  frequency: number;
  length: number;
  peak: number;
  vibrato?: number;
}

export const callTones: Record<CallToneName, readonly Note[]> = {
  ring: [
    { start: 0, frequency: 880, length: 0.4, peak: 0.5, vibrato: 18 },
    { start: 0.5, frequency: 1046, length: 0.4, peak: 0.5, vibrato: 18 },
  ],
  ringback: [
    { start: 0, frequency: 440, length: 0.45, peak: 0.25 },
    { start: 0.6, frequency: 440, length: 0.45, peak: 0.25 },
  ],
  connect: [
    { start: 0, frequency: 660, length: 0.12, peak: 0.4 },
    { start: 0.12, frequency: 990, length: 0.2, peak: 0.4 },
  ],
  hangup: [
    { start: 0, frequency: 520, length: 0.1, peak: 0.4 },
    { start: 0.1, frequency: 330, length: 0.18, peak: 0.4 },
  ],
};

export const toneVolume = 0.2;
export const toneLoopMs = 2500;
const leadIn = 0.02;
const loopTail = 1200;
const onceTail = 800;
const floor = 0.0001;

function playNote(ctx: AudioContext, output: AudioNode, t0: number, note: Note): void {
  const start = t0 + note.start;
  const end = start + note.length;
  const oscillator = ctx.createOscillator();
  oscillator.type = "triangle";
  oscillator.frequency.setValueAtTime(note.frequency, start);
  if (note.vibrato !== undefined) {
    const wobble = ctx.createOscillator();
    const depth = ctx.createGain();
    wobble.frequency.setValueAtTime(note.vibrato, start);
    depth.gain.setValueAtTime(note.frequency * 0.12, start);
    wobble.connect(depth).connect(oscillator.frequency);
    wobble.start(start);
    wobble.stop(end + 0.05);
  }
  const envelope = ctx.createGain();
  envelope.gain.setValueAtTime(floor, start);
  envelope.gain.exponentialRampToValueAtTime(note.peak, start + 0.02);
  envelope.gain.setValueAtTime(note.peak, end - 0.04);
  envelope.gain.exponentialRampToValueAtTime(floor, end);
  oscillator.connect(envelope).connect(output);
  oscillator.start(start);
  oscillator.stop(end + 0.05);
}

function output(ctx: AudioContext, volume: number): GainNode {
  const gain = ctx.createGain();
  gain.gain.value = volume;
  gain.connect(ctx.destination);
  return gain;
}

function playOnce(ctx: AudioContext, out: AudioNode, name: CallToneName): void {
  const t0 = ctx.currentTime + leadIn;
  for (const note of callTones[name]) playNote(ctx, out, t0, note);
}

/** Repeats a tone every 2.5 s until the answered stop; a tone under way then plays to its end. */
export function loopTone(name: CallToneName, volume = toneVolume, context: () => AudioContext | undefined = audioContext): () => void {
  const ctx = context();
  if (!ctx) return () => {};
  // A ring repeats for as long as it lasts: the context stays awake meanwhile.
  const release = holdAudio();
  const out = output(ctx, volume);
  let stopped = false;
  const once = () => {
    if (!stopped && ctx.state === "running") playOnce(ctx, out, name);
  };
  if (ctx.state === "running") once();
  else ctx.resume().then(once, () => {});
  const repeat = setInterval(once, toneLoopMs);
  return () => {
    if (stopped) return;
    stopped = true;
    clearInterval(repeat);
    setTimeout(() => {
      out.disconnect();
      release();
    }, loopTail);
  };
}

/** Plays a tone once, when the page's audio runs. */
export function playTone(name: CallToneName, volume = toneVolume, context: () => AudioContext | undefined = audioContext): void {
  const ctx = context();
  if (!ctx) return;
  whenAudioRuns(ctx, () => {
    const out = output(ctx, volume);
    playOnce(ctx, out, name);
    setTimeout(() => out.disconnect(), onceTail);
  });
}
