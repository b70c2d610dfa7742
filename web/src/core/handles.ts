// Handles, aliases, window-label keys and ids.
import { z } from "../native/schema";

/** The form under which two handles compare equal: trimmed and lower-cased. */
export function handleKey(text: string): string {
  return text.trim().toLowerCase();
}

/** The window-label form of a handle: its key with every code point outside a-z and 0-9 written as _hex_. */
export function labelKey(handle: string): string {
  let out = "";
  for (const ch of handleKey(handle)) {
    if ((ch >= "a" && ch <= "z") || (ch >= "0" && ch <= "9")) out += ch;
    else out += `_${ch.codePointAt(0)!.toString(16)}_`;
  }
  return out;
}

export interface Alias {
  peer: string;
  alias: string;
}

/** The peer and alias of a text of the form peer@alias, or undefined for any other text. */
export function parseAlias(text: string): Alias | undefined {
  const at = text.indexOf("@");
  if (at <= 0 || at === text.length - 1) return undefined;
  if (text.indexOf("@", at + 1) !== -1) return undefined;
  return { peer: text.slice(0, at), alias: text.slice(at + 1) };
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** Whether the text is a UUID in the standard form (versions 1 to 8, or the all-zero or all-f UUID). */
export function isUuid(text: string): boolean {
  if (uuidPattern.test(text)) return true;
  return /^0{8}-0{4}-0{4}-0{4}-0{12}$/.test(text) || /^f{8}-f{4}-f{4}-f{4}-f{12}$/i.test(text);
}

export const uuidSchema = z.string().refine(isUuid, { message: "must be a UUID" });
