// The value a preference has for the program: what the profile holds, or the default the program uses.
import type { Prefs } from "../core/records";

type Flag = "buzzShake" | "timestamps" | "showOffline" | "blockCalls" | "callRing" | "callNotify";

/** Preferences a missing value counts as on for. */
const onWhenUnset: ReadonlySet<Flag> = new Set(["buzzShake", "showOffline", "callRing", "callNotify"]);

export function effectiveFlag(prefs: Prefs, name: Flag): boolean {
  const value = prefs[name];
  return value === undefined ? onWhenUnset.has(name) : value;
}

export const noSounds = Object.freeze({ message: false, door: false, buzz: false });

export function effectiveSounds(prefs: Prefs): { message: boolean; door: boolean; buzz: boolean } {
  return { ...noSounds, ...prefs.sounds };
}
