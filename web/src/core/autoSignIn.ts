// The automatic messenger sign-in: this computer's flag in the page's local storage, which together with
// the profile's `autoSignIn` allows the buddy list to sign in without a click.
import type { MessengerClient } from "./client";
import type { Profile } from "./records";

export const autoSignInKey = "vorn:messenger:auto";

/** Where the flag lives: the page's local storage, or a stand-in. */
export interface FlagStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's local storage; none when the page may not use it. */
export function pageStorage(): FlagStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The value written while the profile's `signedOutAt` has this value. */
export function autoSignInValue(signedOutAt: number | null): string {
  return signedOutAt === null ? "1" : `1:${signedOutAt}`;
}

// Storage failures read as no value and are otherwise ignored.
function read(storage: FlagStorage | null): string | null {
  try {
    return storage?.getItem(autoSignInKey) ?? null;
  } catch {
    return null;
  }
}

function remove(storage: FlagStorage | null): void {
  try {
    storage?.removeItem(autoSignInKey);
  } catch {
    // Nothing to do: the flag reads as absent when storage fails.
  }
}

export function hasAutoSignIn(storage: FlagStorage | null = pageStorage()): boolean {
  return read(storage) !== null;
}

/**
 * True when the flag was written for this `signedOutAt`. A flag written for another one (the user signed
 * out of the messenger elsewhere since) is removed, so the automatic sign-in ends until a sign-in by hand.
 */
export function autoSignInAllowed(signedOutAt: number | null, storage: FlagStorage | null = pageStorage()): boolean {
  const value = read(storage);
  if (value === null) return false;
  if (value === autoSignInValue(signedOutAt)) return true;
  remove(storage);
  return false;
}

/** Writes the flag for that `signedOutAt`, or removes it. */
export function setAutoSignIn(on: boolean, signedOutAt: number | null = null, storage: FlagStorage | null = pageStorage()): void {
  if (!on) {
    remove(storage);
    return;
  }
  try {
    storage?.setItem(autoSignInKey, autoSignInValue(signedOutAt));
  } catch {
    // A flag that cannot be kept allows no automatic sign-in; nothing else changes.
  }
}

/** The menu's Sign Out: no automatic sign-in on this computer any more, then the messenger sign-out. */
export function signOutMessenger(client: MessengerClient, storage: FlagStorage | null = pageStorage()): Promise<void> {
  remove(storage);
  return client.signOut();
}

/** What the sign-in screen's check boxes hold: `undefined` while the user has not touched the box. */
export interface SignInChoices {
  autoSignIn?: boolean;
  invisible?: boolean;
}

/**
 * The options of a sign-in from the screen: a box the user has not touched passes the value it shows,
 * the profile's own setting (automatic sign-in shown ticked, invisible not, when the profile has none).
 */
export function signInOptions(profile: Profile | null, choices: SignInChoices): { autoSignIn: boolean; invisible: boolean } {
  return {
    autoSignIn: choices.autoSignIn ?? profile?.autoSignIn ?? true,
    invisible: choices.invisible ?? profile?.invisible ?? false,
  };
}
