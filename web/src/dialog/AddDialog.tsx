// "Add to Messenger List": a contact request to a Vorn ID, and the view after it was sent.
import { useId, useState, type FormEvent } from "react";
import { useClient } from "../app/providers";
import { parseAlias } from "../core/handles";
import { DialogActions, DialogFrame, DialogError } from "./DialogFrame";
import { failureText } from "./failure";
import { defaultGroup, useGroupNames } from "./groups";
import { SuggestionInput } from "./SuggestionInput";

export interface AddDialogProps {
  index: number;
  onClose: () => void;
  initial?: string;
}

/** Why the handle cannot be asked, or undefined when it can. */
export function addProblem(handle: string): string | undefined {
  const alias = parseAlias(handle);
  if (alias) return `${handle} is someone writing to ${alias.alias}, not a Vorn ID. They stay on your list while they write to it.`;
  return undefined;
}

export function AddDialog({ index, onClose, initial }: AddDialogProps) {
  const client = useClient();
  const groups = useGroupNames();
  const id = useId();
  const [handle, setHandle] = useState(initial ?? "");
  const [group, setGroup] = useState(defaultGroup);
  const [intro, setIntro] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);

  const send = async (event: FormEvent) => {
    event.preventDefault();
    const h = handle.trim();
    if (!h || busy) return;
    const problem = addProblem(h);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await client.addContact(h, group.trim() || defaultGroup, intro.trim());
      setSentTo(h);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const another = () => {
    setHandle("");
    setIntro("");
    setError(null);
    setSentTo(null);
  };

  return (
    <DialogFrame title="Add to Messenger List" index={index} onClose={onClose}>
      {sentTo !== null ? (
        <>
          <p>
            A request was sent to <b>{sentTo}</b>. They'll show as <i>(Pending)</i> on your list until they answer.
          </p>
          <DialogActions>
            <button type="button" className="vm-btn" title="Add someone else" onClick={another}>
              Add another
            </button>
            <button type="button" className="vm-btn" data-primary="true" title="Close" autoFocus onClick={onClose}>
              Finish
            </button>
          </DialogActions>
        </>
      ) : (
        <form className="vm-form" onSubmit={(event) => void send(event)}>
          <label className="vm-label" htmlFor={`${id}-handle`}>
            Their Vorn ID:
          </label>
          <input
            id={`${id}-handle`}
            className="vm-input"
            value={handle}
            maxLength={32}
            autoFocus
            autoCapitalize="off"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setHandle(event.target.value)}
          />
          <label className="vm-label" htmlFor={`${id}-group`}>
            Add to group:
          </label>
          <SuggestionInput id={`${id}-group`} value={group} maxLength={32} suggestions={groups} listLabel="Groups" onChange={setGroup} />
          <label className="vm-label" htmlFor={`${id}-intro`}>
            Introduce yourself <span className="vm-muted">(optional)</span>:
          </label>
          <textarea
            id={`${id}-intro`}
            className="vm-textarea"
            rows={3}
            maxLength={200}
            placeholder="Hi! It's me from…"
            value={intro}
            onChange={(event) => setIntro(event.target.value)}
          />
          <DialogError error={error} />
          <DialogActions>
            <button type="button" className="vm-btn" title="Close without sending" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="vm-btn" data-primary="true" title="Send the contact request" disabled={!handle.trim() || busy}>
              Send Request
            </button>
          </DialogActions>
        </form>
      )}
    </DialogFrame>
  );
}
