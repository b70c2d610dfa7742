// The page's side of the native bridge. The shell injects `window.__vorn` at document start;
// everything a page asks of the native layer goes through these three calls.

export type Unlisten = () => void;

export interface NativeBridge {
  /** The label of the window this page runs in (set by the shell, never by the page). */
  readonly label: string;
  /** The window's theme as it was when this document started ("dark" or "light"; empty or absent when the shell tells none). */
  readonly theme?: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  emit(event: string, payload: unknown): Promise<void>;
}

declare global {
  interface Window {
    __vorn?: NativeBridge;
  }
}

/** The native bridge, or an error naming what is missing when the page runs outside the app. */
export function bridge(): NativeBridge {
  const found = window.__vorn;
  if (!found) throw new Error("The native bridge is not available in this page");
  return found;
}

/** Calls a native command by name and answers its value; a refused call rejects. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(cmd, args) as Promise<T>;
}

/** Window operations on the window this page runs in. */
export const currentWindow = {
  startDragging: () => invoke<void>("plugin:window|start_dragging"),
  minimize: () => invoke<void>("plugin:window|minimize"),
  close: () => invoke<void>("plugin:window|close"),
  title: () => invoke<string>("plugin:window|title"),
};
