// Splitting a message text into plain text, links and emoticon codes; big emoticon lines; text direction.
import { emoticonCodes, type EmoticonCode } from "../ui/emoticons";

export type TextToken =
  | { t: "text"; text: string }
  | { t: "emo"; text: string; id: string }
  | { t: "link"; text: string; href: string };

export const linkSchemes: readonly string[] = ["http:", "https:", "mailto:", "ftp:"];
export const maxLinkLength = 4096;

const linkCandidate = /\b(?:https?:\/\/|www\.)[^\s<>"]+/giu;
const trailingPunctuation = /[.,!?:;'"\u2019\u201D]+$/u;

/** Trailing punctuation and unbalanced closing parentheses are not part of a link. */
export function trimLink(text: string): string {
  let out = text.replace(trailingPunctuation, "");
  const count = (c: string) => out.split(c).length - 1;
  while (out.endsWith(")") && count("(") < count(")")) {
    out = out.slice(0, -1).replace(trailingPunctuation, "");
  }
  return out;
}

export function isSafeLink(url: string): boolean {
  if (url.length > maxLinkLength) return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (!linkSchemes.includes(parsed.protocol)) return false;
  return parsed.protocol === "mailto:" || parsed.hostname !== "";
}

// For matching, the codes grouped by their first character, each group longest first.
const codesByFirst = new Map<string, EmoticonCode[]>();
for (const entry of emoticonCodes) {
  const first = entry.code[0]!;
  const group = codesByFirst.get(first) ?? [];
  group.push(entry);
  codesByFirst.set(first, group);
}

const letterOrDigit = /[\p{L}\p{N}]/u;

/** The character that ends right before `at`: two text units for one outside the basic plane. */
function characterBefore(text: string, at: number): string {
  const last = text.charCodeAt(at - 1);
  const isLowSurrogate = last >= 0xdc00 && last <= 0xdfff;
  return isLowSurrogate && at >= 2 ? text.slice(at - 2, at) : text.slice(at - 1, at);
}

function codeMatches(text: string, at: number, code: string): boolean {
  if (!text.startsWith(code, at)) return false;
  const first = code[0]!;
  if ((letterOrDigit.test(first) || first === "(") && at > 0 && letterOrDigit.test(characterBefore(text, at))) return false;
  if (code.length === 2 && code.endsWith("/")) {
    const next = text[at + code.length];
    if (next !== undefined && !/\s/u.test(next)) return false;
  }
  return true;
}

function splitEmoticons(text: string, out: TextToken[]): void {
  let plain = "";
  let at = 0;
  while (at < text.length) {
    const found = codesByFirst.get(text[at]!)?.find((entry) => codeMatches(text, at, entry.code));
    if (!found) {
      plain += text[at];
      at += 1;
      continue;
    }
    if (plain) out.push({ t: "text", text: plain });
    plain = "";
    out.push({ t: "emo", text: found.code, id: found.id });
    at += found.code.length;
  }
  if (plain) out.push({ t: "text", text: plain });
}

function addText(text: string, emoticons: boolean, out: TextToken[]): void {
  if (!text) return;
  if (emoticons) splitEmoticons(text, out);
  else out.push({ t: "text", text });
}

/** The tokens of a text in order; with `emoticons` false only text and links. */
export function tokenize(text: string, { emoticons = true }: { emoticons?: boolean } = {}): TextToken[] {
  const out: TextToken[] = [];
  let from = 0;
  for (const match of text.matchAll(linkCandidate)) {
    const start = match.index;
    if (start < from) continue;
    const shown = trimLink(match[0]);
    const href = /^www\./iu.test(shown) ? `https://${shown}` : shown;
    if (!shown || !isSafeLink(href)) continue;
    addText(text.slice(from, start), emoticons, out);
    out.push({ t: "link", text: shown, href });
    from = start + shown.length;
  }
  addText(text.slice(from), emoticons, out);
  return out;
}

/** At least one emoticon, no link, and nothing else but white space. */
export function isEmoticonOnly(tokens: readonly TextToken[]): boolean {
  return tokens.some((t) => t.t === "emo") && tokens.every((t) => t.t === "emo" || (t.t === "text" && t.text.trim() === ""));
}

function isRtl(cp: number): boolean {
  return (cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff);
}

const letter = /\p{L}/u;

/** The direction of the text's first strong character: right to left, left to right, or none. */
export function textDirection(text: string): "rtl" | "ltr" | undefined {
  for (const ch of text) {
    if (isRtl(ch.codePointAt(0)!)) return "rtl";
    if (letter.test(ch)) return "ltr";
  }
  return undefined;
}
