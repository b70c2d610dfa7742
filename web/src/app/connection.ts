// The connection hook of the buddy-list, conversation and dialog pages: the page's side effects of
// being signed in, and closing the page's windows when the user really signs out.
import { useCallback, useEffect, useState } from "react";
import { create } from "zustand";
import type { AccountAdapter } from "../core/adapters";
import type { MessengerClient } from "../core/client";
import { countUnreadChats, type ConnState, type MessengerState } from "../core/state";
import { usePlatform } from "./platform";
import { useClient, useClientState } from "./providers";
import { useWindowManager } from "./windowManager";

export const animatedKey = "vorn:messenger:animated";

interface EmbedState {
  requested: boolean;
  buddyOpen: boolean;
  expanded: boolean;
  unread: number;
  online: boolean;
}

export const useEmbedStore = create<EmbedState>()(() => ({
  requested: false,
  buddyOpen: false,
  expanded: false,
  unread: 0,
  online: false,
}));

const signedInStates: readonly ConnState[] = ["online", "reconnecting"];

/**
 * Calls `onSignOut` when the user really signs out: the client drops a session it held (its local
 * sign-out, also on the service's "signed-out" event), or the computer's account signs out. A start
 * that ends "signed-out" because the service could not be reached is no sign-out.
 */
export function watchSignOut(client: MessengerClient, account: Pick<AccountAdapter, "watch"> | undefined, onSignOut: () => void): () => void {
  let previous: MessengerState["conn"] = client.getSnapshot().conn;
  const stopState = client.subscribe(() => {
    const conn = client.getSnapshot().conn;
    const was = previous;
    previous = conn;
    if (conn === "signed-out" && signedInStates.includes(was)) onSignOut();
  });
  const stopEffects = client.onEffect((effect) => {
    if (effect.type === "signed-out-elsewhere") onSignOut();
  });
  const stopAccount = account?.watch((current) => {
    if (!current.signedIn) onSignOut();
  });
  return () => {
    stopState();
    stopEffects();
    stopAccount?.();
  };
}

/** Reports the computer's idle state to the client through the platform's idle watcher. */
export function useIdleReport(): void {
  const client = useClient();
  const { idle } = usePlatform();
  useEffect(() => idle.watch((isIdle) => client.setIdle(isIdle)), [client, idle]);
}

export interface ConnectionOptions {
  /** The page's effect handling; the same hook on every render. */
  useEffects?: () => void;
  /** The computer's account, whose sign-out closes the page's windows. */
  account?: Pick<AccountAdapter, "watch">;
  /** Lets sounds play; called at the first pointer press and the first key press in the page. */
  unlockAudio?: () => void;
}

const noEffects = () => {};

export interface Connection {
  conn: ConnState;
  signedIn: boolean;
  ready: boolean;
  onSignedIn: () => void;
  onSigninShown: () => void;
}

export function useConnection({ useEffects = noEffects, account, unlockAudio }: ConnectionOptions = {}): Connection {
  const client = useClient();
  const { chats } = usePlatform();
  const conn = useClientState((state) => state.conn);
  const signedIn = conn === "online" || conn === "reconnecting";

  useEffects();
  useIdleReport();

  // The embed store follows the client by a subscription of its own rather than through this hook's
  // render: the unread count changes with every line that arrives and is read, and the page's root
  // (everything in the window) would draw again each time for a figure that nothing in it shows.
  useEffect(() => {
    const write = () => {
      const state = client.getSnapshot();
      const online = state.conn === "online";
      const unread = countUnreadChats(state);
      const embed = useEmbedStore.getState();
      if (embed.online !== online || embed.unread !== unread) useEmbedStore.setState({ online, unread });
    };
    write();
    return client.subscribe(write);
  }, [client]);

  useEffect(() => {
    if (!unlockAudio) return;
    const unlock = () => unlockAudio();
    const options = { capture: true, once: true } as const;
    document.addEventListener("pointerdown", unlock, options);
    document.addEventListener("keydown", unlock, options);
    return () => {
      document.removeEventListener("pointerdown", unlock, options);
      document.removeEventListener("keydown", unlock, options);
    };
  }, [unlockAudio]);

  useEffect(
    () =>
      watchSignOut(client, account, () => {
        useWindowManager.getState().closeAll();
        chats.closeAll();
      }),
    [client, account, chats],
  );

  const [signinShown, setSigninShown] = useState(false);
  const [animationDone, setAnimationDone] = useState(false);
  const onSignedIn = useCallback(() => setAnimationDone(true), []);
  const onSigninShown = useCallback(() => setSigninShown(true), []);
  const ready = signedIn && (!signinShown || animationDone || sessionFlag(animatedKey) === "1");
  return { conn, signedIn, ready, onSignedIn, onSigninShown };
}

function sessionFlag(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}
