// The buddy-list page's start-up. This page leads: its client polls the service and relays its events to
// every window, keeps the cached document, and it alone opens the other windows.
import { listenChats, openBus, chatsBusName } from "../app/bus";
import { desktop } from "../app/desktop";
import { buddyListLabel } from "../app/labels";
import { interceptLinks } from "../app/links";
import { createPlatform } from "../app/platform";
import { Providers } from "../app/providers";
import { renderPage } from "../app/start";
import { routeDialogs } from "../app/routeDialogs";
import { applyTheme } from "../app/theme";
import { useWindowManager } from "../app/windowManager";
import { createFrameOps, createSelfWindow, nativeOpener } from "../app/windows";
import { createBuddyListAdapters, listenChecked } from "../core/adapters";
import { MessengerClient } from "../core/client";
import { accountFollower } from "../core/follow";
import { menuActionSchema, updateReadySchema } from "../native/bindings";
import { unlockAudioSoon } from "../ui/sounds";
import { BuddyListRoot } from "./BuddyListRoot";
import { startBuddyListCalls } from "./calls";
import { createChatsManager, takingQueuesFirst } from "./chats";
import { keepSignedOutLines, listenLeftBehind, sessionEnded, sessionStarted } from "./sessionEnd";
import { configureLeaving, saveWindows } from "./quit";
import { bindUnreadAndMenu } from "./unreadAndMenu";
import "../ui/styles.css";
import "./buddy.css";

export async function startBuddyListPage(): Promise<void> {
  // 1. The page's query text: its theme goes on to every window it opens.
  const search = location.search;
  const native = desktop();

  // 2. The adapters and the bus.
  const adapters = createBuddyListAdapters(native);
  const bus = await openBus(native.events, chatsBusName);

  // 3. The leading client.
  const client = new MessengerClient({
    api: adapters.api,
    subscribe: adapters.subscribe,
    window,
    document,
    leader: () => true,
    ...(adapters.relay ? { relay: adapters.relay } : {}),
    cache: adapters.cache,
  });

  // What the conversation windows read counts at once here, and what they read live never counts.
  listenChats(bus, (message) => {
    if (message.t === "read") client.readInWindow(message.peer, message.seq, message.live);
  });

  // 4. The chats manager.
  const opener = takingQueuesFirst(nativeOpener(native.windows, (label) => native.commands.surfaceChat(label)), () => client.takeOverQueues());
  const chats = createChatsManager({
    opener,
    bus,
    title: (peer) => `${client.contact(peer)?.displayName || peer} - Instant Message`,
    search,
    onOpen: (peer) => void client.open(peer).catch(() => {}),
  });

  // 5. and 6. The call manager, and the ring tone that follows its pending rings.
  const { manager: calls } = startBuddyListCalls({
    client,
    opener,
    bus,
    api: adapters.api,
    subscribe: adapters.subscribe,
    notifier: adapters.notifier,
    chats,
    search,
  });

  // 7. The platform the components use.
  const platform = createPlatform({
    notifier: adapters.notifier,
    idle: adapters.idle,
    mediaUrl: adapters.mediaUrl,
    chats,
    frame: createFrameOps(native.windows, () => native.commands.shake()),
    calls,
  });

  // 8. The window's own operations.
  const self = createSelfWindow(native.windows);

  // 9. Every dialog opened in this page opens as a dialog window.
  routeDialogs((dialog) => chats.dialog(dialog));

  // 10. Theme, links, badge and menu, and the client's signals.
  applyTheme();
  interceptLinks((url) => void native.commands.openLink(url).catch(() => {}));
  bindUnreadAndMenu(client, {
    setUnread: (count) => native.commands.setUnread(count),
    listenMenu: (callback) => listenChecked(native.events, "menu-action", menuActionSchema, callback),
    exitApp: () => native.commands.exitApp(),
    holdQuit: () => native.commands.holdQuit(),
    cancelQuit: () => native.commands.cancelQuit(),
    openDialog: (dialog) => useWindowManager.getState().openDialog(dialog),
  });
  configureLeaving({
    saveWindows: () => saveWindows(bus, () => native.windows.labels()),
    // Hidden or minimised, the buddy list comes up to ask.
    showSelf: () =>
      void (async () => {
        await native.windows.unminimize(buddyListLabel);
        await native.windows.show(buddyListLabel);
        await native.windows.focus(buddyListLabel);
      })().catch(() => {}),
  });
  client.connect();

  // 11. Following the computer's account, one change at a time.
  // A conversation window the user closes leaves its queue to this page, which sends it; one closed by
  // the session's end hands over what it could not send, for the sign-in screen.
  listenLeftBehind(bus, (held) => (held ? client.takeOverSends(held) : client.takeOverQueues()));
  keepSignedOutLines(client);
  const follow = accountFollower(client, {
    closeAll: () => chats.closeAll(),
    sessionEnded: (account, unsent) => sessionEnded(account.server, unsent),
    signedIn: () => sessionStarted(),
  });
  adapters.account.watch((account) => void follow(account));
  const account = adapters.account.current();
  account.then(
    (account) => void follow(account),
    () => {},
  );
  // After every window's page was loaded again (the page process died), the other windows wait for this
  // page to have taken their queues over, so that each reads its queue where it now is: it says so once
  // its first start has (at once when the computer is signed out: then nothing is taken).
  void account
    .then((account) => (account.signedIn ? client.queuesTaken() : undefined))
    .catch(() => {})
    .then(() => native.commands.leadReady())
    .catch(() => {});

  // 12. The page.
  const updates = {
    listenUpdate: (callback: (ready: { version: string }) => void) => listenChecked(native.events, "update-ready", updateReadySchema, callback),
    restartApp: () => native.commands.restartApp(),
  };
  renderPage(
    <Providers client={client} platform={platform}>
      <BuddyListRoot account={adapters.account} onClose={self.close} updates={updates} unlockAudio={unlockAudioSoon} />
    </Providers>,
  );
}
