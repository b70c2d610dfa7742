// The conversation window's page: its Chats, the root component with its one IM window, the IM window
// and its menubar.
import { memo, useCallback, useEffect, useMemo, useRef } from "react";
import { askUser } from "../app/ask";
import { postChats, type Bus } from "../app/bus";
import { setPageTitle } from "../app/effects";
import { useConnection } from "../app/connection";
import { createCallBridge, type CallBridge } from "../app/calls";
import type { Chats } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { WindowFrame } from "../app/WindowFrame";
import { WindowLayer } from "../app/WindowLayer";
import { useWindowManager, type ImWindowState } from "../app/windowManager";
import type { MenuSpec } from "../app/Menubar";
import type { AccountAdapter, SignalListener } from "../core/adapters";
import { handleKey, isUuid } from "../core/handles";
import { EmoticonDefs } from "../ui/emoticonArt";
import { unlockAudioSoon } from "../ui/sounds";
import { useMessengerEffects } from "../app/effects";
import { useContact } from "./view";
import { ConversationView } from "./view";

export interface ChatWindowChatsOptions {
  peer: string;
  bus: Bus;
  self: { focus(): void; close(): void };
  /** Surfaces the own window without taking the focus from another program. */
  surface: () => void;
  /** Whether this window has the keyboard focus now. */
  hasFocus: () => boolean;
  shake: () => void;
}

/**
 * A conversation window acts for its own peer and asks the buddy list for any other. A BUZZ takes the
 * focus only while the window has it already; otherwise the window comes up without it, so keys typed
 * into another program never land in the composer.
 */
export function createChatWindowChats({ peer, bus, self, surface, hasFocus, shake }: ChatWindowChatsOptions): Chats {
  const own = (other: string) => handleKey(other) === handleKey(peer);
  return {
    open: (other, options = {}) => {
      const focus = options.focus !== false;
      if (!own(other)) return postChats(bus, { t: "open", peer: other, focus });
      if (focus) self.focus();
    },
    buzz: (other) => {
      if (!own(other)) return postChats(bus, { t: "buzz", peer: other });
      if (hasFocus()) self.focus();
      else surface();
      shake();
    },
    closeAll: () => self.close(),
  };
}

/** The window's calls; the ring it was opened for counts only when its id is a UUID. */
export function createChatWindowCalls({ peer, bus, subscribe, ring }: { peer: string; bus: Bus; subscribe: SignalListener; ring: { callId: string; video: boolean } | null }): CallBridge {
  return createCallBridge({ bus, subscribe, seed: ring && isUuid(ring.callId) ? { ...ring, peer } : null });
}

function useDisplayName(peer: string): string {
  return useContact(peer)?.displayName || peer;
}

export function ImMenubar({ peer }: { peer: string }): MenuSpec[] {
  const client = useClient();
  const timestamps = useClientState((s) => s.profile?.prefs.timestamps ?? false);
  return [
    {
      label: "Conversation",
      items: [
        { label: "Show older messages", onSelect: () => void client.loadOlder(peer).catch(() => {}) },
        {
          label: "Clear history",
          onSelect: () => {
            void askUser(`Clear your history with ${peer}? Only you stop seeing it.`, "Clear").then(
              (yes) => {
                if (yes) void client.clearHistory(peer).catch(() => {});
              },
              () => {},
            );
          },
        },
      ],
    },
    {
      label: "View",
      items: [{ label: `Show timestamps ${timestamps ? "✓" : ""}`.trimEnd(), onSelect: () => client.updatePrefs({ timestamps: !timestamps }) }],
    },
    { label: "Actions", items: [{ label: "BUZZ!!!   Ctrl+G", onSelect: () => void client.buzz(peer) }] },
  ];
}

/**
 * The IM window, drawn again when its window's state or what it reads itself changes, not whenever
 * the page's root does (the unread count of the page's client changes with every line from the peer).
 */
export const ImWindow = memo(function ImWindow({ win }: { win: ImWindowState }) {
  const peer = win.active;
  const contact = useContact(peer);
  const name = contact?.displayName || peer;
  const focused = useWindowManager((s) => s.focused === win.id);
  const buzzedAt = useWindowManager((s) => s.buzzedAt[win.id]);
  const buzzShake = useClientState((s) => s.profile?.prefs.buzzShake !== false);
  const menus = ImMenubar({ peer });
  return (
    <WindowFrame
      z={40 + win.z}
      active={focused}
      label={`Conversation with ${name}`}
      title={`${name} (${contact?.handle ?? peer}) - Instant Message`}
      onFocus={() => useWindowManager.getState().focus(win.id)}
      onClose={() => useWindowManager.getState().closeIm(win.id)}
      {...(buzzedAt !== undefined ? { buzzedAt } : {})}
      buzzShake={buzzShake}
      menubar={menus}
      testId="chat"
    >
      <ConversationView key={peer} peer={peer} active={focused} />
    </WindowFrame>
  );
});

/**
 * Until the client signs in the page has no conversation to draw. That wait is short, unless the page
 * found no stored conversation (a full data folder) and the service does not answer: then it lasts
 * until the service answers, and a window without a frame of its own would show the bare background,
 * not even a way to close it. This frame says what the window waits for and closes it.
 */
function WaitingWindow({ peer, close }: { peer: string; close: () => void }) {
  const name = useDisplayName(peer);
  const conn = useClientState((state) => state.conn);
  const error = useClientState((state) => state.error);
  return (
    <WindowFrame z={40} active label={`Conversation with ${name}`} title={`${name} - Instant Message`} onClose={close} testId="chat-waiting">
      <div className="vm-chat-waiting" role="status">
        {conn === "signing-in" ? "Signing in…" : error}
      </div>
    </WindowFrame>
  );
}

export interface ChatPageProps {
  peer: string;
  buzzOnOpen: boolean;
  close: () => void;
  account?: Pick<AccountAdapter, "watch">;
}

export function ChatPage({ peer, buzzOnOpen, close, account }: ChatPageProps) {
  const { conn, signedIn } = useConnection({ useEffects: useMessengerEffects, unlockAudio: unlockAudioSoon, ...(account ? { account } : {}) });
  // Signing in, or signed out only until the service answers.
  const waiting = useClientState((state) => state.conn === "signing-in" || (state.conn === "signed-out" && state.startRetrying));
  const buzzed = useRef(false);
  const hadIm = useRef(false);
  const ims = useWindowManager((s) => s.ims);
  const name = useDisplayName(peer);

  useEffect(() => {
    if (!signedIn) return;
    const manager = useWindowManager.getState();
    if (buzzOnOpen && !buzzed.current) {
      buzzed.current = true;
      manager.buzz(peer);
    } else manager.openIm(peer);
    // The page's window is the focused one only if the desktop gave it the focus: a window opened
    // without it (a new line, a BUZZ) must not read the peer's lines before the user sees them.
    if (!document.hasFocus()) useWindowManager.setState({ focused: null });
  }, [signedIn, peer, buzzOnOpen]);

  useEffect(() => {
    if (ims.length > 0) hadIm.current = true;
    else if (hadIm.current) close();
  }, [ims.length, close]);

  useEffect(() => setPageTitle(`${name} - Instant Message`), [name]);

  const firstId = ims[0]?.id;
  const trackFocus = useCallback(() => {
    if (!firstId) return;
    const focused = document.hasFocus() ? firstId : null;
    if (useWindowManager.getState().focused !== focused) useWindowManager.setState({ focused });
  }, [firstId]);
  useEffect(() => {
    trackFocus();
    window.addEventListener("focus", trackFocus);
    window.addEventListener("blur", trackFocus);
    return () => {
      window.removeEventListener("focus", trackFocus);
      window.removeEventListener("blur", trackFocus);
    };
  }, [trackFocus]);

  // The page's root follows the connection and its unread count, which changes twice with every line
  // from the peer (it comes, then it is read); the layer below follows the window manager by itself.
  const layer = useMemo(
    () => (
      <div className="vm-layer">
        <EmoticonDefs />
        <WindowLayer signedIn={signedIn} renderIm={renderIm} />
        {waiting && ims.length === 0 ? <WaitingWindow peer={peer} close={close} /> : null}
      </div>
    ),
    [signedIn, waiting, ims.length, peer, close],
  );
  return (
    <div className="vm-root" data-conn={conn}>
      {layer}
    </div>
  );
}

const renderIm = (win: ImWindowState) => <ImWindow win={win} />;
