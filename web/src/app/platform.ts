// The Platform a page hands to its components: notifier, idle watcher, media URLs, the Chats and the frame.
import { createContext, useContext } from "react";
import type { IdleWatcher, Notifier } from "../core/adapters";
import { postChats, type Bus } from "./bus";
import type { Calls } from "./calls/calls";
import type { Dialog } from "./dialogs";
import type { FrameOps } from "./windows";

export interface OpenChatOptions {
  focus?: boolean;
  minimized?: boolean;
}

export interface Ring {
  callId: string;
  video: boolean;
}

/** Opening conversation and dialog windows; the buddy list does it, the other windows ask it. */
export interface Chats {
  open(peer: string, options?: OpenChatOptions): void;
  buzz(peer: string): void;
  closeAll(): void;
  /** The buddy list only. */
  openRinging?(peer: string, ring: Ring): void;
  /** The buddy list only. */
  dialog?(dialog: Dialog): void;
}

/** The window's calls; built by the call layer, absent in the call window itself. */
export type { Calls };

export interface Platform {
  notifier: Notifier;
  idle: IdleWatcher;
  mediaUrl: (path: string) => string;
  chats: Chats;
  frame?: FrameOps;
  calls?: Calls;
  /**
   * Conversation windows only: tells the buddy list that this window read the peer's lines up to `seq`,
   * and whether it reads new ones as they come (`live`), so that those never count there.
   */
  reads?: (peer: string, seq: number, live: boolean) => void;
}

export function createPlatform(parts: Platform): Platform {
  return { ...parts };
}

/** The Chats of a dialog or call window: every request goes to the buddy list over the bus. */
export function busChats(bus: Bus): Chats {
  return {
    open: (peer, options = {}) => postChats(bus, { t: "open", peer, focus: options.focus !== false }),
    buzz: (peer) => postChats(bus, { t: "buzz", peer }),
    closeAll: () => {},
  };
}

export const PlatformContext = createContext<Platform | null>(null);

export function usePlatform(): Platform {
  const platform = useContext(PlatformContext);
  if (!platform) throw new Error("Messenger platform missing");
  return platform;
}

export function useMediaUrl(): (path: string) => string {
  return usePlatform().mediaUrl;
}
