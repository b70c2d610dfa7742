// The first screen: the computer is not signed in to vorn, so the user signs in through the browser.
import { useEffect, useRef, useState } from "../../app/framework";
import type { FormEvent } from "react";
import type { AccountAdapter } from "../../core/adapters";
import type { UnsentLine } from "../../core/unsent";
import { Logo } from "../../ui/logo";
import { pagesVersion } from "./Dots";
import { serverName, SessionEnded } from "./SessionEnded";

export interface AccountSignInProps {
  account: Pick<AccountAdapter, "signIn" | "cancel">;
  server: string;
  /** The session that ended before this screen came, with the lines it left unsent. */
  ended?: { server: string; lines: readonly UnsentLine[] } | null;
}

export function AccountSignIn({ account, server, ended = null }: AccountSignInProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const result = await account.signIn();
    if (!mounted.current) return;
    setBusy(false);
    if (!result.ok && result.message !== "cancelled") setError(result.message);
  };

  return (
    <div className="vm-signin" data-screen="account">
      <Logo phase={busy ? "idle" : error ? "failed" : "asleep"} />
      {ended && <SessionEnded server={ended.server} lines={ended.lines} />}
      {busy ? (
        <div className="vm-signin-wait">
          <p className="vm-signin-status" aria-live="polite">
            Finish signing in
            <br />
            <b>in your browser</b>
          </p>
          <button type="button" className="vm-btn" title="Stop signing in" onClick={() => account.cancel()}>
            Cancel
          </button>
        </div>
      ) : (
        <form className="vm-signin-form" onSubmit={submit}>
          {error && (
            <p className="vm-error" role="alert">
              Not signed in. {error}
            </p>
          )}
          <p className="vm-muted">Sign in with your vorn account. It opens in your browser: if you're signed in there, just click Allow.</p>
          <button type="submit" className="vm-btn vm-signin-btn" data-primary="true" title="Sign in with your vorn account">
            <span>
              Sign in with <u>v</u>orn
            </span>
          </button>
        </form>
      )}
      <p className="vm-signin-foot vm-muted">
        {serverName(server)} · v{pagesVersion}
      </p>
    </div>
  );
}
