// On the sign-in screens after a session or a messenger sign-out ended: that it ended (at which server),
// and the lines it left unsent, by peer, as text the user can select or copy to send again.
import { useRef, useState } from "../../app/framework";
import { unsentByPeer, unsentText, type UnsentLine } from "../../core/unsent";
import { copyText } from "./copyText";

/** The server as the screens name it: without its scheme. */
export const serverName = (server: string) => server.replace(/^https?:\/\//, "");

function PeerLines({ peer, lines }: { peer: string; lines: readonly UnsentLine[] }) {
  const list = useRef<HTMLUListElement>(null);
  const [copied, setCopied] = useState(false);
  const texts = lines.map(unsentText);
  const copy = async () => setCopied(await copyText(texts.join("\n"), list.current));
  return (
    <li className="vm-unsent-peer">
      <div className="vm-unsent-head">
        <b>To {peer}</b>
        <button type="button" className="vm-btn vm-unsent-copy" title={`Copy the messages to ${peer}`} onClick={() => void copy()}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <ul ref={list} className="vm-unsent-lines" aria-label={`Not sent to ${peer}`}>
        {lines.map((line, index) => (
          <li key={line.id} data-kind={line.kind}>
            {texts[index]}
          </li>
        ))}
      </ul>
    </li>
  );
}

/** The lines not sent, by peer, each peer's with its Copy; nothing when there are none. */
function UnsentList({ lines }: { lines: readonly UnsentLine[] }) {
  const groups = unsentByPeer(lines);
  if (groups.length === 0) return null;
  return (
    <>
      <p className="vm-muted">{lines.length === 1 ? "This message was not sent. Copy it to send it again:" : "These messages were not sent. Copy them to send them again:"}</p>
      <ul className="vm-unsent">
        {groups.map((group) => (
          <PeerLines key={group.peer} peer={group.peer} lines={group.lines} />
        ))}
      </ul>
    </>
  );
}

export function SessionEnded({ server, lines }: { server: string; lines: readonly UnsentLine[] }) {
  return (
    <section className="vm-session-ended" aria-label="Session ended">
      <p className="vm-session-note" role="status">
        Your session at {serverName(server)} ended.
      </p>
      <UnsentList lines={lines} />
    </section>
  );
}

/** On the messenger's sign-in screen: the lines the last messenger sign-out left unsent. */
export function SignedOutLines({ lines }: { lines: readonly UnsentLine[] }) {
  if (lines.length === 0) return null;
  return (
    <section className="vm-session-ended" aria-label="Messages not sent">
      <p className="vm-session-note" role="status">
        You were signed out of Messenger.
      </p>
      <UnsentList lines={lines} />
    </section>
  );
}
