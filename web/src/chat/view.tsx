// One conversation inside an IM window: the log with its "new" divider and older pages, the bar for
// people not on the list, the composer, the side panel with both display images, and the status bar.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { CallButtons, RingingBar } from "../app/calls";
import { useMediaUrl } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { useWindowManager } from "../app/windowManager";
import { handleKey, parseAlias } from "../core/handles";
import { coinState, offlinePresence, statusLine } from "../core/presence";
import { mustChooseAgain } from "../core/outbox";
import type { Contact, Message } from "../core/records";
import { emptyConversation, type Conversation } from "../core/state";
import { defaultTextStyle } from "../core/textStyle";
import { Avatar } from "../ui/avatars";
import { ContactCoin } from "../ui/coins";
import { Composer } from "./composer";
import { MessageLine } from "./lines";
import { useComposer } from "./useComposer";
import { useReadReport } from "./useReadReport";

const bottomSlack = 24;
const olderAt = 40;

export function useConversation(peer: string): Conversation {
  const key = handleKey(peer);
  return useClientState(useCallback((state) => state.conversations[key] ?? emptyConversation(peer), [key, peer]));
}

export function useContact(peer: string): Contact | undefined {
  const key = handleKey(peer);
  return useClientState(useCallback((state) => state.contacts.find((c) => handleKey(c.handle) === key), [key]));
}

/** Where the "new" divider goes: before the first line from the peer above the anchor. */
export function dividerLineId(lines: readonly Message[], anchor: number | null, self: string): string | null {
  if (anchor === null) return null;
  const first = lines.find((l) => !l.note && l.seq > anchor && handleKey(l.from) !== handleKey(self));
  return first?.id ?? null;
}

/** When the last line from the peer that is not a note and has a `seq` was written. */
function lastReceivedAt(lines: readonly Message[], self: string): number | undefined {
  const own = handleKey(self);
  for (let i = lines.length - 1; i >= 0; i--) {
    const l = lines[i]!;
    if (!l.note && l.seq > 0 && handleKey(l.from) !== own) return l.createdAt;
  }
  return undefined;
}

/**
 * The ids of the lines that came in as older pages, before the lines already drawn: they land above
 * the reader, who finds them in place on scrolling up, so they are drawn without the entry motion
 * (which would also lay out and composite the whole log once more for every page). A line once
 * counted stays counted, so its motion never starts later; a log replaced as a whole counts nothing.
 */
export function useOlderLines(lines: readonly Message[]): ReadonlySet<string> {
  const held = useRef<{ older: Set<string>; firstId?: string }>({ older: new Set() });
  return useMemo(() => {
    const { older, firstId } = held.current;
    const at = firstId === undefined ? -1 : lines.findIndex((l) => l.id === firstId);
    for (let i = 0; i < at; i++) older.add(lines[i]!.id);
    held.current.firstId = lines[0]?.id;
    return older;
  }, [lines]);
}

/** How many lines a page of the log is begun with: a page off screen is not drawn (chat.css). */
export const logPageLines = 50;

/** A page of the log: its lines, under a key it keeps for as long as it has lines. */
export interface LogPage {
  key: string;
  lines: Message[];
}

/**
 * The log's lines in pages, given the page each line was in when last drawn (`held`, line id to page
 * key). A line stays in its page and a page keeps its key whatever comes or goes around them, so no
 * line is drawn anew for that: lines let go at the top leave the first page its key, and the user's own
 * line stays in the page it was sent in when the service confirms it. A new line joins the page it
 * comes into; after `size` lines a new confirmed line at a page's end begins the next page; older lines
 * put in front begin pages of their own.
 */
export function logPages(lines: readonly Message[], held: ReadonlyMap<string, string>, size = logPageLines): LogPage[] {
  // Where each page's last line is now: a line that comes before it is inside that page.
  const lastAt = new Map<string, number>();
  lines.forEach((line, i) => {
    const key = held.get(line.id);
    if (key !== undefined) lastAt.set(key, i);
  });
  const pages: LogPage[] = [];
  const begun = new Set<string>();
  let page: LogPage | undefined;
  const begin = (key: string) => {
    page = { key, lines: [] };
    pages.push(page);
    begun.add(key);
  };
  lines.forEach((line, i) => {
    const key = held.get(line.id);
    const inside = page !== undefined && (lastAt.get(page.key) ?? -1) > i;
    if (key !== undefined) {
      if (key !== page?.key && !inside && !begun.has(key)) begin(key);
    } else if (!page || (!inside && page.lines.length >= size && line.seq > 0)) {
      // A line let go and loaded again may meet the page still keyed by it.
      let fresh = line.id;
      while (lastAt.has(fresh) || begun.has(fresh)) fresh += "'";
      begin(fresh);
    }
    page!.lines.push(line);
  });
  return pages;
}

/** The log's lines in their pages (see `logPages`). */
function useLogPages(lines: readonly Message[]): LogPage[] {
  const held = useRef<ReadonlyMap<string, string>>(new Map());
  return useMemo(() => {
    const pages = logPages(lines, held.current);
    const next = new Map<string, string>();
    for (const page of pages) for (const line of page.lines) next.set(line.id, page.key);
    held.current = next;
    return pages;
  }, [lines]);
}

/** What the log's layout effect remembers from one change of its lines to the next. */
interface LogPlace {
  /** The id of the first line. */
  firstId?: string;
  /** The scroll height and scroll top. */
  height?: number;
  scrollTop?: number;
  /** The newest page, and how far below the top of the lines it is. */
  newest?: Element;
  newestAt?: number;
}

/** How far below the top of the log's lines an element of them is. */
function placeIn(lines: Element | null, element: Element): number {
  return element.getBoundingClientRect().top - (lines?.getBoundingClientRect().top ?? 0);
}

function documentVisible(): boolean {
  return document.visibilityState === "visible";
}

export interface StatusInput {
  typing: boolean;
  name: string;
  peer: string;
  conn: string;
  accepted: boolean;
  alias?: { peer: string; alias: string };
  lastReceived?: number;
}

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "short" });
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });

/** The status bar's text, or none: the first that applies of typing, connection, list and last message. */
export function statusText({ typing, name, peer, conn, accepted, alias, lastReceived }: StatusInput): string | null {
  if (typing) return `${name} is typing…`;
  if (conn !== "online") return conn === "reconnecting" ? "Reconnecting…" : "You're signed out of Messenger.";
  if (!accepted) return alias ? `${alias.peer} isn't on ${alias.alias}'s list.` : `${peer} isn't on your Messenger List.`;
  if (lastReceived !== undefined) return `Last message received on ${dateFormat.format(lastReceived)} at ${timeFormat.format(lastReceived)}`;
  return null;
}

function ContactBar({ peer, contact }: { peer: string; contact?: Contact }) {
  const client = useClient();
  const [busy, setBusy] = useState(false);
  const who = contact?.displayName || contact?.handle || peer;
  const open = useWindowManager((s) => s.openDialog);
  if (contact?.state === "pending_in")
    return (
      <Bar text={`${who} wants to add you. Accept to start chatting.`}>
        <button type="button" className="vm-btn" data-primary="true" title="Accept or deny their request" onClick={() => open({ kind: "request", handle: contact.handle })}>
          Review request…
        </button>
      </Bar>
    );
  if (contact?.state === "pending_out")
    return (
      <Bar text={`Waiting for ${who} to accept your request.`}>
        <button
          type="button"
          className="vm-btn"
          title="Withdraw your request"
          disabled={busy}
          onClick={() => {
            setBusy(true);
            void client.removeContact(contact.handle).catch(() => {}).finally(() => setBusy(false));
          }}
        >
          Cancel request
        </button>
      </Bar>
    );
  return (
    <Bar text={`${who} isn't on your Messenger List yet.`}>
      <button type="button" className="vm-btn" data-primary="true" title="Ask to add them" onClick={() => open({ kind: "add", handle: peer })}>
        Add to Messenger List…
      </button>
    </Bar>
  );
}

function AliasBar({ peer, alias, them }: { peer: string; alias: string; them: string }) {
  const client = useClient();
  const [ignored, setIgnored] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    client.ignored().then(
      (list) => live && setIgnored(list.some((h) => handleKey(h) === handleKey(peer))),
      () => live && setIgnored(false),
    );
    return () => {
      live = false;
    };
  }, [client, peer]);
  if (ignored === null) return null;
  if (!ignored) return <Bar text={`${them} is no longer on ${alias}'s list, so ${alias} can't write to them.`} />;
  return (
    <Bar text={`You're ignoring ${them} for ${alias}: what they write to it doesn't reach you.`}>
      <button
        type="button"
        className="vm-btn"
        data-primary="true"
        title="Let their messages through again"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          void client.ignore(peer, false).catch(() => {}).finally(() => setBusy(false));
        }}
      >
        Stop ignoring
      </button>
    </Bar>
  );
}

function Bar({ text, children }: { text: string; children?: React.ReactNode }) {
  return (
    <div className="vm-not-on-list" role="status">
      <span>{text}</span>
      {children}
    </div>
  );
}

export function NotOnListBar({ peer, contact }: { peer: string; contact?: Contact }) {
  const alias = parseAlias(peer);
  return alias ? <AliasBar peer={peer} alias={alias.alias} them={alias.peer} /> : <ContactBar peer={peer} contact={contact} />;
}

export function ConversationView({ peer, active }: { peer: string; active: boolean }) {
  const client = useClient();
  const mediaUrl = useMediaUrl();
  const conversation = useConversation(peer);
  const contact = useContact(peer);
  const profile = useClientState((s) => s.profile);
  const conn = useClientState((s) => s.conn);
  const online = conn === "online";
  const accepted = contact?.state === "accepted";
  const name = contact?.displayName || peer;
  const alias = parseAlias(peer);
  const presence = contact?.presence ?? offlinePresence;
  const presenceLine = accepted
    ? presence.online
      ? statusLine(presence) || "Available"
      : "Offline"
    : alias
      ? `Not on ${alias.alias}'s list`
      : "Not on your Messenger List";
  const self = profile?.handle ?? "";
  const prefs = profile?.prefs ?? {};
  const style = prefs.style ?? defaultTextStyle;

  const log = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const [jump, setJump] = useState(false);
  const [anchor, setAnchor] = useState<number | null>(() => (conversation.unread > 0 ? conversation.lastReadSeq : null));
  const previous = useRef<LogPlace>({});

  useEffect(() => {
    void client.open(peer).catch(() => {});
  }, [client, peer]);

  // While the reader is up the log, the client keeps the lines they read; back at the bottom, it may
  // let the oldest go again.
  const setAtBottom = useCallback(
    (value: boolean) => {
      if (atBottom.current === value) return;
      atBottom.current = value;
      client.holdLines(peer, !value);
    },
    [client, peer],
  );
  useEffect(() => {
    client.holdLines(peer, !atBottom.current);
    return () => client.holdLines(peer, false);
  }, [client, peer]);

  const composer = useComposer({
    peer,
    canSend: online && accepted,
    canQueue: (online || conn === "reconnecting") && accepted,
    style,
    onSent: (kind) => {
      if (kind === "send") setAnchor(null);
      setAtBottom(true);
    },
  });

  // The divider appears when lines arrive unseen.
  useEffect(() => {
    if (anchor === null && conversation.unread > 0 && !(active && documentVisible())) setAnchor(conversation.lastReadSeq);
  }, [anchor, conversation.unread, conversation.lastReadSeq, active]);

  const markIfReading = useCallback(() => {
    if (active && documentVisible() && atBottom.current && client.conversation(peer).unread > 0) client.markRead(peer);
  }, [active, client, peer]);

  // The buddy list hears what this window reads, and whether it reads the peer's lines as they come.
  const reportRead = useReadReport(peer, () => active && documentVisible() && atBottom.current);
  useEffect(markIfReading, [markIfReading, conversation.unread]);
  useEffect(reportRead, [reportRead, active, conversation.lastReadSeq]);
  useEffect(() => {
    const onVisibility = () => {
      if (active && atBottom.current) client.markRead(peer);
      reportRead();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [active, client, peer, reportRead]);

  useEffect(() => {
    if (active) composer.field.current?.focus({ preventScroll: true });
  }, [active, peer, composer.field]);

  const scrollToBottom = (smooth = false) => {
    const el = log.current;
    if (el) el.scrollTo({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  };

  const onScroll = () => {
    const el = log.current;
    if (!el) return;
    const before = previous.current.scrollTop;
    previous.current.scrollTop = el.scrollTop;
    const there = el.scrollHeight - el.scrollTop - el.clientHeight < bottomSlack;
    // The engine tells of a scroll at its next frame, and the log may have grown since (the divider
    // drawn after the view took the log to a line that came): that is no reader going up. Only a
    // move up the log leaves its bottom; otherwise the log goes on to its new bottom.
    if (!there && atBottom.current && before !== undefined && el.scrollTop >= before) scrollToBottom();
    else setAtBottom(there);
    if (atBottom.current) {
      setJump(false);
      if (client.conversation(peer).unread > 0 && document.hasFocus()) client.markRead(peer);
    }
    reportRead();
    const c = client.conversation(peer);
    if (el.scrollTop < olderAt && c.hasMore && !c.loading) void client.loadOlder(peer).catch(() => {});
  };

  const firstId = conversation.lines[0]?.id;
  const lineBox = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = log.current;
    if (!el) return;
    const before = previous.current;
    const firstChanged = before.firstId !== undefined && firstId !== before.firstId;
    // The former first line still there: older lines came in front. Gone: lines were let go at the top.
    const cut = firstChanged && !conversation.lines.some((l) => l.id === before.firstId);
    if (firstChanged && !cut && before.height !== undefined) {
      el.scrollTop += el.scrollHeight - before.height;
    } else if (atBottom.current) {
      scrollToBottom();
    } else {
      // What the reader sees stays where it was on screen, whether or not the engine kept it there.
      const newest = before.newest;
      if (cut && newest?.isConnected && before.newestAt !== undefined && before.scrollTop !== undefined) {
        el.scrollTop = before.scrollTop + placeIn(lineBox.current, newest) - before.newestAt;
      }
      setJump(true);
    }
    const newest = lineBox.current?.lastElementChild ?? undefined;
    previous.current = {
      firstId,
      height: el.scrollHeight,
      scrollTop: el.scrollTop,
      ...(newest ? { newest, newestAt: placeIn(lineBox.current, newest) } : {}),
    };
  }, [conversation.lines.length, firstId, conversation.typing]);

  // Pictures loading and lines wrapping keep a log at its bottom there. The log's own box and the box
  // of all its lines are watched, so what a frame costs the watching does not grow with the history.
  useEffect(() => {
    const el = log.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const sizes = new ResizeObserver(() => {
      if (atBottom.current) scrollToBottom();
      const { newest } = previous.current;
      previous.current = {
        ...previous.current,
        height: el.scrollHeight,
        scrollTop: el.scrollTop,
        ...(newest?.isConnected ? { newestAt: placeIn(lineBox.current, newest) } : {}),
      };
    });
    sizes.observe(el);
    if (lineBox.current) sizes.observe(lineBox.current);
    return () => sizes.disconnect();
  }, []);

  const [dropping, setDropping] = useState(false);
  const canPicture = online && accepted;
  const onDragOver = (event: DragEvent) => {
    if (!canPicture || !event.dataTransfer.types.includes("Files")) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    setDropping(true);
  };
  const onDrop = (event: DragEvent) => {
    if (!canPicture) return;
    event.preventDefault();
    setDropping(false);
    const files = [...event.dataTransfer.files];
    const file = files.find((f) => f.type.startsWith("image/")) ?? files[0];
    if (file) void composer.prepare(file);
  };

  // What does not follow the log is drawn again only when what it shows changes, not at every line
  // or typing mark of the conversation: the head, the side panel and the composer with its toolbar.
  // The composer's operations read only the peer, whether it can send, the style and its own state,
  // so the composer drawn with them stays right until one of those changes.
  const formatting = prefs.formatting ?? false;
  const composerView = useMemo(
    () => (
      <Composer
        composer={composer}
        name={name}
        online={online}
        accepted={accepted}
        contactOnline={presence.online}
        style={style}
        formatting={formatting}
        onStyle={(next) => client.updatePrefs({ style: next })}
        onFormatting={(on) => client.updatePrefs({ formatting: on })}
        tools={<CallButtons peer={peer} contact={contact} name={name} />}
      />
    ),
    // `composer` itself is new at every render: its state and what its operations read are listed instead.
    [composer.staged, composer.preparing, composer.error, composer.canQueue, client, peer, contact, name, online, accepted, presence.online, style, formatting],
  );
  const head = useMemo(
    () => (
      <div className="vm-im-head">
        <Avatar src={contact?.avatar} size={36} asleep={!presence.online} mediaUrl={mediaUrl} />
        {contact && <ContactCoin state={coinState(presence)} size={16} />}
        <b>{name}</b>
        <span className="vm-muted">{presenceLine}</span>
      </div>
    ),
    [contact, presence, name, presenceLine, mediaUrl],
  );
  const side = useMemo(
    () => (
      <aside className="vm-im-side" aria-label="Display images">
        <Avatar src={contact?.avatar} size={96} asleep={!presence.online} mediaUrl={mediaUrl} />
        <div className="vm-side-name">
          <ContactCoin state={contact ? coinState(presence) : "offline"} size={14} />
          <b>{name}</b>
        </div>
        <div className="vm-side-presence vm-muted">{presenceLine}</div>
        <div className="vm-side-self">
          <Avatar src={profile?.avatar} size={64} mediaUrl={mediaUrl} />
          <span>{profile?.displayName || profile?.handle}</span>
        </div>
      </aside>
    ),
    [contact, presence, name, presenceLine, mediaUrl, profile],
  );

  const older = useOlderLines(conversation.lines);
  const pages = useLogPages(conversation.lines);
  const divider = dividerLineId(conversation.lines, anchor, self);
  const lastReceived = lastReceivedAt(conversation.lines, self);
  const status = statusText({ typing: conversation.typing, name, peer, conn, accepted, ...(alias ? { alias } : {}), ...(lastReceived !== undefined ? { lastReceived } : {}) });
  // The log's lines are drawn once: their retry reaches the composer of now through a reference.
  const composerNow = useRef(composer);
  composerNow.current = composer;
  // A picture this page neither holds nor got uploaded cannot be sent again as it was: it is chosen again.
  const retry = useCallback(
    (id: string) => {
      const line = client.conversation(peer).lines.find((l) => l.id === id);
      if (line && mustChooseAgain(line)) composerNow.current.chooseAgain(id, line.body);
      else client.retry(peer, id);
    },
    [client, peer],
  );
  const callPeer = contact?.displayName || contact?.handle || peer;

  return (
    <div className="vm-im">
      {head}
      <div className="vm-im-row">
        <div
          className="vm-im-main"
          data-dropping={dropping || undefined}
          onDragOver={onDragOver}
          onDragLeave={(event) => {
            if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) setDropping(false);
          }}
          onDrop={onDrop}
        >
          {dropping && <div className="vm-drop-hint">Drop a picture to send it to {name}</div>}
          <RingingBar peer={peer} name={name} />
          <div ref={log} className="vm-log" role="log" aria-live="polite" aria-label={`Messages with ${name}`} tabIndex={0} onScroll={onScroll}>
            {conversation.hasMore && (
              <button type="button" className="vm-link-btn vm-older" title="Load earlier messages" onClick={() => void client.loadOlder(peer).catch(() => {})}>
                {conversation.loading ? "Loading…" : "Show older messages"}
              </button>
            )}
            {conversation.loaded && conversation.lines.length === 0 && <div className="vm-note vm-say-hi">Say hi to {name}! Type below and press Enter.</div>}
            <div ref={lineBox} className="vm-log-lines">
              <LogLines pages={pages} divider={divider} self={self} sender={contact?.handle ?? peer} peer={callPeer} timestamps={prefs.timestamps ?? false} onRetry={retry} older={older} />
            </div>
          </div>
          {jump && (
            <button
              type="button"
              className="vm-jump"
              title="Jump to the newest message"
              onClick={() => {
                setAtBottom(true);
                setJump(false);
                scrollToBottom(true);
              }}
            >
              New messages ↓
            </button>
          )}
          {online && !accepted && <NotOnListBar peer={peer} {...(contact ? { contact } : {})} />}
          {composerView}
        </div>
        {side}
      </div>
      <div className="vm-status-bar" aria-live="polite">
        {conversation.typing && <span className="vm-pencil" aria-hidden="true">✎ </span>}
        {status}
      </div>
    </div>
  );
}

interface LogLinesProps {
  /** The lines, in the log's pages. */
  pages: readonly LogPage[];
  /** The id of the line the "new" divider stands before, or none. */
  divider: string | null;
  /** The user's handle: their own lines are named by it. */
  self: string;
  /** The name of the peer's lines. */
  sender: string;
  /** The peer's display name, for call lines. */
  peer: string;
  timestamps: boolean;
  onRetry: (lineId: string) => void;
  /** The lines that came in as older pages. */
  older: ReadonlySet<string>;
}

/**
 * The log's lines, in its pages. Drawn again only when the lines or what names them change (not for
 * the conversation's other fields, nor the composer); each page is keyed by the key it keeps (see
 * `logPages`) and each line by its id and memoised, so a page of older lines draws its own lines and
 * no other, and lines let go at a page's top draw nothing again.
 */
const LogLines = memo(function LogLines({ pages, divider, self, sender, peer, timestamps, onRetry, older }: LogLinesProps) {
  const own = handleKey(self);
  return (
    <>
      {pages.map((page) => (
        <div key={page.key} className="vm-log-page">
          {page.lines.map((line) => {
            const mine = handleKey(line.from) === own;
            return <LogEntry key={line.id} line={line} divider={line.id === divider} self={mine} name={mine ? self : sender} peer={peer} timestamps={timestamps} onRetry={onRetry} settled={older.has(line.id)} />;
          })}
        </div>
      ))}
    </>
  );
});

const LogEntry = memo(function LogEntry({ divider, ...props }: React.ComponentProps<typeof MessageLine> & { divider: boolean }) {
  return (
    <>
      {divider && (
        <div className="vm-divider" role="separator" aria-label="New messages">
          <span>new</span>
        </div>
      )}
      <MessageLine {...props} />
    </>
  );
});
