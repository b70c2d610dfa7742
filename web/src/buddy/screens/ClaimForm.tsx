// Choosing a Vorn ID on first use: the rules are checked as the user types, the service is asked
// whether the ID is free once the text has stood still for a moment.
import { useEffect, useId, useRef, useState } from "../../app/framework";
import type { FormEvent } from "react";
import { useClient } from "../../app/providers";
import { validateHandle } from "../handleRules";

/** How long the typed ID must stand still before the service is asked about it. */
export const availabilityDelayMs = 350;

interface Availability {
  ok: boolean;
  message?: string;
  for: string;
}

type Status = { ok: boolean; message?: string } | null;

export function ClaimForm() {
  const client = useClient();
  const [handle, setHandle] = useState("");
  const [displayName, setDisplayName] = useState("");
  const [answer, setAnswer] = useState<Availability | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  const ids = useId();
  const trimmed = handle.trim();
  const check = trimmed === "" ? null : validateHandle(handle);

  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  useEffect(() => {
    if (!check?.ok) return;
    const asked = trimmed;
    const timer = setTimeout(() => {
      client.checkHandle(asked).then(
        (result) => {
          if (mounted.current) setAnswer({ ok: result.ok, ...(result.message ? { message: result.message } : {}), for: asked });
        },
        () => {
          if (mounted.current) setAnswer(null);
        },
      );
    }, availabilityDelayMs);
    return () => clearTimeout(timer);
    // The check runs once for each new text; whether it may run follows from the text.
  }, [handle, client]);

  const status: Status = check && !check.ok ? { ok: false, message: check.message } : answer && answer.for === trimmed ? answer : null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!status?.ok || busy) return;
    setBusy(true);
    setError(null);
    try {
      await client.claim(trimmed, displayName.trim() || trimmed);
    } catch (failure) {
      if (mounted.current) setError(failure instanceof Error && failure.message ? failure.message : "Something went wrong");
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <form className="vm-signin-form vm-claim" onSubmit={submit}>
      <h2 className="vm-claim-title">Get your Vorn ID</h2>
      <p className="vm-muted">It's how friends add you. Pick it once; it can't be changed later.</p>
      <label className="vm-label" htmlFor={`${ids}-handle`}>
        Vorn ID:
      </label>
      <input
        id={`${ids}-handle`}
        className="vm-input"
        value={handle}
        maxLength={32}
        autoFocus
        autoComplete="off"
        autoCapitalize="off"
        spellCheck={false}
        aria-describedby={`${ids}-status`}
        onChange={(event) => setHandle(event.target.value)}
      />
      <p id={`${ids}-status`} className={`vm-claim-status ${status && !status.ok ? "vm-error" : "vm-muted"}`} data-ok={status?.ok}>
        {status ? (status.ok ? "✓ Available" : status.message) : "Letters, digits, dots and underscores"}
      </p>
      <label className="vm-label" htmlFor={`${ids}-name`}>
        Display name:
      </label>
      <input
        id={`${ids}-name`}
        className="vm-input"
        value={displayName}
        maxLength={40}
        placeholder={trimmed || "What friends see"}
        onChange={(event) => setDisplayName(event.target.value)}
      />
      {error && (
        <p className="vm-error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className="vm-btn vm-signin-btn" data-primary="true" title="Create your Vorn ID" disabled={!status?.ok || busy}>
        Get my Vorn ID
      </button>
    </form>
  );
}
