// The group names a contact can be put in: "Friends" and every contact's group.
import { useClientState } from "../app/providers";
import type { Contact } from "../core/records";

export const defaultGroup = "Friends";

export function groupNames(contacts: readonly Contact[]): string[] {
  const others = new Set<string>();
  for (const contact of contacts) if (contact.group && contact.group !== defaultGroup) others.add(contact.group);
  return [defaultGroup, ...[...others].sort((a, b) => a.localeCompare(b))];
}

export function useGroupNames(): string[] {
  const contacts = useClientState((state) => state.contacts);
  return groupNames(contacts);
}
