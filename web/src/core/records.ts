// The records the service sends and the client keeps.
import { z } from "../native/schema";
import type { Presence, PresenceStatus } from "./presence";
import type { TextStyle } from "./textStyle";

/** Any JSON value, passed through unchanged; the native contract's own. */
export type { JsonValue } from "../native/bindings";

/** The user's preferences, kept inside the service profile; the client supplies no defaults. */
export interface Prefs {
  sounds?: { message: boolean; door: boolean; buzz: boolean };
  buzzShake?: boolean;
  timestamps?: boolean;
  formatting?: boolean;
  style?: TextStyle;
  recentStatus?: string[];
  showOffline?: boolean;
  collapsed?: string[];
  blockCalls?: boolean;
  callRing?: boolean;
  callNotify?: boolean;
}

export interface Profile {
  handle: string;
  displayName: string;
  /** null, "preset:" and a preset id, or a media path under "/api/messenger/avatars/". */
  avatar: string | null;
  status: PresenceStatus;
  statusText: string;
  busy: boolean;
  invisible: boolean;
  autoSignIn: boolean;
  signedOutAt: number | null;
  allowRequests: boolean;
  prefs: Prefs;
}

export type ContactState = "accepted" | "pending_in" | "pending_out";

export interface Contact {
  handle: string;
  displayName: string;
  avatar: string | null;
  group: string;
  state: ContactState;
  requestMessage: string | null;
  presence: Presence;
  /** When the presence was read, to order presence updates. */
  presenceAt?: number;
  /**
   * The service put the contact on the list (it comes with a network linked to the account, or is an
   * account the service keeps there): the user can neither move nor remove it. Absent counts as false.
   */
  locked?: boolean;
  /** For a locked contact that comes with a linked network: that network's name ("{name} on {via}"). */
  via?: string | null;
}

export interface PictureData {
  id: string;
  width: number;
  height: number;
  animated: boolean;
  /** A local preview (data or blob URL) while the picture is the user's own send. */
  local?: string;
}

export interface CallData {
  outcome: string;
  video: boolean;
  [field: string]: unknown;
}

export interface MessageData {
  style?: TextStyle;
  picture?: PictureData;
  call?: CallData;
  [field: string]: unknown;
}

export type MessageKind = "text" | "buzz" | "image" | "call" | "system";

/** A conversation line: from the service, a pending send, or a local note. */
export interface Message {
  id: string;
  /** Empty while unknown. */
  conversationId: string;
  /** 0 while not confirmed; whole numbers from the service; fractional for local notes. */
  seq: number;
  /** Empty for notes. */
  from: string;
  kind: MessageKind | (string & {});
  body: string;
  data: MessageData;
  createdAt: number;
  pending?: "sending" | "failed";
  error?: string;
  /** 0 to 1 while a picture uploads. */
  progress?: number;
  /** Arrived while the user was signed out. */
  offline?: boolean;
  note?: "info" | "error";
}

/**
 * What a line from the service must hold before the client keeps it: every field the pages read without
 * looking, `data` a record among them. Other fields pass unchecked.
 */
const messageShape = z.looseObject({
  id: z.string(),
  conversationId: z.string(),
  seq: z.number(),
  from: z.string(),
  kind: z.string(),
  body: z.string(),
  data: z.record(z.string(), z.unknown()),
  createdAt: z.number(),
});

/** Whether a value from the service (or the cache) is a line the client can keep and show. */
export function isMessage(value: unknown): value is Message {
  return messageShape.safeParse(value).success;
}

/** The lines of a list that are lines; the others are skipped. */
export function keptMessages(values: unknown): Message[] {
  return Array.isArray(values) ? values.filter(isMessage) : [];
}

export interface ConversationSummary {
  id: string;
  peer: string;
  lastSeq: number;
  lastReadSeq: number;
  unread: number;
  lastMessageAt: number | null;
}

export interface StateSnapshot {
  profile: Profile;
  contacts: Contact[];
  conversations: ConversationSummary[];
  now: number;
  gifs?: boolean;
}

export type SendContent =
  | { kind: "text"; body: string; style?: TextStyle }
  | { kind: "buzz" }
  | { kind: "image"; pictureId: string; caption?: string };

export type MessengerEvent =
  | { t: "profile"; profile: Profile }
  | { t: "signed-out" }
  | { t: "message"; peer: string; message: Message }
  | { t: "presence"; handle: string; presence: Presence; at?: number }
  | { t: "typing"; handle: string; typing: boolean }
  | { t: "contact"; contact: Contact }
  | { t: "contact-removed"; handle: string; denied?: { message: string } }
  | { t: "read"; conversationId: string; seq: number }
  | { t: "cleared"; conversationId: string; seq: number }
  | { t: "call"; [field: string]: unknown };

export interface Gif {
  id: string;
  title: string;
  width: number;
  height: number;
}

export interface HistoryPage {
  messages: Message[];
  hasMore: boolean;
}
