// The rules a wanted Vorn ID must meet before the claim form asks the service for it.
import { handleKey } from "../core/handles";

export const handleProblems = {
  too_short: "At least 3 characters",
  too_long: "At most 32 characters",
  bad_chars: "Only letters a–z, digits, dots and underscores",
  must_start_with_letter: "Start with a letter",
  bad_punctuation: "No dots or underscores at the end or twice in a row",
  reserved: "That ID is reserved",
} as const;

export type HandleProblem = keyof typeof handleProblems;

export type HandleCheck = { ok: true; handle: string; key: string } | { ok: false; problem: HandleProblem; message: string };

/** The name of the outside company whose name no one may take. */
export const outsideCompanyHandle = "globacorp";

export const reservedHandles: ReadonlySet<string> = new Set(
  [
    "admin", "administrator", "root", "system", "support", "help", "helpdesk", "security", "staff", "official",
    "moderator", "mod", "team", "info", "contact", "abuse", "postmaster", "webmaster", "noreply", "messenger",
    "null", "undefined", "anonymous", "everyone", "me", "you", "sysadmin", "superuser", "owner", "founder", "ceo",
    "operator", "service", "bot", "robot", "verified", "billing", "payments", "news", "announcements", "status",
    "vyr", "vyradmin", outsideCompanyHandle,
  ],
);

/** Words a folded handle may not contain anywhere. */
export const reservedWords: readonly string[] = ["vorn"];

/** Words a folded handle may neither begin nor end with. */
export const reservedAffixes: readonly string[] = [
  "admin", "administrator", "moderator", "support", "official", "helpdesk", "security", "sysadmin", "superuser",
];

/** Handles whose look-alikes are reserved while the handle itself is not: the product's own account. */
export const protectedHandles: readonly string[] = ["kestrel"];

const lookalikeDigits: Readonly<Record<string, string>> = { "0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t" };

/** A handle's look-alike form: no trailing digits or punctuation, no dots or underscores, digits read as letters. */
export function foldHandle(text: string): string {
  return handleKey(text)
    .replace(/[0-9._]+$/, "")
    .replace(/[._]/g, "")
    .replace(/[013457]/g, (digit) => lookalikeDigits[digit]!);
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

function problem(code: HandleProblem): HandleCheck {
  return { ok: false, problem: code, message: handleProblems[code] };
}

export function validateHandle(text: string): HandleCheck {
  const t = text.trim();
  if (t.length < 3) return problem("too_short");
  if (t.length > 32) return problem("too_long");
  if (!/^[A-Za-z0-9._]+$/.test(t)) return problem("bad_chars");
  if (!/^[A-Za-z]/.test(t)) return problem("must_start_with_letter");
  if (/[._]{2}|[._]$/.test(t)) return problem("bad_punctuation");
  const key = handleKey(t);
  if (isReservedHandle(key)) return problem("reserved");
  return { ok: true, handle: t, key };
}
