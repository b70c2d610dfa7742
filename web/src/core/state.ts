// The state a page renders, the effects a client raises, and the client's construction arguments.
import type { MessengerApi } from "./api";
import type { SignalListener } from "./adapters";
import type { MessengerCache } from "./cached";
import type { Clock } from "./clock";
import type { Contact, JsonValue, Message, Profile } from "./records";

export type ConnState = "loading" | "unclaimed" | "signed-out" | "signing-in" | "online" | "reconnecting";

export interface Conversation {
  /** The peer's handle as first given. */
  peer: string;
  /** The service's conversation id, or null while unknown. */
  id: string | null;
  lines: Message[];
  loaded: boolean;
  loading: boolean;
  hasMore: boolean;
  unread: number;
  lastSeq: number;
  lastReadSeq: number;
  /** The peer is typing. */
  typing: boolean;
}

export interface MessengerState {
  conn: ConnState;
  /** The text of the last sign-in failure. */
  error: string | null;
  profile: Profile | null;
  contacts: Contact[];
  /** By `handleKey` of the peer. */
  conversations: Readonly<Record<string, Conversation>>;
  /** The last messenger sign-in, by the service's clock (the computer's when the service gave no time). */
  signedInAt: number | null;
  gifs: boolean;
  /** The last write of the stored data failed while unsent lines wait: they are not saved on this computer. */
  notSaved: boolean;
  /** The start could not reach the service and tries again: signed out only until it answers. */
  startRetrying: boolean;
}

export const initialState: MessengerState = Object.freeze({
  conn: "loading",
  error: null,
  profile: null,
  contacts: [],
  conversations: {},
  signedInAt: null,
  gifs: false,
  notSaved: false,
  startRetrying: false,
});

/** How a conversation not yet stored reads. */
export function emptyConversation(peer: string): Conversation {
  return {
    peer,
    id: null,
    lines: [],
    loaded: false,
    loading: false,
    hasMore: false,
    unread: 0,
    lastSeq: 0,
    lastReadSeq: 0,
    typing: false,
  };
}

/** How many conversations hold unread lines (the Dock badge). */
export function countUnreadChats(state: MessengerState): number {
  return Object.values(state.conversations).filter((c) => c.unread > 0).length;
}

export type Effect =
  | { type: "message"; peer: string; line: Message }
  | { type: "buzz"; peer: string; line: Message }
  | { type: "contact-online"; contact: Contact }
  | { type: "contact-offline"; contact: Contact }
  | { type: "request"; contact: Contact }
  | { type: "accepted"; contact: Contact }
  | { type: "denied"; handle: string; message: string }
  | { type: "offline-messages"; count: number; peers: string[] }
  | { type: "signed-out-elsewhere" };

/** Something that fires "online"/"offline" (the page's window) or "visibilitychange" (its document). */
export interface EventSource {
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

export interface VisibilitySource extends EventSource {
  readonly hidden: boolean;
}

export interface MessengerDeps {
  api: MessengerApi;
  subscribe: SignalListener;
  /** The page's network "online" and "offline" events. */
  window?: EventSource;
  /** The page's visibility changes. */
  document?: VisibilitySource;
  cache?: MessengerCache;
  /** Whether this client leads now (polls and relays). */
  leader?: () => boolean;
  /** Hands an event to every window. */
  relay?: (event: JsonValue) => void;
  clock?: Clock;
  /** Message, picture and note ids; UUID version 7 by default. */
  newId?: () => string;
}
