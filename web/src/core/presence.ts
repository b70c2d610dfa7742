// Presence statuses and how a presence is shown.
export const presenceStatuses = {
  available: { label: "Available", busy: false },
  busy: { label: "Busy", busy: true },
  brb: { label: "Be Right Back", busy: true },
  desk: { label: "Not at My Desk", busy: true },
  phone: { label: "On the Phone", busy: true },
  vacation: { label: "On Vacation", busy: true },
  lunch: { label: "Out to Lunch", busy: true },
  stepped: { label: "Stepped Out", busy: true },
  custom: { label: "Custom", busy: false },
} as const;

export type PresenceStatus = keyof typeof presenceStatuses;

/** The statuses in menu order. */
export const presenceStatusKeys = Object.keys(presenceStatuses) as PresenceStatus[];

export interface Presence {
  online: boolean;
  status: PresenceStatus;
  text: string;
  busy: boolean;
  idleSince: number | null;
  calls?: boolean;
}

export const offlinePresence: Presence = Object.freeze({
  online: false,
  status: "available",
  text: "",
  busy: false,
  idleSince: null,
});

export type CoinState = "offline" | "idle" | "busy" | "online";

/** The status text shown under a name: nothing for offline and available, the custom text, or the label. */
export function statusLine(presence: Presence): string {
  if (!presence.online) return "";
  if (presence.status === "custom") return presence.text;
  if (presence.status === "available") return "";
  return presenceStatuses[presence.status]?.label ?? "";
}

/** Which coin a presence shows. */
export function coinState(presence: Presence): CoinState {
  if (!presence.online) return "offline";
  if (presence.idleSince !== null && presence.idleSince !== undefined) return "idle";
  if (presence.busy) return "busy";
  return "online";
}

/** How long someone has been idle, as "12m", "3h" or "2d" (at least one minute). */
export function idleAge(idleSince: number, now: number): string {
  const minutes = Math.max(1, Math.floor((now - idleSince) / 60_000));
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

/** Whether two presences show the same (absent `calls` counts as false). */
export function samePresence(a: Presence, b: Presence): boolean {
  return (
    a.online === b.online &&
    a.status === b.status &&
    a.text === b.text &&
    a.busy === b.busy &&
    a.idleSince === b.idleSince &&
    Boolean(a.calls) === Boolean(b.calls)
  );
}
