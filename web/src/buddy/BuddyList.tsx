// The buddy list: the reconnect banner, the me bar, the search box, the requests and groups with their
// rows, and the footer's Add, IM and Buzz. A long list draws only the rows on screen and near it, with
// gaps of their height in place of the others (right after a search keystroke, the rows on screen
// first, and those near it once they are shown); every group header is drawn.
import { flushSync, memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "../app/framework";
import type { KeyboardEvent, ReactNode } from "react";
import { usePlatform } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { useWindowManager } from "../app/windowManager";
import { handleKey } from "../core/handles";
import type { Contact } from "../core/records";
import type { MessengerState } from "../core/state";
import { ContactCoin } from "../ui/coins";
import { AddIcon, BuzzIcon, ImIcon } from "../ui/listIcons";
import { RowMenu } from "./ContactMenu";
import { ContactRow, rowId } from "./ContactRow";
import { contactName, groupNames as menuGroupNames, listView, navigableRows, type ListGroup } from "./groups";
import { RowMemory, rowKey } from "./rowMemory";
import { estimatedHeaderHeight, estimatedRowHeight, overscanPx, pieces, rowOffsets, rowsMeeting } from "./windowing";

/** What the list says while unsent lines it holds could not be saved on this computer. */
export const notSavedBanner = "Unsent messages couldn't be saved on this computer. Trying again…";

const noCollapsed: readonly string[] = [];

/** What every row does, the same functions from one drawing of the list to the next. */
interface RowActions {
  select(contact: Contact): void;
  open(contact: Contact): void;
  menu(contact: Contact, at: { x: number; y: number }): void;
}

interface ListRowProps {
  contact: Contact;
  unread: number;
  selected: boolean;
  shownAt: number | undefined;
  flashSince: number | null;
  actions: RowActions;
}

/** A contact's row, drawn again only when what it shows changes. */
const ListRow = memo(function ListRow({ contact, unread, selected, shownAt, flashSince, actions }: ListRowProps) {
  return (
    <ContactRow
      contact={contact}
      unread={unread}
      selected={selected}
      shownAt={shownAt}
      flashSince={flashSince}
      onSelect={() => actions.select(contact)}
      onOpen={() => actions.open(contact)}
      onMenu={(at) => actions.menu(contact, at)}
    />
  );
});

/** The part of the list on screen, in the list's own coordinates. */
interface Viewport {
  top: number;
  height: number;
}

/** The element a row's height is measured on: the row, or the wrap that holds a pending row and its Cancel. */
function rowElement(handle: string): HTMLElement | null {
  const row = document.getElementById(rowId(handle));
  return row?.parentElement?.classList.contains("vm-row-wrap") ? row.parentElement : row;
}

/**
 * The unread counts of the conversations that have any, by handle key, written as one JSON text: the
 * list renders again when a count changes, not at every line or typing mark of a conversation.
 */
export function unreadCounts(conversations: MessengerState["conversations"]): string {
  return JSON.stringify(Object.entries(conversations).filter(([, conversation]) => conversation.unread > 0).map(([key, conversation]) => [key, conversation.unread]));
}

/**
 * How far beyond the visible part of the list rows are drawn, in px: after a change of the search
 * text, none until the frame that shows the rows on screen has been drawn, so that the answer to a
 * keystroke does not wait for rows nobody sees yet; then the full band again, before any scrolling
 * can reach it.
 */
function useNearBand(search: string): number {
  const [near, setNear] = useState(overscanPx);
  const [searched, setSearched] = useState(search);
  if (searched !== search) {
    setSearched(search);
    setNear(0);
  }
  useEffect(() => {
    if (near !== 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A timer set from a frame's callback goes off once that frame is on screen.
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => setNear(overscanPx), 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [near, search]);
  return near;
}

export function ListTool({ label, tip, disabled = false, onClick, icon }: { label: string; tip: string; disabled?: boolean; onClick: () => void; icon: ReactNode }) {
  return (
    <button type="button" className="vm-tool" title={tip} disabled={disabled} onClick={onClick}>
      {icon}
      <span>{label}</span>
    </button>
  );
}

export function BuddyList({ meBar }: { meBar?: ReactNode }) {
  const client = useClient();
  const { chats, calls } = usePlatform();
  const contacts = useClientState((state) => state.contacts);
  const counts = useClientState((state) => unreadCounts(state.conversations));
  const showOffline = useClientState((state) => state.profile?.prefs.showOffline);
  const collapsed = useClientState((state) => state.profile?.prefs.collapsed) ?? noCollapsed;
  const conn = useClientState((state) => state.conn);
  const notSaved = useClientState((state) => state.notSaved);
  const [search, setSearch] = useState("");
  const near = useNearBand(search);
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ contact: Contact; at: { x: number; y: number } } | null>(null);
  const openDialog = useWindowManager((state) => state.openDialog);
  const listRef = useRef<HTMLDivElement>(null);
  // Before the list is laid out, the window's height stands for its own.
  const [viewport, setViewport] = useState<Viewport>(() => ({ top: 0, height: window.innerHeight }));
  // Measured row heights by handle key, a group header's height and where the first group begins
  // (below the requests); a new measure draws the list again.
  const heights = useRef(new Map<string, number>());
  const groupsTop = useRef(0);
  const headerHeight = useRef(estimatedHeaderHeight);
  const [, setMeasured] = useState(0);
  const drawn = useRef<Contact[]>([]);
  const memory = useRef(new RowMemory());

  const view = useMemo(() => listView(contacts, search, showOffline), [contacts, search, showOffline]);
  const rows = useMemo(() => navigableRows(view, collapsed), [view, collapsed]);
  const groups = useMemo(() => menuGroupNames(contacts), [contacts]);
  const selectedRow = selected === null ? undefined : rows.find((c) => handleKey(c.handle) === selected);
  useMemo(() => {
    const shown = view.groups
      .filter((group) => !collapsed.includes(group.name))
      .flatMap((group) => group.list.map((c) => ({ key: rowKey(group.name, handleKey(c.handle)), online: c.presence.online })));
    memory.current.update(shown, Date.now());
  }, [view, collapsed]);

  const actions = useMemo<RowActions>(
    () => ({
      select: (contact) => setSelected(handleKey(contact.handle)),
      open: (contact) => {
        if (contact.state === "accepted") chats.open(contact.handle);
      },
      menu: (contact, at) => setMenu({ contact, at }),
    }),
    [chats],
  );

  const onScroll = () => {
    const list = listRef.current;
    if (list) setViewport({ top: list.scrollTop, height: list.clientHeight || window.innerHeight });
  };

  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(onScroll);
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  // After each drawing: the heights of the rows drawn and where each group's rows begin. Whatever
  // differs from what the drawing assumed draws the list again (unlaid-out elements measure nothing).
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    let changed = false;
    for (const contact of drawn.current) {
      const height = rowElement(contact.handle)?.offsetHeight ?? 0;
      const key = handleKey(contact.handle);
      if (height > 0 && Math.abs((heights.current.get(key) ?? estimatedRowHeight) - height) > 0.5) {
        heights.current.set(key, height);
        changed = true;
      }
    }
    const header = list.querySelector<HTMLElement>(":scope > [role=group] > .vm-group[aria-expanded]");
    if (header && header.offsetHeight > 0) {
      const group = header.parentElement!;
      if (Math.abs(group.offsetTop - groupsTop.current) > 0.5 || Math.abs(header.offsetHeight - headerHeight.current) > 0.5) {
        groupsTop.current = group.offsetTop;
        headerHeight.current = header.offsetHeight;
        changed = true;
      }
    }
    if (changed) setMeasured((n) => n + 1);
    // A list that got shorter may have moved its scroll position without a scroll event.
    if (list.clientHeight > 0 && (list.scrollTop !== viewport.top || list.clientHeight !== viewport.height)) onScroll();
  });

  const unread = useMemo(() => new Map(JSON.parse(counts) as [string, number][]), [counts]);
  const unreadOf = (contact: Contact) => unread.get(handleKey(contact.handle)) ?? 0;

  drawn.current = [];
  // Where each group's rows begin, from the heights known: the groups follow each other, each its
  // header and then its rows.
  const rowsTops = new Map<string, number>();
  const groupOffsets = new Map<string, number[]>();
  let groupTop = groupsTop.current;
  for (const group of view.groups) {
    const expanded = !collapsed.includes(group.name);
    const offsets = rowOffsets(expanded ? group.list.map((c) => heights.current.get(handleKey(c.handle)) ?? estimatedRowHeight) : []);
    rowsTops.set(group.name, groupTop + headerHeight.current);
    groupOffsets.set(group.name, offsets);
    groupTop += headerHeight.current + offsets[offsets.length - 1]!;
  }

  // The rows of an expanded group that are drawn, with gaps for the others; the selected row is always
  // drawn, so that the focus it may hold stays.
  const groupRows = (group: ListGroup) => {
    const offsets = groupOffsets.get(group.name)!;
    const top = rowsTops.get(group.name)!;
    const range = rowsMeeting(offsets, viewport.top - near - top, viewport.top + viewport.height + near - top);
    const keep = selected === null ? [] : [group.list.findIndex((c) => handleKey(c.handle) === selected)];
    // One flat list, so that a row keeps its element when the pieces around it change.
    const out: ReactNode[] = [];
    pieces(offsets, range, keep).forEach((piece, i) => {
      if ("gap" in piece) {
        out.push(<div key={`gap-${i}`} className="vm-list-gap" aria-hidden="true" style={{ height: piece.gap }} />);
        return;
      }
      for (const contact of group.list.slice(...piece.rows)) {
        drawn.current.push(contact);
        const key = handleKey(contact.handle);
        const marks = memory.current.marks(rowKey(group.name, key));
        out.push(
          <ListRow
            key={key}
            contact={contact}
            unread={unreadOf(contact)}
            selected={selected === key}
            shownAt={marks?.shownAt}
            flashSince={marks?.flashSince ?? null}
            actions={actions}
          />,
        );
      }
    });
    return out;
  };

  const toggle = (group: ListGroup) => {
    const next = collapsed.includes(group.name) ? collapsed.filter((name) => name !== group.name) : [...collapsed, group.name];
    client.updatePrefs({ collapsed: next });
  };

  const keys = (event: KeyboardEvent) => {
    if (rows.length === 0) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const at = selectedRow ? rows.indexOf(selectedRow) : -1;
      const next = at === -1 ? 0 : Math.max(0, Math.min(rows.length - 1, at + (event.key === "ArrowDown" ? 1 : -1)));
      const contact = rows[next]!;
      // Selected, the row is drawn wherever it is; focused, it is scrolled into view.
      flushSync(() => setSelected(handleKey(contact.handle)));
      document.getElementById(rowId(contact.handle))?.focus();
    } else if (event.key === "Enter" && selectedRow) {
      event.preventDefault();
      actions.open(selectedRow);
    }
  };

  // Escape empties a search that holds text and goes no further, so the frame does not take it as
  // closing the window; in an empty box it reaches the frame as anywhere else.
  const clearSearch = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Escape" || event.currentTarget.value === "") return;
    event.preventDefault();
    event.stopPropagation();
    setSearch("");
  };

  return (
    <div className="vm-buddy" data-conn={conn}>
      {conn === "reconnecting" && (
        <div className="vm-offline-banner" role="status">
          <ContactCoin state="offline" size={14} /> Connection lost. Reconnecting…
        </div>
      )}
      {notSaved && (
        <div className="vm-offline-banner" role="status">
          {notSavedBanner}
        </div>
      )}
      {meBar}
      <div className="vm-search">
        <input
          type="search"
          className="vm-input"
          placeholder="type some contact information…"
          aria-label="Find a contact"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={clearSearch}
        />
      </div>
      <div ref={listRef} className="vm-list" role="region" aria-label="Messenger List" onKeyDown={keys} onScroll={onScroll}>
        {view.requests.length > 0 && (
          <div role="group" aria-label="Contact requests">
            <div className="vm-group vm-group-requests">Contact requests ({view.requests.length})</div>
            {view.requests.map((contact) => (
              <button
                key={handleKey(contact.handle)}
                type="button"
                className="vm-row"
                title="See their request"
                onClick={() => openDialog({ kind: "request", handle: contact.handle })}
              >
                <ContactCoin state="pending" size={18} />
                <span className="vm-row-name">{contactName(contact)}</span>
                <span className="vm-row-status">wants to add you</span>
              </button>
            ))}
          </div>
        )}
        {view.groups.map((group) => {
          const expanded = !collapsed.includes(group.name);
          return (
            <div key={group.name} role="group" aria-label={group.name}>
              <button
                type="button"
                className="vm-group"
                aria-expanded={expanded}
                title={expanded ? "Hide this group" : "Show this group"}
                onClick={() => toggle(group)}
              >
                <span className="vm-group-arrow" aria-hidden="true" />
                {group.name} ({group.online}/{group.total})
              </button>
              {expanded && groupRows(group)}
            </div>
          );
        })}
        {contacts.length === 0 && (
          <p className="vm-list-empty">
            IM any of your friends in just one click!
            <br />
            Just click{" "}
            <button type="button" className="vm-link" title="Add someone to your list" onClick={() => openDialog({ kind: "add" })}>
              <b>+ Add a Contact</b>
            </button>{" "}
            and enter their Vorn ID.
          </p>
        )}
      </div>
      <div className="vm-footer">
        <ListTool label="Add" tip="Add someone to your list" icon={<AddIcon />} onClick={() => openDialog({ kind: "add" })} />
        <ListTool
          label="IM"
          tip="Chat with the selected contact"
          icon={<ImIcon />}
          disabled={selectedRow?.state !== "accepted"}
          onClick={() => selectedRow && actions.open(selectedRow)}
        />
        <ListTool
          label="Buzz"
          tip="BUZZ! the selected contact"
          icon={<BuzzIcon />}
          disabled={!selectedRow?.presence.online}
          onClick={() => {
            if (!selectedRow) return;
            chats.open(selectedRow.handle);
            client.buzz(selectedRow.handle);
          }}
        />
      </div>
      {menu && (
        <RowMenu
          contact={menu.contact}
          name={contactName(menu.contact)}
          groupNames={groups}
          at={menu.at}
          canCall={Boolean(calls) && menu.contact.state === "accepted" && menu.contact.presence.calls === true}
          onOpen={() => actions.open(menu.contact)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
