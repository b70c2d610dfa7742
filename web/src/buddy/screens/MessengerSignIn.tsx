// The messenger sign-in: the account is signed in, the messenger not yet. The coin wakes, hops and
// laughs while the sign-in runs, and the list shows once it has finished its act.
import { useEffect, useId, useRef, useState } from "../../app/framework";
import type { FormEvent } from "react";
import { animatedKey } from "../../app/connection";
import { usePrefersReducedMotion } from "../../app/buzzing";
import { useClient, useClientState } from "../../app/providers";
import { setAutoSignIn, signInOptions, type SignInChoices } from "../../core/autoSignIn";
import { Logo } from "../../ui/logo";
import { nextPhaseDelay, signInPhase } from "../signInPhase";
import { useSessionEnd } from "../sessionEnd";
import { ClaimForm } from "./ClaimForm";
import { Dots, pagesVersion } from "./Dots";
import { SignedOutLines } from "./SessionEnded";

/** How long the laughing coin stays after "done" before the list shows. */
export const doneToListMs = 450;

function markAnimated(): void {
  try {
    sessionStorage.setItem(animatedKey, "1");
  } catch {
    // The animation then plays again at the next sign-in of this session.
  }
}

export function MessengerSignIn({ onSignedIn }: { onSignedIn: () => void }) {
  const client = useClient();
  const conn = useClientState((state) => state.conn);
  const profile = useClientState((state) => state.profile);
  const error = useClientState((state) => state.error);
  const unsent = useSessionEnd((state) => state.lines);
  const reducedMotion = usePrefersReducedMotion();
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [connectedAt, setConnectedAt] = useState<number | null>(null);
  const [failed, setFailed] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [choices, setChoices] = useState<SignInChoices>({});
  /** The running sign-in, and whether the user has cancelled it. */
  const run = useRef<{ cancelled: boolean } | null>(null);
  const mounted = useRef(true);
  const ids = useId();

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const input = { startedAt, connectedAt, failed, now, reducedMotion };
  const phase = signInPhase(input);

  useEffect(() => {
    const delay = nextPhaseDelay(input);
    if (delay === null) return;
    const timer = setTimeout(() => setNow(Date.now()), delay + 10);
    return () => clearTimeout(timer);
  }, [startedAt, connectedAt, failed, now, reducedMotion]);

  useEffect(() => {
    if (phase !== "done") return;
    markAnimated();
    const timer = setTimeout(onSignedIn, doneToListMs);
    return () => clearTimeout(timer);
  }, [phase, onSignedIn]);

  // Online without this screen's button (a restored session, the automatic sign-in): show the list now.
  // A sign-in the user cancelled is not that: it is signed out again as soon as it lands.
  const online = conn === "online" || conn === "reconnecting";
  useEffect(() => {
    if (online && startedAt === null && !run.current?.cancelled) onSignedIn();
  }, [online, startedAt, onSignedIn]);

  const options = signInOptions(profile, choices);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const mine = { cancelled: false };
    run.current = mine;
    const t = Date.now();
    setFailed(false);
    setConnectedAt(null);
    setStartedAt(t);
    setNow(t);
    try {
      await client.signIn(options);
    } catch {
      if (run.current === mine && !mine.cancelled && mounted.current) setFailed(true);
      if (run.current === mine) run.current = null;
      return;
    }
    if (mine.cancelled) {
      // Only a cancelled attempt that is still the latest signs out what it opened: once a newer one has
      // begun, this one was superseded (it opened nothing), and a sign-out would end the newer one.
      if (run.current === mine) {
        run.current = null;
        void client.signOut().catch(() => {});
      }
      return;
    }
    if (run.current !== mine) return;
    run.current = null;
    // A sign-in superseded on its way (a sign-out meanwhile) answers without signing in: not a success.
    const conn = client.getSnapshot().conn;
    if (conn !== "online" && conn !== "reconnecting") {
      if (mounted.current) setStartedAt(null);
      return;
    }
    setAutoSignIn(options.autoSignIn, client.profile?.signedOutAt ?? null);
    if (!mounted.current) return;
    const done = Date.now();
    setConnectedAt(done);
    setNow(done);
  };

  const cancel = () => {
    if (run.current) run.current.cancelled = true;
    setStartedAt(null);
    setFailed(false);
  };

  let content;
  if (conn === "loading") {
    content = (
      <p className="vm-signin-status vm-muted" aria-live="polite">
        Loading
        <Dots />
      </p>
    );
  } else if (conn === "unclaimed") {
    content = <ClaimForm />;
  } else if (phase !== "asleep" && phase !== "failed") {
    content = (
      <div className="vm-signin-wait">
        <p className="vm-signin-status" aria-live="polite">
          Signing in as
          <br />
          <b>{profile?.handle}</b>
          <Dots />
        </p>
        <button type="button" className="vm-btn" title="Stop signing in" disabled={phase === "done"} onClick={cancel}>
          Cancel
        </button>
      </div>
    );
  } else {
    content = (
      <form className="vm-signin-form" onSubmit={submit}>
        {phase === "failed" && (
          <p className="vm-error" role="alert">
            Unable to connect. {error ?? ""}
          </p>
        )}
        <div className="vm-signin-id-row">
          <span id="vm-signin-id-label" className="vm-label">
            Vorn ID:
          </span>
          <output className="vm-input vm-signin-id" aria-labelledby="vm-signin-id-label">
            {profile?.handle}
          </output>
        </div>
        <p className="vm-muted">You're already signed in to vorn, so there's no password.</p>
        <label className="vm-signin-check" htmlFor={`${ids}-auto`}>
          <input
            id={`${ids}-auto`}
            type="checkbox"
            className="vm-check"
            checked={options.autoSignIn}
            onChange={(event) => setChoices((c) => ({ ...c, autoSignIn: event.target.checked }))}
          />
          Sign in <u>a</u>utomatically
        </label>
        <label className="vm-signin-check" htmlFor={`${ids}-invisible`}>
          <input
            id={`${ids}-invisible`}
            type="checkbox"
            className="vm-check"
            checked={options.invisible}
            onChange={(event) => setChoices((c) => ({ ...c, invisible: event.target.checked }))}
          />
          Sign in as in<u>v</u>isible to everyone
        </label>
        <button type="submit" className="vm-btn vm-signin-btn" data-primary="true" title="Sign in to Messenger">
          <span>
            <u>S</u>ign In
          </span>
        </button>
      </form>
    );
  }

  return (
    <div className="vm-signin" data-screen={conn === "unclaimed" ? "claim" : "messenger"}>
      <Logo phase={phase} />
      {content}
      <SignedOutLines lines={unsent} />
      <p className="vm-signin-foot vm-muted">vorn! Messenger · v{pagesVersion}</p>
    </div>
  );
}
