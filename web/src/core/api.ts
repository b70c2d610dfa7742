// The pages' client of the service's messenger API.
import { MessengerApiError } from "./MessengerApiError";
import {
  isMessage,
  keptMessages,
  type Contact,
  type Gif,
  type HistoryPage,
  type JsonValue,
  type Message,
  type Profile,
  type SendContent,
  type StateSnapshot,
} from "./records";

/** What a request answered: the HTTP status and the decoded body. */
export interface TransportResponse {
  status: number;
  data: unknown;
}

/** How requests reach the service; a rejection means the service could not be reached. */
export interface Transport {
  request(method: string, path: string, body?: unknown): Promise<TransportResponse>;
  upload(path: string, blob: Blob, progress?: (fraction: number) => void): Promise<TransportResponse>;
}

export interface SignInOptions {
  invisible?: boolean;
  autoSignIn?: boolean;
}

export interface ContactAnswer {
  handle: string;
  accept: boolean;
  group?: string;
  message?: string;
  ignore: boolean;
}

export type ProfileFields = Partial<
  Pick<Profile, "displayName" | "status" | "statusText" | "busy" | "invisible" | "autoSignIn" | "allowRequests">
> & { avatarPreset?: string; prefs?: Profile["prefs"] };

export interface MessengerApi {
  me(): Promise<{ profile: Profile | null; signedIn: boolean }>;
  handleAvailable(handle: string): Promise<{ ok: boolean; message?: string }>;
  claim(handle: string, displayName: string): Promise<{ profile: Profile }>;
  updateProfile(fields: ProfileFields): Promise<{ profile: Profile }>;
  setAvatar(picture: Blob): Promise<{ profile: Profile }>;
  removeAvatar(): Promise<{ profile: Profile }>;
  signIn(options: SignInOptions & { idle: boolean }): Promise<StateSnapshot>;
  signOut(): Promise<void>;
  idle(idle: boolean): Promise<void>;
  state(): Promise<StateSnapshot>;
  requestContact(handle: string, group: string, message: string): Promise<{ contact: Contact }>;
  respond(answer: ContactAnswer): Promise<{ contact: Contact | null }>;
  moveContact(handle: string, group: string): Promise<{ contact: Contact }>;
  removeContact(handle: string): Promise<void>;
  ignored(): Promise<{ ignored: string[] }>;
  ignore(handle: string, ignore: boolean): Promise<void>;
  uploadPicture(
    pictureId: string,
    blob: Blob,
    progress?: (fraction: number) => void,
  ): Promise<{ picture: { id: string; width: number; height: number; animated: boolean } }>;
  send(id: string, to: string, content: SendContent): Promise<{ message: Message }>;
  gifs(query: string, offset?: number): Promise<{ gifs: Gif[]; next: unknown }>;
  history(peer: string, before?: number, limit?: number): Promise<HistoryPage>;
  read(peer: string, seq: number): Promise<void>;
  clear(peer: string): Promise<void>;
  typing(peer: string, typing: boolean): Promise<void>;
  call(request: JsonValue): Promise<unknown>;
  /** The calls the service holds for this computer now: rings to the user, and the calls it placed or took. */
  calls(): Promise<{ calls: unknown[] }>;
}

/** Whether the error is a `MessengerApiError` that retrying may cure. */
export function isRetryable(error: unknown): boolean {
  return error instanceof MessengerApiError && error.retryable;
}

/** The text to show for a failure. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : "Something went wrong";
}

function somethingWrong(status: number): string {
  return `Something went wrong (${status})`;
}

function serviceMessage(data: unknown): string | undefined {
  if (typeof data !== "object" || data === null) return undefined;
  const error = (data as { error?: unknown }).error;
  if (typeof error !== "object" || error === null) return undefined;
  const message = (error as { message?: unknown }).message;
  return typeof message === "string" && message !== "" ? message : undefined;
}

/** What an answer must hold: nothing, any object, or an object with these fields of these kinds (a line, checked whole). */
type Expect = "none" | "object" | Record<string, "object" | "array" | "object-or-null" | "boolean" | "message">;

function holds(data: unknown, expect: Expect): boolean {
  if (expect === "none") return true;
  if (typeof data !== "object" || data === null || Array.isArray(data)) return false;
  if (expect === "object") return true;
  const record = data as Record<string, unknown>;
  return Object.entries(expect).every(([key, kind]) => {
    const value = record[key];
    switch (kind) {
      case "array":
        return Array.isArray(value);
      case "boolean":
        return typeof value === "boolean";
      case "object-or-null":
        return value === null || (typeof value === "object" && !Array.isArray(value));
      case "object":
        return typeof value === "object" && value !== null && !Array.isArray(value);
      case "message":
        return isMessage(value);
    }
  });
}

async function outcome<T>(pending: Promise<TransportResponse>, expect: Expect): Promise<T> {
  let response: TransportResponse;
  try {
    response = await pending;
  } catch (cause) {
    throw new MessengerApiError("Can't reach vorn", 0, true, { cause });
  }
  const { status, data } = response;
  if (status >= 200 && status <= 299) {
    if (status === 204 || expect === "none") return undefined as T;
    // A success without the record the caller reads is the service's fault and may pass.
    if (!holds(data, expect)) throw new MessengerApiError(somethingWrong(status), status, true);
    return data as T;
  }
  const retryable = status >= 500 || status === 429;
  throw new MessengerApiError(serviceMessage(data) ?? somethingWrong(status), status, retryable);
}

const enc = encodeURIComponent;

const snapshotShape: Expect = { profile: "object", contacts: "array", conversations: "array" };

/** The messenger API over a transport; paths are relative to "/api/messenger". */
export function createMessengerApi(transport: Transport): MessengerApi {
  const call = <T>(method: string, path: string, body: unknown, expect: Expect) =>
    outcome<T>(transport.request(method, path, body), expect);
  const upload = <T>(path: string, blob: Blob, expect: Expect, progress?: (fraction: number) => void) =>
    outcome<T>(transport.upload(path, blob, progress), expect);

  return {
    me: () => call("GET", "/me", undefined, { profile: "object-or-null", signedIn: "boolean" }),
    handleAvailable: (handle) => call("GET", `/handle-available?h=${enc(handle)}`, undefined, { ok: "boolean" }),
    claim: (handle, displayName) => call("POST", "/profile", { handle, displayName }, { profile: "object" }),
    updateProfile: (fields) => call("PATCH", "/profile", fields, { profile: "object" }),
    setAvatar: (picture) => upload("/avatar", picture, { profile: "object" }),
    removeAvatar: () => call("DELETE", "/avatar", undefined, { profile: "object" }),
    signIn: (options) => call("POST", "/presence", { action: "signin", ...options }, snapshotShape),
    signOut: () => call("POST", "/presence", { action: "signout" }, "none"),
    idle: (idle) => call("POST", "/presence", { action: "idle", idle }, "none"),
    state: () => call("GET", "/state", undefined, snapshotShape),
    requestContact: (handle, group, message) =>
      call("POST", "/contacts", { handle, group, message }, { contact: "object" }),
    respond: (answer) => call("POST", "/contacts/respond", answer, { contact: "object-or-null" }),
    moveContact: (handle, group) => call("PATCH", `/contacts/${enc(handle)}`, { group }, { contact: "object" }),
    removeContact: (handle) => call("DELETE", `/contacts/${enc(handle)}`, undefined, "none"),
    ignored: () => call("GET", "/ignore", undefined, { ignored: "array" }),
    ignore: (handle, ignore) => call("POST", "/ignore", { handle, ignore }, "none"),
    uploadPicture: (pictureId, blob, progress) =>
      upload(`/pictures/${enc(pictureId)}`, blob, { picture: "object" }, progress),
    // A stored line the client cannot show counts as a missing one; the send is idempotent, so asking again is safe.
    send: (id, to, content) => call("POST", "/messages", { id, to, content }, { message: "message" }),
    gifs: (query, offset = 0) =>
      call("GET", `/gifs?q=${enc(query)}${offset ? `&offset=${offset}` : ""}`, undefined, { gifs: "array" }),
    history: (peer, before, limit) => {
      let path = `/history?with=${enc(peer)}`;
      if (before) path += `&before=${before}`;
      if (limit) path += `&limit=${limit}`;
      // A line the client cannot show is skipped; the rest of the page is kept.
      return call<HistoryPage>("GET", path, undefined, { messages: "array" }).then((page) => ({ ...page, messages: keptMessages(page.messages) }));
    },
    read: (peer, seq) => call("POST", "/read", { with: peer, seq }, "none"),
    clear: (peer) => call("POST", "/clear", { with: peer }, "none"),
    typing: (peer, typing) => call("POST", "/typing", { to: peer, typing }, "none"),
    call: (request) => call("POST", "/call", request, "object"),
    calls: () => call("GET", "/calls", undefined, { calls: "array" }),
  };
}
