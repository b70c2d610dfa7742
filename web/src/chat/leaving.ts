// How a conversation window goes without losing what the user typed. Closed by the user, it writes its
// queue and tells the buddy list, which takes the queue over and sends it; a queue the write could not
// store goes along in memory. Closed because the session ended (the local store is erased by then), it
// writes nothing and hands the lines it could not send to the buddy list in memory, for the sign-in screen.
import { listenChats, postChats, type Bus } from "../app/bus";
import type { JsonValue } from "../core/records";
import type { UnsentLine } from "../core/unsent";

export interface LeavingOptions {
  peer: string;
  bus: Bus;
  /** Writes the window's queue now. */
  persist: () => Promise<void>;
  /** The sends (`CachedSend`s) the last write could not store; none when it worked. */
  unsaved: () => JsonValue[];
  /** The lines still sending or failed. */
  unsent: () => UnsentLine[];
  /** Closes the native window. */
  close: () => void;
  /** The longest the queue's write is waited for before the window closes all the same. */
  writeDeadlineMs?: number;
}

export interface Leaving {
  /** The user closed the window. */
  closedByUser(): Promise<void>;
  /** The window closes because the user signed out or the session ended. */
  signedOut(): void;
}

/** The window's ways to go; only the first one asked for runs. */
export function createLeaving({ peer, bus, persist, unsaved, unsent, close, writeDeadlineMs = 3000 }: LeavingOptions): Leaving {
  let going = false;
  return {
    closedByUser: async () => {
      if (going) return;
      going = true;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const deadline = new Promise<void>((resolve) => (timer = setTimeout(resolve, writeDeadlineMs)));
      await Promise.race([persist().catch(() => {}), deadline]);
      clearTimeout(timer);
      // Not stored (a full disk): the sends would go with this page, so they go to the buddy list in memory.
      const sends = unsaved();
      postChats(bus, sends.length > 0 ? { t: "closed", peer, sends } : { t: "closed", peer });
      close();
    },
    signedOut: () => {
      if (going) return;
      going = true;
      const lines = unsent().map(({ id, kind, text, at }) => ({ id, kind, text, at }));
      if (lines.length > 0) postChats(bus, { t: "unsent", peer, lines });
      close();
    },
  };
}

export interface SaveAnswerOptions {
  peer: string;
  bus: Bus;
  /** Writes the window's queue now, a write waiting on its back-off included. */
  persist: () => Promise<void>;
  /** The ids of the window's sends and whether the last write stored them. */
  kept: () => { ids: string[]; saved: boolean };
}

/** Answers the buddy list's request to save before the application ends; answers the stop function. */
export function answerSaves({ peer, bus, persist, kept }: SaveAnswerOptions): () => void {
  return listenChats(bus, (message) => {
    if (message.t !== "save") return;
    void persist()
      .catch(() => {})
      .then(() => postChats(bus, { t: "saved", id: message.id, peer, ...kept() }));
  });
}
