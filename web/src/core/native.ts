// The native commands and events the core uses. The contract itself (the shapes, their schemas and the
// commands over the shell's `invoke`) is the generated bindings'; this module adds the interfaces the
// core's adapters take, so a page passes the real commands and events and a test passes a double.
import { commandsOver, type Account, type MenuAction, type MessengerSignal, type UpdateReady, type Unlisten } from "../native/bindings";

export {
  accountSchema,
  apiResponseSchema,
  appErrorSchema,
  commandsOver,
  messengerSignalSchema,
  type Account,
  type ApiResponse,
  type AppError,
  type CommandResult,
  type Invoke,
  type MenuAction,
  type MessengerSignal,
  type SignInProgress,
  type Unlisten,
  type UpdateReady,
} from "../native/bindings";

/** The native commands the pages call; each answers when the native side has answered. */
export type NativeCommands = ReturnType<typeof commandsOver>;

/** The events of the native side and the cross-window bus. */
export interface NativeEventPayloads {
  account: Account;
  "menu-action": MenuAction;
  "messenger-signal": MessengerSignal;
  "update-ready": UpdateReady;
}

/** Listening to and emitting events; `listen` completes once the listener is registered. */
export interface NativeEvents {
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
  emit(event: string, payload: unknown): Promise<void>;
}

export interface Native {
  commands: NativeCommands;
  events: NativeEvents;
}
