// chat.html: one conversation window, for the peer named in its address.
import { chatLabel, createPlatform, lastingChatSearch, mountPage, postChats, Providers, readChatAddress, routeDialogs, startPage, useWindowManager } from "../app";
import { holdWindowLock, pageLocks } from "../app/windowLocks";
import { handleKey } from "../core/handles";
import type { JsonValue } from "../core/records";
import { answerSaves, createLeaving } from "./leaving";
import { ChatPage, createChatWindowCalls, createChatWindowChats } from "./page";
import { releaseAllLocalUrls } from "./preparePicture";
import "./chat.css";

/** Starts the conversation page: its client, Chats and platform, then renders `ChatPage`. */
export async function startChatPage(): Promise<void> {
  const address = readChatAddress(location.search);
  // What the address tells of how the window was opened is used once, here: the window's address keeps
  // only what lasts, for the page the window is given should this one go with the page process.
  history.replaceState(history.state, "", location.pathname + lastingChatSearch(location.search));
  const peer = address?.peer ?? "";
  const base = await startPage({ leader: false, peer });
  const { native, adapters, bus, frame, self } = base;
  const leaving = createLeaving({
    peer,
    bus,
    persist: () => base.client.persist(),
    unsaved: () => base.client.unsavedSends() as unknown as JsonValue[],
    unsent: () => base.client.unsent().filter((line) => handleKey(line.peer) === handleKey(peer)),
    close: () => self.close(),
  });
  // Every sign-out closes the window through its Chats; the user's own close goes through `leaving`.
  const chats = createChatWindowChats({
    peer,
    bus,
    self: { focus: () => self.focus(), close: () => leaving.signedOut() },
    surface: () => void native.commands.surfaceChat(chatLabel(peer)).catch(() => {}),
    hasFocus: () => document.hasFocus(),
    shake: () => useWindowManager.getState().buzz(peer),
  });
  const calls = createChatWindowCalls({ peer, bus, subscribe: adapters.subscribe, ring: address?.ring ?? null });
  // What this window reads of its peer the buddy list hears at once: it never counts there.
  const reads = (_peer: string, seq: number, live: boolean) => postChats(bus, { t: "read", peer, seq, live });
  const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats, frame, calls, reads });
  routeDialogs((dialog) => postChats(bus, { t: "dialog", dialog }));
  adapters.account.watch((account) => {
    if (!account.signedIn) chats.closeAll();
  });
  // Before the application ends, the buddy list learns whether this window's queue is stored.
  answerSaves({ peer, bus, persist: () => base.client.persist(), kept: () => base.client.sendsKept() });
  // The buddy list watches this window's lock, to take its queue over however the window goes.
  holdWindowLock(pageLocks(), peer, () => postChats(bus, { t: "here", peer }));
  // Pictures this window still shows from memory are let go with it.
  addEventListener("pagehide", releaseAllLocalUrls);
  if (import.meta.env.DEV) Object.assign(window, { vornFake: { platform, client: base.client } });
  mountPage(
    base,
    <Providers client={base.client} platform={platform}>
      <ChatPage peer={peer} buzzOnOpen={address?.buzz ?? false} close={() => void leaving.closedByUser()} />
    </Providers>,
  );
}

void startChatPage();
