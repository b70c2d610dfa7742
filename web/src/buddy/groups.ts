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

// Each name's place in the locale's order of every contact's name, made again only when a name
// without one shows up: a presence change or a search keystroke sorts by these numbers instead of
// comparing names again. Equal names share a place, so they keep their order as before.
let nameRanks = new Map<string, number>();

function rankNames(contacts: readonly Contact[]): Map<string, number> {
  if (contacts.every((c) => nameRanks.has(contactName(c)))) return nameRanks;
  const names = [...new Set(contacts.map(contactName))].sort(collator.compare);
  const ranks = new Map<string, number>();
  let rank = 0;
  names.forEach((name, i) => {
    if (i > 0 && collator.compare(names[i - 1]!, name) !== 0) rank = i;
    ranks.set(name, rank);
  });
  nameRanks = ranks;
  return ranks;
}

/** Online before offline, then by name in the locale's order; `ranks` holds every name's place. */
export function sortContacts(list: readonly Contact[], ranks: ReadonlyMap<string, number>): Contact[] {
  return list
    .map((contact) => ({ contact, online: contact.presence.online ? 0 : 1, rank: ranks.get(contactName(contact))! }))
    .sort((a, b) => a.online - b.online || a.rank - b.rank)
    .map(({ contact }) => contact);
}

export function listView(contacts: readonly Contact[], search: string, showOffline: boolean | undefined): ListView {
  const query = search.trim().toLowerCase();
  const requests = contacts.filter((c) => c.state === "pending_in");
  const byGroup = new Map<string, { all: Contact[]; shown: Contact[]; online: number }>();
  for (const contact of contacts) {
    if (contact.state === "pending_in") continue;
    let entry = byGroup.get(contact.group);
    if (!entry) byGroup.set(contact.group, (entry = { all: [], shown: [], online: 0 }));
    entry.all.push(contact);
    if (contact.presence.online) entry.online++;
    const passesOffline = showOffline !== false || contact.presence.online || contact.state === "pending_out" || query !== "";
    if (passesOffline && matchesSearch(contact, query)) entry.shown.push(contact);
  }
  const ranks = rankNames(contacts);
  const groups = [...byGroup.entries()]
    .sort(([a], [b]) => compareGroupNames(a, b))
    .map(([name, { all, shown, online }]) => ({ name, online, total: all.length, list: sortContacts(shown, ranks) }));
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
