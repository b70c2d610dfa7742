// "Contact request": accept, deny or ignore someone who wants to add the user.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { usePlatform } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { handleKey } from "../core/handles";
import type { Contact } from "../core/records";
import type { ConnState } from "../core/state";
import { Avatar } from "../ui/avatars";
import { DialogActions, DialogFrame, DialogError } from "./DialogFrame";
import { failureText } from "./failure";
import { defaultGroup, useGroupNames } from "./groups";

export interface RequestDialogProps {
  index: number;
  onClose: () => void;
  handle: string;
}

type Choice = "accept" | "deny" | "ignore";

/**
 * The request still waiting for an answer; "gone" once the client knows it is no longer there, which
 * it also knows when the messenger is signed out (a client signed out holds no contacts, and this
 * window cannot sign in); or "unknown" while the client has not applied the service's snapshot yet
 * (the cached document it starts from may predate the request).
 */
export function requestStanding(contacts: readonly Contact[], conn: ConnState, handle: string): Contact | "gone" | "unknown" {
  const key = handleKey(handle);
  const contact = contacts.find((c) => handleKey(c.handle) === key);
  if (contact?.state === "pending_in") return contact;
  return conn === "online" || conn === "signed-out" || conn === "unclaimed" ? "gone" : "unknown";
}

export function RequestDialog({ index, onClose, handle }: RequestDialogProps) {
  const client = useClient();
  const { chats, mediaUrl } = usePlatform();
  const groups = useGroupNames();
  const standing = useClientState((state) => requestStanding(state.contacts, state.conn, handle));
  const [choice, setChoice] = useState<Choice>("accept");
  const [group, setGroup] = useState(defaultGroup);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The user's own answer also ends the request: while it runs, the answer closes the dialog itself,
  // after it has asked for the conversation window (a window closed first would lose that request).
  const answering = useRef(false);
  const gone = standing === "gone";
  useEffect(() => {
    if (gone && !answering.current) onClose();
  }, [gone, onClose]);
  if (typeof standing === "string") return null;
  const contact = standing;

  const answer = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    answering.current = true;
    const denyMessage = message.trim();
    try {
      await client.respond({
        handle,
        accept: choice === "accept",
        ...(choice === "accept" ? { group } : {}),
        ...(choice === "deny" && denyMessage ? { message: denyMessage } : {}),
        ignore: choice === "ignore",
      });
      if (choice === "accept") chats.open(handle, { focus: true });
      onClose();
    } catch (failure) {
      answering.current = false;
      setError(failureText(failure));
      setBusy(false);
    }
  };

  const radio = (value: Choice) => ({
    type: "radio" as const,
    name: "answer",
    className: "vm-check",
    checked: choice === value,
    onChange: () => setChoice(value),
  });

  return (
    <DialogFrame title="Contact request" index={index} onClose={onClose}>
      <form className="vm-form" onSubmit={(event) => void answer(event)}>
        <div className="vm-request-who">
          <Avatar src={contact.avatar} size={48} mediaUrl={mediaUrl} />
          <p>
            <b>{contact.displayName || contact.handle}</b> <span className="vm-muted">({contact.handle})</span> wants to add you to their
            Messenger List.
          </p>
        </div>
        {contact.requestMessage ? (
          <div className="vm-fieldset">
            <i>“{contact.requestMessage}”</i>
          </div>
        ) : null}
        <fieldset className="vm-fieldset">
          <legend>What would you like to do?</legend>
          <label>
            <input {...radio("accept")} /> Accept and add them to{" "}
            <select
              className="vm-select"
              style={{ width: 110 }}
              aria-label="Group"
              value={group}
              disabled={choice !== "accept"}
              onChange={(event) => setGroup(event.target.value)}
            >
              {groups.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <label>
            <input {...radio("deny")} /> Deny
          </label>
          {choice === "deny" ? (
            <input
              className="vm-input"
              placeholder="Optional message (they'll see it)"
              maxLength={200}
              value={message}
              onChange={(event) => setMessage(event.target.value)}
            />
          ) : null}
          <label>
            <input {...radio("ignore")} /> Ignore them (they won't be told)
          </label>
        </fieldset>
        <DialogError error={error} />
        <DialogActions>
          <button type="button" className="vm-btn" title="Answer later" onClick={onClose}>
            Decide later
          </button>
          <button type="submit" className="vm-btn" data-primary="true" title="Send your answer" disabled={busy}>
            OK
          </button>
        </DialogActions>
      </form>
    </DialogFrame>
  );
}
