// The sample sounds of the Alerts & Sounds pane.
import { buzzSoundUrl, playTone, unlockAudio } from "../ui/sounds";

export type SampleSound = "ding" | "door-open" | "buzz";

export function playSample(sound: SampleSound): void {
  unlockAudio();
  if (sound === "ding") {
    playTone(1320, 0.18);
  } else if (sound === "door-open") {
    playTone(523, 0.12);
    setTimeout(() => playTone(784, 0.16), 110);
  } else {
    void new Audio(buzzSoundUrl).play().catch(() => {});
  }
}
