// Window labels and page addresses. The shell addresses every window by label and the permission
// patterns match label prefixes, so a label is built from a handle's key one code point at a time.
// Addresses are always built and read with URLSearchParams, so any peer or dialog text round-trips.
import { labelKey } from "../core/handles";
import { dialogHandle, dialogSchema, type Dialog } from "./dialogs";

export const buddyListLabel = "buddy-list";
export const callLabel = "call";
export const chatLabelPrefix = "chat-";
export const dialogLabelPrefix = "dialog-";

/** The size of a window opened without a fixed size. */
export const chatWindowSize = { width: 460, height: 420, minWidth: 330, minHeight: 320, resizable: true } as const;

/** The conversation window's label for a peer. */
export function chatLabel(peer: string): string {
  return chatLabelPrefix + labelKey(peer);
}

/** The dialog window's label: its kind, and the key of the handle it names when it names one. */
export function dialogLabel(dialog: Dialog): string {
  const handle = dialogHandle(dialog);
  return dialogLabelPrefix + dialog.kind + (handle ? "-" + labelKey(handle) : "");
}

/** The `theme` parameter of a page's own query text, passed on to the windows it opens. */
export function themeOf(search: string): string | null {
  return new URLSearchParams(search).get("theme");
}

function address(page: string, entries: [string, string | null | undefined][]): string {
  const query = new URLSearchParams();
  for (const [key, value] of entries) if (value !== null && value !== undefined) query.append(key, value);
  return `${page}?${query.toString()}`;
}

export interface ChatAddress {
  peer: string;
  theme?: string | null;
  buzz?: boolean;
  ring?: { callId: string; video: boolean } | null;
}

export function chatUrl({ peer, theme, buzz, ring }: ChatAddress): string {
  return address("chat.html", [
    ["peer", peer],
    ["theme", theme],
    ["buzz", buzz ? "1" : null],
    ["ring", ring?.callId],
    ["ringVideo", ring ? (ring.video ? "1" : "0") : null],
  ]);
}

/** What a conversation page reads from its address; null without a peer. */
export function readChatAddress(search: string): Required<ChatAddress> | null {
  const query = new URLSearchParams(search);
  const peer = query.get("peer");
  if (peer === null || peer.trim() === "") return null;
  const callId = query.get("ring");
  return {
    peer,
    theme: query.get("theme"),
    buzz: query.get("buzz") === "1",
    ring: callId ? { callId, video: query.get("ringVideo") === "1" } : null,
  };
}

/**
 * The query text of a conversation page's address without what tells how the window was opened (a
 * BUZZ, a ringing call): a page loaded again at that address starts from what is stored and from the
 * service, and does not shake again nor ring for a call that has long ended. The rest stays in order.
 */
export function lastingChatSearch(search: string): string {
  const query = new URLSearchParams(search);
  for (const once of ["buzz", "ring", "ringVideo"]) query.delete(once);
  const text = query.toString();
  return text === "" ? "" : `?${text}`;
}

export function dialogUrl(dialog: Dialog, theme?: string | null): string {
  return address("dialog.html", [
    ["d", JSON.stringify(dialog)],
    ["theme", theme],
  ]);
}

/** The dialog a dialog page's address names; null when it names none that is well formed. */
export function readDialogAddress(search: string): Dialog | null {
  const text = new URLSearchParams(search).get("d");
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const parsed = dialogSchema.safeParse(value);
  return parsed.success ? parsed.data : null;
}

export interface CallAddress {
  peer: string;
  video: boolean;
  callId?: string | null;
  theme?: string | null;
}

export function callUrl({ peer, video, callId, theme }: CallAddress): string {
  return address("call.html", [
    ["peer", peer],
    ["video", video ? "1" : "0"],
    ["callId", callId],
    ["theme", theme],
  ]);
}

/** What the call page reads from its address; null without a peer. */
export function readCallAddress(search: string): Required<CallAddress> | null {
  const query = new URLSearchParams(search);
  const peer = query.get("peer");
  if (peer === null || peer.trim() === "") return null;
  return { peer, video: query.get("video") === "1", callId: query.get("callId"), theme: query.get("theme") };
}
