// Sounds the pages play. The BUZZ sound is embedded with the pages; other tones are synthesised.

let context: AudioContext | undefined;

function audio(): AudioContext {
  context ??= new AudioContext();
  return context;
}

/** The page's shared audio context, once something made it; the engine runs it only after a user gesture. */
export function audioContext(): AudioContext | undefined {
  return context;
}

/** Plays a short sine tone of `frequency` Hz for `seconds`. */
export function playTone(frequency: number, seconds: number): void {
  const ctx = audio();
  const oscillator = ctx.createOscillator();
  const gain = ctx.createGain();
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0.2, ctx.currentTime);
  gain.gain.exponentialRampToValueAtTime(0.0001, ctx.currentTime + seconds);
  oscillator.connect(gain).connect(ctx.destination);
  oscillator.start();
  oscillator.stop(ctx.currentTime + seconds);
}

/** The address of the embedded BUZZ sound, relative to the page. */
export const buzzSoundUrl = "./messenger-buzz-2.mp3";

/** Lets later sounds play: creates the page's audio context, or resumes it when suspended. */
export function unlockAudio(): void {
  try {
    const ctx = audio();
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
  } catch {
    context = undefined;
  }
}

/** Lets later sounds play: the engine starts audio only after a user gesture in the page. */
export function primeAudioOnFirstGesture(root: Document): void {
  root.addEventListener("pointerdown", () => void audio().resume(), { once: true });
}
