// The lines a session leaves unsent when it ends: what the user typed that the service never took. They
// are shown on the sign-in screen so that the user can send them again, and live in memory only.
import { handleKey } from "./handles";
import type { Message } from "./records";
import type { MessengerState } from "./state";

export interface UnsentLine {
  /** The line's id (the id it was queued with). */
  id: string;
  peer: string;
  kind: "text" | "buzz" | "image";
  /** The text, or a picture's caption; empty for a BUZZ. */
  text: string;
  /** When the line was written, in ms. */
  at: number;
}

/** A line to the peer as the sign-in screen lists it. */
export function unsentLine(peer: string, line: Message): UnsentLine {
  const kind: UnsentLine["kind"] = line.kind === "buzz" ? "buzz" : line.kind === "image" ? "image" : "text";
  return { id: line.id, peer, kind, text: line.body, at: line.createdAt };
}

/** Every line of the state still sending or failed, oldest first. */
export function unsentLines(state: MessengerState): UnsentLine[] {
  const found: UnsentLine[] = [];
  for (const conversation of Object.values(state.conversations)) {
    for (const line of conversation.lines) {
      if (line.pending === "sending" || line.pending === "failed") found.push(unsentLine(conversation.peer, line));
    }
  }
  return joinUnsent([], found);
}

/** Both lists as one, each line once (the first one given stands), oldest first. */
export function joinUnsent(held: readonly UnsentLine[], more: readonly UnsentLine[]): UnsentLine[] {
  const seen = new Set<string>();
  const joined: UnsentLine[] = [];
  for (const line of [...held, ...more]) {
    if (seen.has(line.id)) continue;
    seen.add(line.id);
    joined.push(line);
  }
  return joined.sort((a, b) => a.at - b.at);
}

/** The lines grouped by peer, in the order of each peer's oldest line. */
export function unsentByPeer(lines: readonly UnsentLine[]): { peer: string; lines: UnsentLine[] }[] {
  const groups = new Map<string, { peer: string; lines: UnsentLine[] }>();
  for (const line of [...lines].sort((a, b) => a.at - b.at)) {
    const key = handleKey(line.peer);
    const group = groups.get(key) ?? { peer: line.peer, lines: [] };
    group.lines.push(line);
    groups.set(key, group);
  }
  return [...groups.values()];
}

/** How an unsent line reads when copied or listed: its text; a BUZZ and a picture by name. */
export function unsentText(line: UnsentLine): string {
  if (line.kind === "buzz") return "BUZZ!!!";
  if (line.kind === "image") return line.text ? `(picture) ${line.text}` : "(picture)";
  return line.text;
}
