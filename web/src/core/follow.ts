// How the buddy list follows the computer's account: the messenger starts at every account sign-in and
// forgets the user at every sign-out, one change at a time.
import { autoSignInAllowed, pageStorage, type FlagStorage } from "./autoSignIn";
import type { MessengerClient } from "./client";
import type { Account } from "./native";
import type { UnsentLine } from "./unsent";

export interface FollowOptions {
  /** Closes every conversation and dialog window. */
  closeAll(): void;
  /**
   * The session this page followed ended (the account signed out after it was signed in): called with
   * the account and the lines the session left unsent, before the client forgets them.
   */
  sessionEnded?(account: Account, unsent: UnsentLine[]): void;
  /** The account signed in. */
  signedIn?(account: Account): void;
  /** Where the automatic sign-in flag lives (default: the page's local storage). */
  storage?: FlagStorage | null;
}

/**
 * Answers the function to call with the current `Account` and with every change of it. A change that
 * arrives while an earlier one is followed supersedes it: a sign-out resets the client at once (which
 * stops the running start), and a start waits for the one before it to end, so two starts never both sign
 * in. The same signed-in account told twice while it is being followed (the answer of `current` and the
 * first change racing) is followed once. A sign-in told after a sign-in, with no sign-out between (the
 * native side reports only the latest of quick changes), is a new session: the client is reset first.
 * After a start that is still the latest, the messenger signs in by itself when the profile and this
 * computer's flag both allow it; a failure leaves the sign-in screen showing.
 */
export function accountFollower(client: MessengerClient, options: FollowOptions): (account: Account) => Promise<void> {
  const storage = options.storage === undefined ? pageStorage() : options.storage;
  let last: { account: Account; running: boolean; done: Promise<void> } | null = null;
  let turn = 0;

  const follow = async (account: Account, mine: number, wasSignedIn: boolean): Promise<void> => {
    if (!account.signedIn && wasSignedIn) options.sessionEnded?.(account, client.unsent());
    if (account.signedIn) options.signedIn?.(account);
    if (!account.signedIn || wasSignedIn) {
      client.reset();
      options.closeAll();
    }
    if (!account.signedIn) return;
    await client.start();
    if (mine !== turn) return;
    const { conn, profile } = client.getSnapshot();
    if (conn === "signed-out" && profile?.autoSignIn === true && autoSignInAllowed(profile.signedOutAt ?? null, storage)) {
      await client.signIn().catch(() => {});
    }
  };

  return (account) => {
    if (account.signedIn && last?.running && last.account.signedIn && last.account.server === account.server) return last.done;
    const wasSignedIn = last?.account.signedIn === true;
    const entry = { account, running: true, done: Promise.resolve() };
    last = entry;
    entry.done = follow(account, ++turn, wasSignedIn).finally(() => {
      entry.running = false;
    });
    return entry.done;
  };
}
