// Conversation lines: their order, merging, notes' sequence numbers, previews and BUZZ pacing.
import { limits } from "./limits";
import type { Message } from "./records";
import { cutCodeUnits } from "./text";

function isPending(line: Message): boolean {
  return !(line.seq > 0);
}

/**
 * Confirmed lines and notes by `seq` (stable), then the pending sends in the order they were added. A
 * send that failed stays where it was written: before the first line written after it (by `createdAt`),
 * so that it never reads as said last, however many lines came since or however often it is restored.
 */
export function orderLines(lines: readonly Message[]): Message[] {
  const placed = lines.filter((l) => !isPending(l)).sort((a, b) => a.seq - b.seq);
  const failed = lines.filter((l) => isPending(l) && l.pending === "failed");
  const sending = lines.filter((l) => isPending(l) && l.pending !== "failed");
  if (failed.length === 0) return placed.concat(sending);
  failed.sort((a, b) => a.createdAt - b.createdAt);
  const out: Message[] = [];
  let next = 0;
  for (const line of placed) {
    while (next < failed.length && failed[next]!.createdAt < line.createdAt) out.push(failed[next++]!);
    out.push(line);
  }
  return out.concat(failed.slice(next), sending);
}

function keepLocalPicture(incoming: Message, replaced: Message): Message {
  const local = replaced.data?.picture?.local;
  const picture = incoming.data?.picture;
  if (!local || !picture || picture.local) return incoming;
  return { ...incoming, data: { ...incoming.data, picture: { ...picture, local } } };
}

/** Merges incoming lines by id: a pending copy never replaces a confirmed one; the result is ordered. */
export function mergeLines(existing: readonly Message[], incoming: readonly Message[]): Message[] {
  const out = existing.slice();
  const at = new Map<string, number>();
  out.forEach((line, i) => at.set(line.id, i));
  for (const line of incoming) {
    const i = at.get(line.id);
    if (i === undefined) {
      at.set(line.id, out.length);
      out.push(line);
      continue;
    }
    const old = out[i]!;
    if (line.seq > 0 || isPending(old)) out[i] = keepLocalPicture(line, old);
  }
  return orderLines(out);
}

/**
 * The newest n lines (the oldest confirmed lines and notes go first; a line not sent yet, or failed,
 * always stays), and whether a line of the service was let go, so that it can be loaded again.
 */
export function keepNewest(lines: readonly Message[], n: number): { lines: Message[]; cut: boolean } {
  let excess = lines.length - n;
  if (excess <= 0) return { lines: lines.slice(), cut: false };
  let cut = false;
  const kept = lines.filter((line) => {
    if (excess <= 0 || isPending(line)) return true;
    excess--;
    cut ||= isKeptLine(line);
    return false;
  });
  return { lines: kept, cut };
}

/** The last n lines. */
export function keepLast<T>(lines: readonly T[], n: number): T[] {
  return lines.length <= n ? lines.slice() : lines.slice(lines.length - n);
}

/** A confirmed line of the service (a whole `seq` above 0, not a note). */
export function isKeptLine(line: Message): boolean {
  return Number.isInteger(line.seq) && line.seq > 0 && !line.note;
}

/** Merges the first history page into lines restored from the cached document. */
export function mergeFirstPage(existing: readonly Message[], page: readonly Message[], hasMore: boolean): Message[] {
  const confirmed = page.filter((l) => l.seq > 0);
  if (confirmed.length === 0) {
    const base = hasMore ? existing : existing.filter((l) => !isKeptLine(l));
    return mergeLines(base, page);
  }
  const lo = hasMore ? confirmed[0]!.seq : 0;
  const hi = confirmed[confirmed.length - 1]!.seq;
  const inPage = new Set(page.map((l) => l.id));
  const base = existing.filter((l) => !(isKeptLine(l) && l.seq >= lo && l.seq <= hi && !inPage.has(l.id)));
  return mergeLines(base, page);
}

/** The highest whole `seq` of the lines, 0 when none. */
export function lastWholeSeq(lines: readonly Message[]): number {
  let top = 0;
  for (const l of lines) if (Number.isInteger(l.seq) && l.seq > top) top = l.seq;
  return top;
}

/** The `seq` of a new note: after every confirmed line and earlier note, before the next confirmed line. */
export function noteSeq(lines: readonly Message[]): number {
  const top = lastWholeSeq(lines);
  let candidate = top + 0.5;
  for (const l of lines) {
    if (l.seq >= candidate && l.seq < top + 1) candidate = (l.seq + top + 1) / 2;
  }
  return candidate;
}

/** The `seq` of the oldest confirmed line, or undefined. */
export function oldestSeq(lines: readonly Message[]): number | undefined {
  return lines.find((l) => Number.isInteger(l.seq) && l.seq > 0)?.seq;
}

/** The lines as the cached document keeps them: confirmed only, without local fields, the last n. */
export function cacheLines(lines: readonly Message[], n: number = limits.linesCached): Message[] {
  const kept = lines.filter(isKeptLine).map((line) => {
    const { pending: _p, offline: _o, error: _e, progress: _g, ...rest } = line;
    const picture = rest.data?.picture;
    if (picture?.local === undefined) return rest;
    const { local: _l, ...bare } = picture;
    return { ...rest, data: { ...rest.data, picture: bare } };
  });
  return keepLast(kept, n);
}

/** A call record that alerts nobody: a call line whose outcome is not "missed". */
export function isQuietCallRecord(message: Message): boolean {
  return message.kind === "call" && message.data?.call?.outcome !== "missed";
}

function oneLine(text: string, units: number): string {
  return cutCodeUnits(text.replace(/\s+/g, " "), units);
}

/** The one-line text of a message in notifications and the window title. */
export function messagePreview(message: Message): string {
  switch (message.kind) {
    case "text":
      return oneLine(message.body, limits.previewUnits);
    case "buzz":
      return "BUZZ!!!";
    case "image": {
      const caption = oneLine(message.body, limits.captionPreviewUnits);
      return caption ? `sent a picture: ${caption}` : "sent a picture";
    }
    case "call": {
      const call = message.data?.call;
      const video = Boolean(call?.video);
      if (call?.outcome === "missed") return `Missed ${video ? "webcam" : "voice"} call`;
      return video ? "Webcam call" : "Voice call";
    }
    default:
      return "sent a message this version can't show";
  }
}

/** Whether a BUZZ to a peer is allowed now, given the time of the last one. */
export function canBuzz(last: number | undefined, now: number): boolean {
  return last === undefined || now - last >= limits.buzzGapMs;
}
