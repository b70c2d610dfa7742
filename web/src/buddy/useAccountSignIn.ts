// The account sign-in's behaviour: the native sign-in, what it tells while it runs (an address to open
// by hand, a keyring that is asking), and whether the service answers at all, asked again until it does.
import { useCallback, useEffect, useRef, useState } from "../app/framework";
import type { AccountAdapter } from "../core/adapters";

/** How often a service that does not answer is asked again. */
export const serviceRetryMs = 3000;

export type AccountSignInAdapter = Pick<AccountAdapter, "signIn" | "cancel" | "checkService" | "progress">;

export interface AccountSignInState {
  busy: boolean;
  error: string | null;
  /** The service's reason when it does not answer; null while it does (or before the first answer). */
  unreachable: string | null;
  /** The address to open by hand when no browser could be opened, with the opener's reason. */
  openYourself: { url: string; reason: string } | null;
  /** The keyring is asking the user something before it keeps the session. */
  keyringAsking: boolean;
  submit(): void;
  cancel(): void;
}

/** The text with its first letter in capitals, for a native reason that ends up starting a sentence. */
export function sentenceCase(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function useAccountSignIn(account: AccountSignInAdapter): AccountSignInState {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [unreachable, setUnreachable] = useState<string | null>(null);
  const [openYourself, setOpenYourself] = useState<{ url: string; reason: string } | null>(null);
  const [keyringAsking, setKeyringAsking] = useState(false);
  const mounted = useRef(true);
  // A click that met a service not answering: the sign-in starts once the service answers.
  const wanted = useRef(false);
  const [checks, setChecks] = useState(0);

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  useEffect(
    () =>
      account.progress((progress) => {
        if (progress.stage === "openYourself") setOpenYourself({ url: progress.url, reason: progress.reason });
        else if (progress.stage === "keyringAsking") setKeyringAsking(true);
      }),
    [account],
  );

  const run = useCallback(async () => {
    wanted.current = false;
    setBusy(true);
    setError(null);
    setOpenYourself(null);
    setKeyringAsking(false);
    const result = await account.signIn();
    if (!mounted.current) return;
    setBusy(false);
    setOpenYourself(null);
    setKeyringAsking(false);
    if (result.ok || result.message === "cancelled") return;
    if (result.network) {
      // Either the service stopped answering or the exchange failed: which one, the check tells.
      const reached = await account.checkService();
      if (!mounted.current) return;
      if (!reached.ok) {
        wanted.current = true;
        setUnreachable(reached.message);
        setChecks((n) => n + 1);
        return;
      }
    }
    setError(result.message);
  }, [account]);

  // The check at start, and again every few seconds while the service does not answer.
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      const reached = await account.checkService();
      if (!live) return;
      if (reached.ok) {
        setUnreachable(null);
        if (wanted.current) void run();
        return;
      }
      setUnreachable(reached.message);
      timer = setTimeout(() => void check(), serviceRetryMs);
    };
    if (checks === 0) void check();
    else timer = setTimeout(() => void check(), serviceRetryMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [account, checks, run]);

  return {
    busy,
    error,
    unreachable,
    openYourself,
    keyringAsking,
    submit: () => {
      if (unreachable === null) void run();
    },
    cancel: () => {
      wanted.current = false;
      account.cancel();
    },
  };
}
