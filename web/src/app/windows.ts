// Native windows: the shell's window operations, the opener that creates or surfaces windows by label,
// and the operations on the page's own window.
import type { Invoke } from "../core/native";
import { chatLabelPrefix, chatWindowSize } from "./labels";

/** The shell's window operations; a call without a label acts on the caller's own window. */
export interface ShellWindows {
  labels(): Promise<string[]>;
  create(options: Record<string, unknown>): Promise<void>;
  show(label: string): Promise<void>;
  unminimize(label: string): Promise<void>;
  focus(label?: string): Promise<void>;
  close(label?: string): Promise<void>;
  minimize(label?: string): Promise<void>;
  startDragging(): Promise<void>;
}

export function shellWindows(invoke: Invoke): ShellWindows {
  const act = (name: string) => async (label?: string) => {
    await invoke(`plugin:window|${name}`, label === undefined ? {} : { label });
  };
  return {
    labels: async () => {
      const answer = await invoke("plugin:window|get_all_windows", {});
      return Array.isArray(answer) ? answer.filter((label): label is string => typeof label === "string") : [];
    },
    create: async (options) => {
      await invoke("plugin:webview|create_webview_window", { options });
    },
    show: act("show"),
    unminimize: act("unminimize"),
    focus: act("set_focus"),
    close: act("close"),
    minimize: act("minimize"),
    startDragging: act("start_dragging"),
  };
}

export interface ShowOptions {
  focus: boolean;
  title: string;
  /** A fixed size: the window is then not resizable and is centred. */
  size?: { width: number; height: number };
}

export interface Opener {
  show(label: string, address: string, options: ShowOptions): Promise<void>;
  closeWhere(prefix: string): Promise<void>;
  has(label: string): Promise<boolean>;
}

/** Opens and surfaces windows through the shell; `surfaceChat` is the native attention request. */
export function nativeOpener(windows: ShellWindows, surfaceChat: (label: string) => Promise<void>): Opener {
  return {
    show: async (label, address, { focus, title, size }) => {
      const surface = label.startsWith(chatLabelPrefix) ? () => void surfaceChat(label).catch(() => {}) : () => {};
      if ((await windows.labels()).includes(label)) {
        if (!focus) {
          surface();
          return;
        }
        await windows.unminimize(label);
        await windows.show(label);
        await windows.focus(label);
        return;
      }
      const geometry = size
        ? { width: size.width, height: size.height, resizable: false, center: true }
        : { ...chatWindowSize };
      await windows.create({ label, url: address, title, decorations: false, dragDropEnabled: false, focus, ...geometry });
      if (!focus) surface();
    },
    closeWhere: async (prefix) => {
      // A window that closes itself meanwhile (a conversation window at sign-out) fails its close; the
      // others still close, and the first failure is reported afterwards.
      let failure: { error: unknown } | null = null;
      for (const label of await windows.labels()) {
        if (!label.startsWith(prefix)) continue;
        await windows.close(label).catch((error: unknown) => void (failure ??= { error }));
      }
      if (failure) throw (failure as { error: unknown }).error;
    },
    has: async (label) => (await windows.labels()).includes(label),
  };
}

/** The page's own window; both operations run without waiting. */
export interface SelfWindow {
  focus(): void;
  close(): void;
}

export function createSelfWindow(windows: ShellWindows): SelfWindow {
  return {
    focus: () => void windows.focus().catch(() => {}),
    close: () => void windows.close().catch(() => {}),
  };
}

/** Dragging, minimising and shaking the page's own native window. */
export interface FrameOps {
  drag(): void;
  minimize(): void;
  shake(): void;
}

export function createFrameOps(windows: ShellWindows, shake: () => Promise<void>): FrameOps {
  return {
    drag: () => void windows.startDragging().catch(() => {}),
    minimize: () => void windows.minimize().catch(() => {}),
    shake: () => void shake().catch(() => {}),
  };
}
