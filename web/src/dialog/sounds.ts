// The Play buttons of the Alerts & Sounds pane: the very sounds the messenger plays for its events.
import { audioContext, playSound, unlockAudio, type SoundName } from "../ui/sounds";

export type SampleSound = Extract<SoundName, "ding" | "door-open" | "buzz">;

export function playSample(sound: SampleSound): void {
  unlockAudio();
  if (playSound(sound)) return;
  // A context this click has only just made may still be starting: the sound follows once it runs.
  void audioContext()
    ?.resume()
    .then(() => playSound(sound))
    .catch(() => {});
}
