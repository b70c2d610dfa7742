// What the user notices of the client's effects: conversation windows that open or surface, sounds that
// play in one window only, notifications, toasts, dialogs and a flashing title.
import { useEffect } from "react";
import { setAutoSignIn } from "../core/autoSignIn";
import { parseAlias } from "../core/handles";
import { messagePreview } from "../core/lines";
import type { Contact, Profile } from "../core/records";
import type { Effect } from "../core/state";
import { playSound, soundCanPlay, type SoundName } from "../ui/sounds";
import { usePlatform, type Platform } from "./platform";
import { useClient } from "./providers";
import { showToast, type Toast } from "./toasts";
import { useWindowManager } from "./windowManager";

export const soundLockMs = 2500;
export const hiddenSoundWaitMs = 300;
export const titleFlashMs = 1200;
export const titleFlashUnits = 80;

/** The current time as a signed 32-bit number shifted right by `bits`: windows within one span share it. */
export function timeSlot(now: number, bits: number): number {
  return (now | 0) >> bits;
}

export interface SoundDeps {
  locks?: Pick<LockManager, "request">;
  hidden: () => boolean;
  /** Whether this page can be heard now; a page that cannot leaves the sound to the others. */
  canPlay: () => boolean;
  play: (sound: SoundName) => void;
  wait: (ms: number) => Promise<void>;
  /** The keys of the sounds played lately, shared by the windows; read and written under the sound's lock. */
  played?: { has(key: string): boolean; add(key: string): void };
}

export const playedSoundsKey = "vorn:messenger:played-sounds";
export const playedSoundsKept = 64;

/** The keys of the sounds played lately, in the page's storage shared with the other windows. */
export function storedPlayedSounds(storage: Pick<Storage, "getItem" | "setItem"> = localStorage): NonNullable<SoundDeps["played"]> {
  const read = (): string[] => {
    try {
      const keys: unknown = JSON.parse(storage.getItem(playedSoundsKey) ?? "[]");
      return Array.isArray(keys) ? keys.filter((k): k is string => typeof k === "string") : [];
    } catch {
      return [];
    }
  };
  return {
    has: (key) => read().includes(key),
    add: (key) => {
      try {
        storage.setItem(playedSoundsKey, JSON.stringify([...read(), key].slice(-playedSoundsKept)));
      } catch {
        // without storage the lock alone keeps the windows apart
      }
    },
  };
}

const pageSoundDeps = (): SoundDeps => ({
  ...(typeof navigator !== "undefined" && navigator.locks ? { locks: navigator.locks } : {}),
  hidden: () => document.visibilityState !== "visible",
  canPlay: soundCanPlay,
  play: (sound) => void playSound(sound),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  ...(typeof localStorage !== "undefined" ? { played: storedPlayedSounds() } : {}),
});

/**
 * Plays a sound in one window only: the window that takes the sound's lock; visible windows first. A key
 * that names one event (a line, a moment) is also written down, so that a window handling that event only
 * after the lock was let go stays silent; any other key (`repeats`: a person's request, which the same key
 * names every time they ask) is left to the lock alone, so that no earlier sound silences a later one.
 */
export async function playSoundOnce(key: string, sound: SoundName, deps: SoundDeps = pageSoundDeps(), repeats = false): Promise<void> {
  // A page without running audio (no key or pointer press in it yet) would take the lock and stay silent.
  if (!deps.canPlay()) return;
  if (!deps.locks) {
    if (!deps.hidden()) deps.play(sound);
    return;
  }
  if (deps.hidden()) await deps.wait(hiddenSoundWaitMs);
  await deps.locks.request(`vm-sound:${key}`, { ifAvailable: true }, async (lock) => {
    // A window that handles the effect only after the lock was let go finds the sound played already.
    const played = repeats ? undefined : deps.played;
    if (!lock || played?.has(key)) return;
    played?.add(key);
    deps.play(sound);
    await deps.wait(soundLockMs);
  });
}

export interface TitleDeps {
  doc: Pick<Document, "title" | "visibilityState" | "addEventListener">;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (timer: unknown) => void;
}

interface Flash {
  timer: unknown;
  count: number;
  saved: string | null;
  watching: boolean;
}

const flash: Flash = { timer: undefined, count: 0, saved: null, watching: false };

const pageTitleDeps = (): TitleDeps => ({
  doc: document,
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (timer) => clearInterval(timer as ReturnType<typeof setInterval>),
});

function stopFlash(deps: TitleDeps): void {
  if (flash.timer !== undefined) deps.clearInterval(flash.timer);
  flash.timer = undefined;
}

/** While the page is hidden, alternates its title with the text and a count of what arrived. */
export function flashTitle(text: string, deps: TitleDeps = pageTitleDeps()): void {
  const { doc } = deps;
  if (doc.visibilityState === "visible") return;
  if (!flash.watching) {
    flash.watching = true;
    doc.addEventListener("visibilitychange", () => {
      if (doc.visibilityState !== "visible") return;
      stopFlash(deps);
      flash.count = 0;
      if (flash.saved !== null) doc.title = flash.saved;
      flash.saved = null;
    });
  }
  flash.count += 1;
  if (flash.timer === undefined) flash.saved = doc.title;
  stopFlash(deps);
  const shown = `(${flash.count}) ${text}`.slice(0, titleFlashUnits);
  doc.title = shown;
  flash.timer = deps.setInterval(() => {
    doc.title = doc.title === shown ? (flash.saved ?? "") : shown;
  }, titleFlashMs);
}

/** Sets the page's own title; while a flash runs, it is the title the flash puts back. */
export function setPageTitle(title: string, doc: Pick<Document, "title"> = document): void {
  if (flash.timer === undefined) doc.title = title;
  else flash.saved = title;
}

export interface EffectContext {
  profile: Profile | null;
  contact: (handle: string) => Contact | undefined;
  chats: Platform["chats"];
  notifier: Platform["notifier"];
  now: () => number;
  /** `repeats`: the key is not one event's own and comes again for a later one. */
  playSoundOnce: (key: string, sound: SoundName, repeats?: boolean) => void;
  flashTitle: (text: string) => void;
  showToast: (toast: Toast) => void;
  vibrate?: (pattern: number[]) => void;
}

/** Acts on one effect of the page's client. */
export function handleEffect(effect: Effect, ctx: EffectContext): void {
  const prefs = ctx.profile?.prefs ?? {};
  const sounds = prefs.sounds;
  const nameOf = (peer: string) => {
    const contact = ctx.contact(peer);
    return contact?.displayName || contact?.handle || peer;
  };
  switch (effect.type) {
    case "message": {
      const name = nameOf(effect.peer);
      const preview = messagePreview(effect.line);
      ctx.chats.open(effect.peer, { focus: false, minimized: true });
      if (sounds?.message) ctx.playSoundOnce(`m:${effect.line.id}`, "ding");
      ctx.flashTitle(`${name} says: ${preview}`);
      ctx.notifier.notify({ id: effect.line.id, title: name, body: preview });
      return;
    }
    case "buzz": {
      const name = nameOf(effect.peer);
      ctx.chats.buzz(effect.peer);
      if (sounds?.buzz && !ctx.profile?.invisible && !parseAlias(effect.peer)) ctx.playSoundOnce(`b:${effect.line.id}`, "buzz");
      if (prefs.buzzShake !== false) ctx.vibrate?.([90, 40, 90, 40, 180]);
      ctx.flashTitle(`${name}: BUZZ!!!`);
      ctx.notifier.notify({ id: effect.line.id, title: name, body: "BUZZ!!!" });
      return;
    }
    case "contact-online": {
      const { contact } = effect;
      if (sounds?.door) ctx.playSoundOnce(`on:${contact.handle}:${timeSlot(ctx.now(), 12)}`, "door-open");
      ctx.showToast({ id: `on:${contact.handle}`, handle: contact.handle, avatar: contact.avatar, title: contact.displayName || contact.handle, body: "has signed in." });
      return;
    }
    case "contact-offline":
      if (sounds?.door) ctx.playSoundOnce(`off:${effect.contact.handle}:${timeSlot(ctx.now(), 12)}`, "door-close");
      return;
    case "request":
      useWindowManager.getState().openDialog({ kind: "request", handle: effect.contact.handle });
      if (sounds?.message) ctx.playSoundOnce(`r:${effect.contact.handle}`, "ding", true);
      return;
    case "accepted": {
      const { contact } = effect;
      ctx.showToast({ id: `acc:${contact.handle}`, handle: contact.handle, avatar: contact.avatar, title: contact.displayName || contact.handle, body: "added you to their Messenger List." });
      return;
    }
    case "denied":
      useWindowManager.getState().openDialog({ kind: "denied", handle: effect.handle, message: effect.message });
      return;
    case "offline-messages":
      if (effect.count <= 0) return;
      ctx.showToast({
        id: "offline",
        title: `You have ${effect.count} offline message${effect.count === 1 ? "" : "s"}`,
        body: "They arrived while you were signed out.",
      });
      if (sounds?.message) ctx.playSoundOnce(`off-msgs:${timeSlot(ctx.now(), 14)}`, "ding");
      return;
    case "signed-out-elsewhere":
      setAutoSignIn(false);
      useWindowManager.getState().closeAll();
      ctx.chats.closeAll();
      return;
  }
}

export interface EffectOptions {
  /** Whether the page shows the effects' toasts; only the buddy list draws them for the user. */
  toasts?: boolean;
}

/** Turns the page's client effects into what the user notices, for the page's lifetime. */
export function useMessengerEffects({ toasts = true }: EffectOptions = {}): void {
  const client = useClient();
  const { notifier, chats } = usePlatform();
  useEffect(
    () =>
      client.onEffect((effect) =>
        handleEffect(effect, {
          profile: client.getSnapshot().profile,
          contact: (handle) => client.contact(handle),
          chats,
          notifier,
          now: Date.now,
          playSoundOnce: (key, sound, repeats) => void playSoundOnce(key, sound, undefined, repeats).catch(() => {}),
          flashTitle: (text) => flashTitle(text),
          showToast: toasts ? showToast : () => {},
          ...(typeof navigator !== "undefined" && typeof navigator.vibrate === "function" ? { vibrate: (pattern: number[]) => void navigator.vibrate(pattern) } : {}),
        }),
      ),
    [client, notifier, chats, toasts],
  );
}

/** The effects of a page that shows no toasts of its own. */
export function useEffectsWithoutToasts(): void {
  useMessengerEffects({ toasts: false });
}
