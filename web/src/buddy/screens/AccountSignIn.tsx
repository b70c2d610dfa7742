// The first screen: the computer is not signed in to vorn, so the user signs in through the browser.
import { useRef, useState } from "../../app/framework";
import type { FormEvent } from "react";
import type { UnsentLine } from "../../core/unsent";
import { Logo } from "../../ui/logo";
import { sentenceCase, useAccountSignIn, type AccountSignInAdapter } from "../useAccountSignIn";
import { copyText } from "./copyText";
import { pagesVersion } from "./Dots";
import { serverName, SessionEnded } from "./SessionEnded";

export interface AccountSignInProps {
  account: AccountSignInAdapter;
  server: string;
  /** The session that ended before this screen came, with the lines it left unsent. */
  ended?: { server: string; lines: readonly UnsentLine[] } | null;
}

export function AccountSignIn({ account, server, ended = null }: AccountSignInProps) {
  const signIn = useAccountSignIn(account);
  const { busy, error, unreachable, openYourself, keyringAsking } = signIn;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    signIn.submit();
  };

  return (
    <div className="vm-signin" data-screen="account">
      <Logo phase={busy ? "idle" : error || unreachable !== null ? "failed" : "asleep"} />
      {ended && <SessionEnded server={ended.server} lines={ended.lines} />}
      {busy ? (
        <div className="vm-signin-wait">
          {keyringAsking ? (
            // The browser's part is done and the sign-in is kept once the keyring answers: Cancel
            // could stop nothing any more.
            <p className="vm-signin-keyring" role="status">
              Your keyring is asking for its password (or for a new one). Answer it to finish signing in.
            </p>
          ) : openYourself ? (
            <OpenYourself url={openYourself.url} reason={openYourself.reason} />
          ) : (
            <p className="vm-signin-status" aria-live="polite">
              Finish signing in
              <br />
              <b>in your browser</b>
            </p>
          )}
          {!keyringAsking && (
            <button type="button" className="vm-btn" title="Stop signing in" onClick={signIn.cancel}>
              Cancel
            </button>
          )}
        </div>
      ) : (
        <form className="vm-signin-form" onSubmit={submit}>
          {unreachable !== null ? (
            <p className="vm-error" role="alert">
              vorn doesn't answer at {serverName(server)}. Trying again…
              {unreachable && (
                <span className="vm-signin-reason">
                  <br />({unreachable})
                </span>
              )}
            </p>
          ) : (
            error && (
              <p className="vm-error" role="alert">
                Not signed in. {sentenceCase(error)}
              </p>
            )
          )}
          <p className="vm-muted">Sign in with your vorn account. It opens in your browser: if you're signed in there, just click Allow.</p>
          <button type="submit" className="vm-btn vm-signin-btn" data-primary="true" title="Sign in with your vorn account" disabled={unreachable !== null}>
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

/** No browser could be opened: the address to open by hand, to select or copy. */
function OpenYourself({ url, reason }: { url: string; reason: string }) {
  const field = useRef<HTMLTextAreaElement>(null);
  const [copied, setCopied] = useState(false);
  const copy = async () => setCopied(await copyText(url, field.current));
  return (
    <div className="vm-signin-open" aria-live="polite">
      <p className="vm-signin-status">
        No browser could be opened.
        <br />
        Open this address <b>in a browser on this computer</b>:
      </p>
      <textarea
        ref={field}
        className="vm-input vm-signin-address"
        aria-label="Sign-in address"
        readOnly
        rows={6}
        spellCheck={false}
        value={url}
        onFocus={(event) => event.currentTarget.select()}
      />
      <button type="button" className="vm-btn" title="Copy the sign-in address" onClick={() => void copy()}>
        {copied ? "Copied" : "Copy"}
      </button>
      <p className="vm-muted vm-signin-reason">{sentenceCase(reason)}.</p>
    </div>
  );
}
