// What the buddy list shows of the contacts: the requests on top, then the groups in their order, each
// with its counts and its shown rows.
import type { Contact } from "../core/records";

export const firstGroup = "Friends";

export interface ListGroup {
  name: string;
  /** Online contacts of the group; the search and the offline filter do not change it. */
  online: number;
  /** Contacts of the group; the search and the offline filter do not change it. */
  total: number;
  /** The contacts shown: online first, then by name in the locale's order. */
  list: Contact[];
}

export interface ListView {
  requests: Contact[];
  groups: ListGroup[];
}

export function contactName(contact: Pick<Contact, "displayName" | "handle">): string {
  return contact.displayName || contact.handle;
}

const collator = new Intl.Collator();

/** "Friends" first, then the others in the locale's order. */
export function compareGroupNames(a: string, b: string): number {
  if (a === b) return 0;
  if (a === firstGroup) return -1;
  if (b === firstGroup) return 1;
  return collator.compare(a, b);
}

export function matchesSearch(contact: Contact, query: string): boolean {
  return query === "" || contact.handle.toLowerCase().includes(query) || contact.displayName.toLowerCase().includes(query);
}

export function listView(contacts: readonly Contact[], search: string, showOffline: boolean | undefined): ListView {
  const query = search.trim().toLowerCase();
  const requests = contacts.filter((c) => c.state === "pending_in");
  const byGroup = new Map<string, { all: Contact[]; shown: Contact[] }>();
  for (const contact of contacts) {
    if (contact.state === "pending_in") continue;
    const entry = byGroup.get(contact.group) ?? { all: [], shown: [] };
    byGroup.set(contact.group, entry);
    entry.all.push(contact);
    const passesOffline = showOffline !== false || contact.presence.online || contact.state === "pending_out" || query !== "";
    if (passesOffline && matchesSearch(contact, query)) entry.shown.push(contact);
  }
  const groups = [...byGroup.entries()]
    .sort(([a], [b]) => compareGroupNames(a, b))
    .map(([name, { all, shown }]) => ({
      name,
      online: all.filter((c) => c.presence.online).length,
      total: all.length,
      list: [...shown].sort(
        (a, b) => Number(b.presence.online) - Number(a.presence.online) || collator.compare(contactName(a), contactName(b)),
      ),
    }));
  return { requests, groups };
}

/** The rows the arrow keys move through: the shown contacts of every expanded group, in order. */
export function navigableRows(view: ListView, collapsed: readonly string[]): Contact[] {
  return view.groups.filter((g) => !collapsed.includes(g.name)).flatMap((g) => g.list);
}

/** The groups a contact can be moved to: "Friends" and every contact's group, in code-unit order. */
export function groupNames(contacts: readonly Contact[]): string[] {
  const names = new Set([firstGroup, ...contacts.map((c) => c.group).filter((name) => name !== "")]);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** The longest group name the service keeps. */
export const groupNameLimit = 32;
