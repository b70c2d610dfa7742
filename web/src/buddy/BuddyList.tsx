// The buddy list: the reconnect banner, the me bar, the search box, the requests and groups with their
// rows, and the footer's Add, IM and Buzz.
import { useMemo, useState } from "../app/framework";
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

const noCollapsed: readonly string[] = [];

/**
 * The unread counts of the conversations that have any, by handle key, written as one JSON text: the
 * list renders again when a count changes, not at every line or typing mark of a conversation.
 */
export function unreadCounts(conversations: MessengerState["conversations"]): string {
  return JSON.stringify(Object.entries(conversations).filter(([, conversation]) => conversation.unread > 0).map(([key, conversation]) => [key, conversation.unread]));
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
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ contact: Contact; at: { x: number; y: number } } | null>(null);
  const openDialog = useWindowManager((state) => state.openDialog);

  const view = useMemo(() => listView(contacts, search, showOffline), [contacts, search, showOffline]);
  const rows = useMemo(() => navigableRows(view, collapsed), [view, collapsed]);
  const groups = useMemo(() => menuGroupNames(contacts), [contacts]);
  const selectedRow = selected === null ? undefined : rows.find((c) => handleKey(c.handle) === selected);

  const open = (contact: Contact) => {
    if (contact.state === "accepted") chats.open(contact.handle);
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
      setSelected(handleKey(contact.handle));
      document.getElementById(rowId(contact.handle))?.focus();
    } else if (event.key === "Enter" && selectedRow) {
      event.preventDefault();
      open(selectedRow);
    }
  };

  const unread = useMemo(() => new Map(JSON.parse(counts) as [string, number][]), [counts]);
  const unreadOf = (contact: Contact) => unread.get(handleKey(contact.handle)) ?? 0;

  return (
    <div className="vm-buddy" data-conn={conn}>
      {conn === "reconnecting" && (
        <div className="vm-offline-banner" role="status">
          <ContactCoin state="offline" size={14} /> Connection lost. Reconnecting…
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
        />
      </div>
      <div className="vm-list" role="region" aria-label="Messenger List" onKeyDown={keys}>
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
              {expanded &&
                group.list.map((contact) => (
                  <ContactRow
                    key={handleKey(contact.handle)}
                    contact={contact}
                    unread={unreadOf(contact)}
                    selected={selected === handleKey(contact.handle)}
                    onSelect={() => setSelected(handleKey(contact.handle))}
                    onOpen={() => open(contact)}
                    onMenu={(at) => setMenu({ contact, at })}
                  />
                ))}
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
          onClick={() => selectedRow && open(selectedRow)}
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
          onOpen={() => open(menu.contact)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}
