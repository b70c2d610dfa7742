// Cleaning and measuring message texts.
import { limits } from "./limits";

const invisibleChars = new RegExp(
  "[\\u0000-\\u0008\\u000B-\\u001F\\u007F-\\u009F\\u00AD\\u061C\\u180E\\u200B\\u200E\\u200F" +
    "\\u202A-\\u202E\\u2060-\\u2064\\u2066-\\u206F\\uFEFF\\uFFF9-\\uFFFB\\u{E0000}-\\u{E007F}]",
  "gu",
);

const combiningRun = /\p{M}+/gu;

/** Keeps only the first few code points of every run of combining marks. */
export function limitCombiningMarks(text: string): string {
  return text.replace(combiningRun, (run) => Array.from(run).slice(0, limits.maxCombiningMarks).join(""));
}

/** NFC, LF line ends, invisible characters removed, runs of combining marks limited. */
export function normalizeText(text: string): string {
  const lines = text.normalize("NFC").replace(/\r\n?/g, "\n");
  return limitCombiningMarks(lines.replace(invisibleChars, ""));
}

/** The text as it is sent: normalised, tabs expanded, line ends and runs of blank lines tidied, trimmed. */
export function cleanMessageText(text: string): string {
  return normalizeText(text)
    .replace(/\t/g, "    ")
    .replace(/[ \u00A0]+$/gm, "")
    .replace(/\n{4,}/g, "\n\n\n")
    .trim();
}

/** The number of Unicode code points of the text. */
export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** The text's first `units` UTF-16 code units, one fewer when the cut would split a surrogate pair. */
export function cutCodeUnits(text: string, units: number): string {
  if (text.length <= units) return text;
  const last = text.charCodeAt(units - 1);
  const next = text.charCodeAt(units);
  const splitsPair = last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff;
  return text.slice(0, splitsPair ? units - 1 : units);
}
