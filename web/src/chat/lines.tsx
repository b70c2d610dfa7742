// The lines of a conversation log, one component per message kind, and the text with its links and emoticons.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { mustChooseAgain } from "../core/outbox";
import type { Message } from "../core/records";
import { textColors, textFonts, parseTextStyle } from "../core/textStyle";
import { callRecordText } from "../app/calls/records";
import { useMediaUrl } from "../app/platform";
import { useWindowManager } from "../app/windowManager";
import { Emoticon } from "../ui/emoticonArt";
import { whileShown } from "./whileShown";
import { isOwnLocalUrl, releaseLocalUrl } from "./preparePicture";
import { isEmoticonOnly, textDirection, tokenize, type TextToken } from "./tokenize";

export interface LineProps {
  line: Message;
  self: boolean;
  /** The sender's name shown before the line. */
  name: string;
  /** The peer's display name, for call lines. */
  peer: string;
  timestamps: boolean;
  onRetry?: (lineId: string) => void;
  /** The line came in above the reader with an older page: it is already in place, without the entry motion. */
  settled?: boolean;
}

/** The largest size a picture is shown at in the log, keeping its shape. */
export function fitPicture(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, 240 / width, 180 / height);
  return { width: Math.max(24, Math.round(width * scale)), height: Math.max(24, Math.round(height * scale)) };
}

export function picturePath(id: string): string {
  return `/api/messenger/pictures/${id}`;
}

/**
 * What a picture line shows: the local copy only while this page made it and still holds it (an
 * address a line from the service carries is never used). Once the service has the picture, it is loaded in the background and
 * shown in place of the local copy, whose object address is then released.
 */
function useShownPicture(line: Message, mediaUrl: (path: string) => string): string {
  const picture = line.data.picture!;
  const remote = mediaUrl(picturePath(picture.id));
  const [swapped, setSwapped] = useState(false);
  const local = isOwnLocalUrl(picture.local) && !swapped ? picture.local : undefined;
  const confirmed = line.seq > 0 && !line.pending;
  useEffect(() => {
    if (!local || !confirmed) return;
    const probe = new Image();
    probe.onload = () => {
      setSwapped(true);
      releaseLocalUrl(local);
    };
    probe.src = remote;
    return () => {
      probe.onload = null;
    };
  }, [local, confirmed, remote]);
  return local ?? remote;
}

export const RichText = memo(function RichText({ text }: { text: string }) {
  const tokens = useMemo(() => tokenize(text), [text]);
  return (
    <>
      {tokens.map((token, i) => {
        if (token.t === "link")
          return (
            <a key={i} className="vm-link" href={token.href} target="_blank" rel="noopener noreferrer nofollow">
              {token.text}
            </a>
          );
        if (token.t === "emo") return <Emoticon key={i} id={token.id} code={token.text} />;
        return <span key={i}>{token.text}</span>;
      })}
    </>
  );
});

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });

function Head({ line, self, name, timestamps }: Pick<LineProps, "line" | "self" | "name" | "timestamps">) {
  return (
    <>
      {timestamps && <span className="vm-line-time">[{timeFormat.format(line.createdAt)}] </span>}
      {name && (
        <span className="vm-line-name" data-self={self}>
          {name}:{" "}
        </span>
      )}
    </>
  );
}

/** "Not sent: " and the error, said once when the error already says it ("Not sent: you were offline too long."). */
function failedText(error: string | undefined): string {
  const text = error ?? "";
  return text.startsWith("Not sent:") ? text : `Not sent: ${text}`;
}

function Failed({ line, onRetry, retryTitle }: { line: Message; onRetry?: (id: string) => void; retryTitle: string }) {
  // A picture gone with the page that held it, never uploaded, can only be chosen again.
  const choose = mustChooseAgain(line);
  return (
    <div className="vm-note" data-kind="error">
      {failedText(line.error)}
      {onRetry && (
        <>
          {" "}
          <button type="button" className="vm-link-btn" title={choose ? "Choose the picture to send it again" : retryTitle} onClick={() => onRetry(line.id)}>
            {choose ? "Choose it again…" : "Try again"}
          </button>
        </>
      )}
    </div>
  );
}

function lineAttrs(line: Message, self: boolean, settled?: boolean) {
  return { className: "vm-line", "data-self": self, "data-pending": line.pending ?? undefined, "data-kind": line.kind, "data-settled": settled || undefined } as const;
}

const isEmoticon = (token: TextToken) => token.t === "emo";

/**
 * A line's emoticons rest until the line is on screen, and play their turns while it is there
 * (`data-shown`): those of an older page, which lands above the reader, of a line that comes while
 * the reader is up the log, or while the window is hidden, play when the reader gets to them.
 * `waits` is whether the line has emoticons; answers the reference and the attribute for the line's
 * element.
 */
function useEmoticonsShown(waits: boolean) {
  const ref = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!waits || !el) return;
    return whileShown(el, setShown);
  }, [waits]);
  return { ref, "data-shown": (waits && shown) || undefined } as const;
}

function TextLine({ line, self, name, timestamps, onRetry, settled }: LineProps) {
  const style = parseTextStyle(line.data?.style);
  const tokens = useMemo(() => tokenize(line.body), [line.body]);
  const big = isEmoticonOnly(tokens);
  const color = textColors[style.color];
  const shown = useEmoticonsShown(tokens.some(isEmoticon));
  return (
    <div {...lineAttrs(line, self, settled)} {...shown} data-big={big || undefined}>
      <Head line={line} self={self} name={name} timestamps={timestamps} />
      <span
        className="vm-msg"
        dir={textDirection(line.body)}
        style={{
          fontFamily: textFonts[style.font].stack,
          fontSize: `${style.size}pt`,
          fontWeight: style.bold ? 700 : undefined,
          fontStyle: style.italic ? "italic" : undefined,
          textDecoration: style.underline ? "underline" : undefined,
          ["--c-l" as string]: color.light,
          ["--c-d" as string]: color.dark,
        }}
      >
        <RichText text={line.body} />
      </span>
      {line.pending === "failed" && <Failed line={line} onRetry={onRetry} retryTitle="Send it again" />}
    </div>
  );
}

function BuzzLine({ line, self, name, timestamps, onRetry, settled }: LineProps) {
  return (
    <div {...lineAttrs(line, self, settled)}>
      <Head line={line} self={self} name={name} timestamps={timestamps} />
      <span className="vm-buzz-text">BUZZ!!!</span>
      {line.pending === "failed" && <Failed line={line} onRetry={onRetry} retryTitle="Send it again" />}
    </div>
  );
}

function PictureLine(props: LineProps) {
  const { line, self, name, timestamps, onRetry, settled } = props;
  const mediaUrl = useMediaUrl();
  const picture = line.data.picture!;
  const size = fitPicture(picture.width, picture.height);
  const src = useShownPicture(line, mediaUrl);
  const pending = line.pending === "sending";
  const percent = Math.round((line.progress ?? 0) * 100);
  const shown = useEmoticonsShown(useMemo(() => tokenize(line.body ?? "").some(isEmoticon), [line.body]));
  const open = () =>
    useWindowManager.getState().openDialog({
      kind: "picture",
      src: line.pending ? src : mediaUrl(picturePath(picture.id)),
      from: name,
      width: picture.width,
      height: picture.height,
    });
  return (
    <div {...lineAttrs(line, self, settled)} {...shown}>
      <Head line={line} self={self} name={name} timestamps={timestamps} />
      <span className="vm-muted">{self ? "sent a picture" : "sent you a picture"}</span>
      <div>
        <button type="button" className="vm-snap" aria-label={`Open the picture from ${name}`} title="Click to view" onClick={open}>
          <img src={src} width={size.width} height={size.height} alt={line.body || `Picture from ${name}`} loading="lazy" draggable={false} />
          {picture.animated && <span className="vm-gif-badge">GIF</span>}
        </button>
      </div>
      {line.body && (
        <div className="vm-caption" dir={textDirection(line.body)}>
          <RichText text={line.body} />
        </div>
      )}
      {pending && (
        <div className="vm-upload">
          <span className="vm-muted">{percent < 100 ? `Sending picture… ${percent}%` : "Sending picture…"}</span>
          <progress aria-label="Upload" max={100} value={Math.max(4, percent)} />
        </div>
      )}
      {line.pending === "failed" && <Failed line={line} onRetry={onRetry} retryTitle="Load it again" />}
    </div>
  );
}

function SystemLine({ line, settled }: LineProps) {
  return (
    <div className="vm-line" data-kind="system" data-settled={settled || undefined}>
      <div className="vm-note" data-kind={line.note} role={line.note === "error" ? "alert" : undefined}>
        {line.body}
      </div>
    </div>
  );
}

function CallLine(props: LineProps) {
  const { line, timestamps } = props;
  const call = line.data?.call;
  if (!call) return <UnsupportedLine {...props} name="" />;
  return (
    <div className="vm-line" data-kind="call" data-settled={props.settled || undefined}>
      <div className="vm-note vm-call-line" data-outcome={call.outcome}>
        <Head line={line} self={props.self} name="" timestamps={timestamps} />
        <span aria-hidden="true">{call.video ? "🎥 " : "📞 "}</span>
        {callRecordText(call, props.self, props.peer)}
      </div>
    </div>
  );
}

function UnsupportedLine({ line, self, name, timestamps, settled }: LineProps) {
  return (
    <div {...lineAttrs(line, self, settled)}>
      <Head line={line} self={self} name={name} timestamps={timestamps} />
      <i className="vm-muted">sent something this version of vorn can't show yet. Reload to update.</i>
    </div>
  );
}

/** The line component for the message's kind; a line is drawn again only when its properties change. */
export const MessageLine = memo(function MessageLine(props: LineProps) {
  const { line } = props;
  switch (line.kind) {
    case "text":
      return <TextLine {...props} />;
    case "buzz":
      return <BuzzLine {...props} />;
    case "image":
      return line.data?.picture ? <PictureLine {...props} /> : <UnsupportedLine {...props} />;
    case "call":
      return <CallLine {...props} />;
    case "system":
      return <SystemLine {...props} />;
    default:
      return <UnsupportedLine {...props} />;
  }
});
