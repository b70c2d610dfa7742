// A conversation window holds a lock of its own for as long as its page lives, so that the buddy list
// learns that the window went however it went: its close button, Close Window (Ctrl+W), the window
// manager's close. The engine lets the lock go with the page.
import { handleKey } from "../core/handles";

export type Locks = Pick<LockManager, "request">;

/** The lock a conversation window of `peer` holds while its page lives. */
export function windowLockName(peer: string): string {
  return `vm-chat-window:${handleKey(peer)}`;
}

/** The engine's locks, where the page has them. */
export function pageLocks(): Locks | undefined {
  return typeof navigator !== "undefined" && navigator.locks ? navigator.locks : undefined;
}

/** Holds the window's lock for the rest of the page's life; `held` runs once it is held. */
export function holdWindowLock(locks: Locks | undefined, peer: string, held: () => void): void {
  if (!locks) return;
  void locks
    .request(windowLockName(peer), () => {
      held();
      return new Promise<never>(() => {});
    })
    .catch(() => {});
}

/**
 * Answers the watch of a window that says it holds its lock: `gone` runs once that window's page is gone.
 * A peer is waited for once at a time; the window opened for it next is watched when it says so too.
 */
export function createWindowWatch(locks: Locks | undefined, gone: (peer: string) => void): (peer: string) => void {
  const waiting = new Set<string>();
  return (peer) => {
    const key = handleKey(peer);
    if (!locks || waiting.has(key)) return;
    waiting.add(key);
    void locks
      .request(windowLockName(peer), () => {
        waiting.delete(key);
        gone(peer);
      })
      .catch(() => void waiting.delete(key));
  };
}
