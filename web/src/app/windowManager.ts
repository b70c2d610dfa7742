// The page's store of IM windows and dialogs. A conversation page holds one IM window (its own peer),
// a dialog page its one dialog; the buddy list routes every dialog out to a dialog window.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { handleKey } from "../core/handles";
import { dialogHandle, type Dialog, type DialogKind } from "./dialogs";

export interface ImWindowState {
  id: string;
  tabs: string[];
  active: string;
  minimized: boolean;
  z: number;
}

export interface OpenImOptions {
  focus?: boolean;
  minimized?: boolean;
}

export interface WindowManagerState {
  ims: ImWindowState[];
  dialogs: Dialog[];
  /** The ms of each IM window's last BUZZ, by window id. */
  buzzedAt: Record<string, number>;
  focused: string | null;
  topZ: number;
  focus(id: string): void;
  openIm(peer: string, options?: OpenImOptions): string;
  closeIm(id: string): void;
  buzz(peer: string): void;
  openDialog(dialog: Dialog): void;
  closeDialog(kind: DialogKind, handle?: string): void;
  closeAll(): void;
}

export type WindowManager = UseBoundStore<StoreApi<WindowManagerState>>;

/** Two dialogs of one kind are one dialog unless both name a handle and the handles differ. */
function sameDialog(a: Dialog, b: Dialog): boolean {
  if (a.kind !== b.kind) return false;
  const ha = dialogHandle(a);
  const hb = dialogHandle(b);
  return !("handle" in a && "handle" in b && ha !== hb);
}

export function createWindowManager(now: () => number = Date.now): WindowManager {
  let counter = 0;
  return create<WindowManagerState>()((set, get) => ({
    ims: [],
    dialogs: [],
    buzzedAt: {},
    focused: null,
    topZ: 1,
    focus: (id) => {
      const { focused, topZ, ims } = get();
      if (focused === id) return;
      const z = topZ + 1;
      set({ ims: ims.map((w) => (w.id === id ? { ...w, z } : w)), topZ: z, focused: id });
    },
    openIm: (peer, options = {}) => {
      const key = handleKey(peer);
      const { ims, topZ } = get();
      const found = ims.find((w) => w.tabs.some((tab) => handleKey(tab) === key));
      if (found) {
        if (options.focus === false) return found.id;
        const tab = found.tabs.find((t) => handleKey(t) === key)!;
        const minimized = options.minimized ?? false;
        set({ ims: get().ims.map((w) => (w.id === found.id ? { ...w, active: tab, minimized } : w)) });
        get().focus(found.id);
        return found.id;
      }
      const id = `im-${++counter}`;
      const z = topZ + 1;
      const window: ImWindowState = { id, tabs: [peer], active: peer, minimized: options.minimized ?? false, z };
      set({ ims: [...ims, window], topZ: z, ...(options.focus === false ? {} : { focused: id }) });
      return id;
    },
    closeIm: (id) => {
      const { ims, focused, buzzedAt } = get();
      const { [id]: _gone, ...rest } = buzzedAt;
      set({ ims: ims.filter((w) => w.id !== id), buzzedAt: rest, focused: focused === id ? null : focused });
    },
    buzz: (peer) => {
      const id = get().openIm(peer, { focus: true });
      set({ buzzedAt: { ...get().buzzedAt, [id]: now() } });
    },
    openDialog: (dialog) => {
      set({ dialogs: [...get().dialogs.filter((d) => !sameDialog(d, dialog)), dialog] });
    },
    closeDialog: (kind, handle) => {
      set({
        dialogs: get().dialogs.filter((d) => {
          if (d.kind !== kind) return true;
          return handle !== undefined && "handle" in d && d.handle !== handle;
        }),
      });
    },
    closeAll: () => set({ ims: [], dialogs: [], buzzedAt: {}, focused: null }),
  }));
}

/** The page's one window manager. */
export const useWindowManager: WindowManager = createWindowManager();
