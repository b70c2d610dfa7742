// Tells the user that this sign-in lasts for this run only, because the keyring did not keep it, and
// what to do to have it remembered.
import { useEffect, useState } from "../app/framework";
import type { AccountAdapter } from "../core/adapters";

export interface NotRemembered {
  trouble: string;
  reason: string;
}

/** Why the session was not remembered and what to do about it, in the user's words. */
export function notRememberedText(trouble: string): string {
  switch (trouble) {
    case "noKeyring":
      return "There is no keyring to keep it in. Set up your desktop's keyring (GNOME Keyring, or KWallet with its Secret Service), then sign in again to be remembered.";
    case "locked":
      return "Your keyring is locked. Unlock it (it asks for its password), then sign in again to be remembered.";
    default:
      return "Your keyring refused to keep it. Sign in again and let the keyring keep it when it asks.";
  }
}

/** The latest "not remembered" of a sign-in, until the account signs out. */
export function useNotRemembered(account: Pick<AccountAdapter, "progress">, signedIn: boolean | undefined): [NotRemembered | null, () => void] {
  const [notice, setNotice] = useState<NotRemembered | null>(null);
  useEffect(
    () =>
      account.progress((progress) => {
        if (progress.stage === "notRemembered") setNotice({ trouble: progress.trouble, reason: progress.reason });
      }),
    [account],
  );
  // Signing out ends the session the notice is about; the notice may come before the account turns
  // signed in, so only the change to signed out clears it.
  const [wasSignedIn, setWasSignedIn] = useState(signedIn);
  if (wasSignedIn !== signedIn) {
    setWasSignedIn(signedIn);
    if (wasSignedIn === true && signedIn === false) setNotice(null);
  }
  return [notice, () => setNotice(null)];
}

export function SessionNotice({ notice, onDismiss }: { notice: NotRemembered; onDismiss: () => void }) {
  return (
    <div className="vm-offline-banner vm-session-notice" role="status" title={notice.reason}>
      <p>
        <b>You'll have to sign in again next time:</b> this sign-in is kept until Vorn Messenger quits. {notRememberedText(notice.trouble)}
      </p>
      <button type="button" className="vm-btn" title="Hide this note" onClick={onDismiss}>
        OK
      </button>
    </div>
  );
}
