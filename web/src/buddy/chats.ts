// The buddy list's chats manager: the one place that opens, brings forward and closes conversation and
// dialog windows. Its own components call it; every other window asks it over the `chats` bus.
import { listenChats, type Bus } from "../app/bus";
import type { Dialog } from "../app/dialogs";
import { chatLabel, chatLabelPrefix, chatUrl, dialogLabel, dialogLabelPrefix, dialogUrl, themeOf } from "../app/labels";
import type { Chats, Ring } from "../app/platform";
import type { Opener } from "../app/windows";

export interface ScreenArea {
  width: number;
  height: number;
}

/** The screen area when no screen is known. */
export const fallbackScreen: ScreenArea = Object.freeze({ width: 1440, height: 900 });

const dialogWindows = {
  about: { title: "About vorn! Messenger", width: 300, height: 270 },
  prefs: { title: "Messenger Preferences", width: 500, height: 400 },
  add: { title: "Add to Messenger List", width: 340, height: 330 },
  avatar: { title: "Choose a display image", width: 460, height: 520 },
  request: { title: "Contact request", width: 360, height: 360 },
  denied: { title: "Contact request", width: 320, height: 190 },
} as const;

export function dialogTitle(dialog: Dialog): string {
  return dialog.kind === "picture" ? `Picture from ${dialog.from} - Photo Viewer` : dialogWindows[dialog.kind].title;
}

/** A dialog window's fixed size; the photo viewer's is fitted to its picture and the screen. */
export function dialogSize(dialog: Dialog, screen: ScreenArea = fallbackScreen): { width: number; height: number } {
  if (dialog.kind !== "picture") {
    const { width, height } = dialogWindows[dialog.kind];
    return { width, height };
  }
  const w = Math.max(1, dialog.width);
  const h = Math.max(1, dialog.height);
  const scale = Math.min(1, (0.8 * screen.width - 24) / w, (0.75 * screen.height - 110) / h);
  const shownWidth = Math.max(160, Math.round(w * scale));
  const shownHeight = Math.max(120, Math.round(h * scale));
  return { width: Math.max(300, shownWidth + 26), height: shownHeight + 110 };
}

export interface ChatsManagerOptions {
  opener: Opener;
  bus: Bus;
  /** The title of a peer's conversation window. */
  title: (peer: string) => string;
  /** The buddy list's own query text; its `theme` goes on to every window opened. */
  search: string;
  /** Called before every conversation window request. */
  onOpen?: (peer: string) => void;
  screen?: ScreenArea;
  /** Whether the buddy list has the keyboard focus now; a BUZZ takes it only from the program's own windows. */
  hasFocus?: () => boolean;
}

/** The screen area the page runs on, read once. */
export function currentScreen(): ScreenArea {
  const screen = globalThis.screen;
  return screen && screen.availWidth > 0 && screen.availHeight > 0
    ? { width: screen.availWidth, height: screen.availHeight }
    : fallbackScreen;
}

/**
 * The opener with the buddy list's take-over of the queues left on disk before it creates a conversation
 * window: the new window's page starts over its peer's queue file, which may still hold the sends of an
 * earlier window of that peer.
 */
export function takingQueuesFirst(opener: Opener, takeOver: () => Promise<void>): Opener {
  return {
    ...opener,
    show: async (label, address, options) => {
      if (label.startsWith(chatLabelPrefix) && !(await opener.has(label))) await takeOver().catch(() => {});
      await opener.show(label, address, options);
    },
  };
}

/** Builds the buddy list's `Chats` and starts handling the other windows' requests at once. */
export function createChatsManager({ opener, bus, title, search, onOpen, screen = currentScreen(), hasFocus = () => document.hasFocus() }: ChatsManagerOptions): Required<Chats> {
  const theme = themeOf(search);
  // Window operations are fire-and-forget: a failure is not the caller's to handle.
  const quietly = (pending: Promise<void>) => void pending.catch(() => {});

  const conversation = (peer: string, focus: boolean, buzz: boolean, ring: Ring | null) => {
    onOpen?.(peer);
    quietly(opener.show(chatLabel(peer), chatUrl({ peer, theme, buzz, ring }), { focus, title: title(peer) }));
  };

  const chats: Required<Chats> = {
    open: (peer, options = {}) => conversation(peer, options.focus !== false, false, null),
    // While another program has the keyboard, the BUZZ window comes up without it (its page still
    // shakes it and asks for attention), so that keys typed there never reach the composer.
    buzz: (peer) => conversation(peer, hasFocus(), true, null),
    openRinging: (peer, ring) => conversation(peer, false, false, ring),
    // The dialog windows close even when a conversation window would not.
    closeAll: () => quietly(opener.closeWhere(chatLabelPrefix).catch(() => {}).then(() => opener.closeWhere(dialogLabelPrefix))),
    dialog: (dialog) => quietly(showDialog(dialog)),
  };

  async function showDialog(dialog: Dialog): Promise<void> {
    const label = dialogLabel(dialog);
    // A dialog page reads its dialog from its address, so an open photo viewer is opened anew on the
    // newly asked picture; every other dialog window keeps what it shows.
    if (dialog.kind === "picture" && (await opener.has(label))) {
      await opener.closeWhere(label);
      for (let tries = 0; tries < 40 && (await opener.has(label)); tries++) await new Promise((resolve) => setTimeout(resolve, 25));
    }
    await opener.show(label, dialogUrl(dialog, theme), { focus: true, title: dialogTitle(dialog), size: dialogSize(dialog, screen) });
  }

  listenChats(bus, (message) => {
    switch (message.t) {
      case "open":
        return chats.open(message.peer, { focus: message.focus });
      case "buzz":
        return chats.buzz(message.peer);
      case "dialog":
        return chats.dialog(message.dialog);
      default:
        // Calls belong to the call manager.
        return;
    }
  });
  return chats;
}
