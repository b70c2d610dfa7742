// What the buddy list keeps of a session that ended: where it was, and the lines it left unsent, so
// that the sign-in screen can show them. Held in this page's memory only, never stored: a session that
// ended leaves nothing on disk.
import { create } from "zustand";
import { listenChats, type Bus } from "../app/bus";
import { createWindowWatch, pageLocks, type Locks } from "../app/windowLocks";
import type { CachedSend } from "../core/cached";
import type { MessengerClient } from "../core/client";
import { handleKey } from "../core/handles";
import type { JsonValue } from "../core/records";
import { joinUnsent, type UnsentLine } from "../core/unsent";

export interface SessionEndState {
  /** The server of the session that ended, or null while none ended since the last sign-in. */
  endedAt: string | null;
  /** The lines the session left unsent: the buddy list's own and those its windows handed over. */
  lines: UnsentLine[];
}

export const useSessionEnd = create<SessionEndState>()(() => ({ endedAt: null, lines: [] }));

/** The session at `server` ended with these lines unsent. */
export function sessionEnded(server: string, lines: readonly UnsentLine[]): void {
  useSessionEnd.setState((state) => ({ endedAt: server, lines: joinUnsent(state.lines, lines) }));
}

/** A signed-in account starts afresh: what the last session left is let go. */
export function sessionStarted(): void {
  useSessionEnd.setState({ endedAt: null, lines: [] });
}

/**
 * Keeps, for the messenger's sign-in screen, the lines each messenger sign-out leaves unsent (one done
 * elsewhere, the user's own, a session the service refused, or sends stored before the last sign-out
 * found at a start), and lets them go once the user has signed in to the messenger again. The sign-out
 * empties the queue: they are not sent by themselves later, but listed for the user to copy.
 */
export function keepSignedOutLines(client: Pick<MessengerClient, "getSnapshot" | "subscribe" | "unsent">): () => void {
  let was = client.getSnapshot().conn;
  return client.subscribe(() => {
    const conn = client.getSnapshot().conn;
    const before = was;
    was = conn;
    if (conn === before) return;
    if (conn === "signed-out") {
      const lines = client.unsent();
      if (lines.length > 0) useSessionEnd.setState((state) => ({ lines: joinUnsent(state.lines, lines) }));
    } else if (conn === "online" && before === "signing-in") {
      useSessionEnd.setState({ lines: [] });
    }
  });
}

/**
 * Hears the conversation windows as they go: one the user closed left its queue on disk, which the buddy
 * list takes over (and sends); one closed by the session's end hands over the lines it could not send.
 * One whose queue could not be stored hands its sends over in memory: only those of its own peer are taken.
 * A window that holds its lock is watched, so that one closed without a word (Close Window, the window
 * manager) has its queue taken over too, once its page is gone.
 */
export function listenLeftBehind(bus: Bus, takeOver: (held?: CachedSend[]) => Promise<void>, locks: Locks | undefined = pageLocks()): () => void {
  const watch = createWindowWatch(locks, () => void takeOver().catch(() => {}));
  return listenChats(bus, (message) => {
    if (message.t === "closed") void takeOver(message.sends ? ownSends(message.peer, message.sends) : undefined).catch(() => {});
    else if (message.t === "here") watch(message.peer);
    else if (message.t === "unsent") {
      const lines = message.lines.map((line) => ({ ...line, peer: message.peer }));
      useSessionEnd.setState((state) => ({ lines: joinUnsent(state.lines, lines) }));
    }
  });
}

/** The sends a window of `peer` handed over that are its peer's; the take-over checks the rest of each. */
function ownSends(peer: string, sends: readonly JsonValue[]): CachedSend[] {
  const key = handleKey(peer);
  const own = (send: JsonValue) => typeof send === "object" && send !== null && !Array.isArray(send) && typeof send.peer === "string" && handleKey(send.peer) === key;
  return sends.filter(own) as unknown as CachedSend[];
}
