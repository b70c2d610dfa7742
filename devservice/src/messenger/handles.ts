// Handle rules shared with the clients: keys, the claim rules and the presence statuses.

export function handleKey(handle: string): string {
    return handle.trim().toLowerCase();
}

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

export function isPresenceStatus(value: unknown): value is PresenceStatus {
    return typeof value === "string" && Object.hasOwn(presenceStatuses, value);
}

export const avatarPresets = [
    "sunny", "spike", "curls", "capper", "beanie", "dj", "bun", "shades", "nerd", "punk", "pigtails", "wizard",
] as const;

const reservedHandles = new Set(
    ("admin administrator root system support help helpdesk security staff official moderator mod team info " +
        "contact abuse postmaster webmaster noreply messenger null undefined anonymous everyone me you sysadmin " +
        "superuser owner founder ceo operator service bot robot verified billing payments news announcements " +
        "status vyr vyradmin globacorp").split(" "),
);
// The product's own account: its look-alikes are reserved, the handle itself is not.
const protectedHandles = ["kestrel"];
const reservedWords = ["vorn"];
const reservedAffixes = ["admin", "administrator", "moderator", "support", "official", "helpdesk", "security", "sysadmin", "superuser"];
const lookalikeDigits: Record<string, string> = { "0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t" };

export function foldHandle(text: string): string {
    return handleKey(text)
        .replace(/[0-9._]+$/, "")
        .replace(/[._]/g, "")
        .replace(/[013457]/g, (d) => lookalikeDigits[d]!);
}

export function isReservedHandle(key: string): boolean {
    const folded = foldHandle(key);
    return (
        reservedHandles.has(key) ||
        reservedHandles.has(folded) ||
        reservedWords.some((word) => folded.includes(word)) ||
        reservedAffixes.some((affix) => folded.startsWith(affix) || folded.endsWith(affix)) ||
        protectedHandles.some((handle) => handle !== key && foldHandle(handle) === folded)
    );
}

// The problem with a wanted handle, as the message the claim form shows, or undefined when it is fine.
export function handleProblem(text: string): string | undefined {
    const t = text.trim();
    if (t.length < 3) return "At least 3 characters";
    if (t.length > 32) return "At most 32 characters";
    if (!/^[A-Za-z0-9._]+$/.test(t)) return "Only letters a–z, digits, dots and underscores";
    if (!/^[A-Za-z]/.test(t)) return "Start with a letter";
    if (/[._]{2}|[._]$/.test(t)) return "No dots or underscores at the end or twice in a row";
    if (isReservedHandle(handleKey(t))) return "That ID is reserved";
    return undefined;
}
