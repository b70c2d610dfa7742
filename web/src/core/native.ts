// The native commands and events the core uses, as the typed contract gives them, and the wrappers that
// build them over the shell's `invoke`, `listen` and `emit`.
import { ContractError } from "./ContractError";
import type { JsonValue } from "./records";
import { z } from "./schema";

export const appErrorSchema = z.discriminatedUnion("kind", [
  /** vorn couldn't be reached (offline, DNS, TLS, a timeout): worth retrying. */
  z.object({ kind: z.literal("network"), message: z.string() }),
  /** No session on this computer, or vorn ended it: the app shows "Sign in with vorn". */
  z.object({ kind: z.literal("unauthorized") }),
  /** The sign-in in the browser didn't finish (denied, cancelled, timed out, refused). */
  z.object({ kind: z.literal("signIn"), message: z.string() }),
  /** A request the app may not make (a path outside Messenger, a bad method). */
  z.object({ kind: z.literal("refused"), message: z.string() }),
  /** The keychain or the system browser failed. */
  z.object({ kind: z.literal("os"), message: z.string() }),
]);

/** What a failing command answers. */
export type AppError = z.infer<typeof appErrorSchema>;

/** Whether this computer is signed in to vorn, and which vorn. */
export const accountSchema = z.object({ signedIn: z.boolean(), server: z.string() });
export type Account = z.infer<typeof accountSchema>;

/** What a Messenger request answered: the HTTP status and the body; the pages' transport turns it into the API's result. */
export const apiResponseSchema = z.object({ status: z.number().int(), data: z.unknown() });
export interface ApiResponse {
  status: number;
  data: JsonValue;
}

/** To every window: the stream (re)connected, or a Messenger event (the server's JSON as is). */
export type MessengerSignal = { type: "connected" } | { type: "event"; event: JsonValue };

/** What a menu or the menu-bar icon asks the buddy-list window to do (it owns the dialogs). */
export type MenuAction = { action: "about" } | { action: "preferences" } | { action: "quit" };

/** A newer version is installed: restarting starts it. */
export interface UpdateReady {
  version: string;
}

/** The answer of a result-typed command. */
export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: AppError };

/** The native commands the pages call; each answers when the native side has answered. */
export interface NativeCommands {
  account(): Promise<Account>;
  /** Sign this computer in through vorn in the system browser; resolves once it's done. */
  signIn(): Promise<CommandResult<Account>>;
  cancelSignIn(): Promise<void>;
  /** A Messenger request (`/api/messenger` + `path`) with this computer's session. */
  api(method: string, path: string, body: JsonValue | null): Promise<CommandResult<ApiResponse>>;
  /** A picture's bytes (base64) up to a Messenger path. */
  upload(path: string, contentType: string, base64: string): Promise<CommandResult<ApiResponse>>;
  /** The Messenger's cached document (`CachedMessenger` as JSON), if this computer kept one. */
  cacheRead(): Promise<string | null>;
  cacheWrite(json: string): Promise<CommandResult<null>>;
  cacheClear(): Promise<void>;
  /** A chat window's queued sends (`CachedSend[]` as JSON; empty clears it). */
  outboxWrite(peer: string, json: string): Promise<CommandResult<null>>;
  /** Every chat window's queued sends, for the buddy list to send (and gone from disk). */
  outboxTake(): Promise<string[]>;
  /** A message or BUZZ arrived: a system notification, once per id, if no window is in front. */
  notify(id: string, title: string, body: string): Promise<void>;
  /** The Dock badge: how many chats have unread messages. */
  setUnread(chats: number): Promise<void>;
  /** BUZZ!!! The calling chat window shakes, and the Dock icon bounces if the app is behind. */
  shake(): Promise<void>;
  /** A message came in: the buddy list brings that chat's window up, unfocused. Chat windows only. */
  surfaceChat(label: string): Promise<void>;
  /** Seconds since the last input anywhere on this computer. */
  idleSeconds(): Promise<number>;
  /** The buddy list saved what it had to: the app exits. */
  exitApp(): Promise<void>;
  /** The buddy list saved: restart into the update that was installed. */
  restartApp(): Promise<void>;
  /** A link from a chat or a dialog, in the system browser: web links only. */
  openLink(url: string): Promise<CommandResult<null>>;
}

/** The events of the native side and the cross-window bus. */
export interface NativeEventPayloads {
  account: Account;
  "menu-action": MenuAction;
  "messenger-signal": MessengerSignal;
  "update-ready": UpdateReady;
}

export type Unlisten = () => void;

/** Listening to and emitting events; `listen` completes once the listener is registered. */
export interface NativeEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
  emit(event: string, payload: unknown): Promise<void>;
}

export interface Native {
  commands: NativeCommands;
  events: NativeEvents;
}

/** The shell's command call: answers the command's value or rejects. */
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

function parsed<S extends z.ZodType>(command: string, schema: S, value: unknown): z.infer<S> {
  const result = schema.safeParse(value);
  if (!result.success) throw new ContractError(command, "an unexpected shape", { cause: result.error });
  return result.data;
}

/** Maps a result-typed command: its value is "ok"; an `AppError` rejection is "error"; a failure of the channel itself rejects. */
async function resultOf<T>(command: string, pending: Promise<unknown>, check: (value: unknown) => T): Promise<CommandResult<T>> {
  let value: unknown;
  try {
    value = await pending;
  } catch (rejection) {
    if (rejection instanceof Error) throw rejection;
    return { status: "error", error: parsed(command, appErrorSchema, rejection) };
  }
  return { status: "ok", data: check(value) };
}

const nothing = () => null;

/** The native commands over the shell's `invoke`; argument keys are the contract's camelCase names. */
export function commandsOver(invoke: Invoke): NativeCommands {
  const plain = <T>(command: string, args?: Record<string, unknown>) => invoke(command, args) as Promise<T>;
  return {
    account: async () => parsed("account", accountSchema, await invoke("account")),
    signIn: () => resultOf("sign_in", invoke("sign_in"), (v) => parsed("sign_in", accountSchema, v)),
    cancelSignIn: () => plain("cancel_sign_in"),
    api: (method, path, body) =>
      resultOf("api", invoke("api", { method, path, body }), (v) => parsed("api", apiResponseSchema, v) as ApiResponse),
    upload: (path, contentType, base64) =>
      resultOf("upload", invoke("upload", { path, contentType, base64 }), (v) => parsed("upload", apiResponseSchema, v) as ApiResponse),
    cacheRead: async () => parsed("cache_read", z.string().nullable(), await invoke("cache_read")),
    cacheWrite: (json) => resultOf("cache_write", invoke("cache_write", { json }), nothing),
    cacheClear: () => plain("cache_clear"),
    outboxWrite: (peer, json) => resultOf("outbox_write", invoke("outbox_write", { peer, json }), nothing),
    outboxTake: async () => parsed("outbox_take", z.array(z.string()), await invoke("outbox_take")),
    notify: (id, title, body) => plain("notify", { id, title, body }),
    setUnread: (chats) => plain("set_unread", { chats }),
    shake: () => plain("shake"),
    surfaceChat: (label) => plain("surface_chat", { label }),
    idleSeconds: async () => parsed("idle_seconds", z.number(), await invoke("idle_seconds")),
    exitApp: () => plain("exit_app"),
    restartApp: () => plain("restart_app"),
    openLink: (url) => resultOf("open_link", invoke("open_link", { url }), nothing),
  };
}
