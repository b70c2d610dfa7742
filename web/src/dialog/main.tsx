import { busChats, createPlatform, dialogLabel, dialogUrl, listenChats, mountPage, postChats, Providers, readDialogAddress, routeDialogs, showToast, startPage, useWindowManager } from "../app";
import { createCallBridge } from "../app/calls";
import { toastDownloads } from "../app/downloads";
import { unlockAudioSoon } from "../ui/sounds";
import { DialogPage } from "./DialogPage";
import "./dialog.css";

const own = readDialogAddress(location.search);
const base = await startPage({ leader: false });
const { client, adapters, bus, frame, self, native } = base;
const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats: busChats(bus), frame, calls: createCallBridge({ bus, subscribe: adapters.subscribe }) });

// The page keeps its own dialog; any other it is asked for opens in a window of its own.
routeDialogs(
  (dialog) => postChats(bus, { t: "dialog", dialog }),
  (dialog) => dialogLabel(dialog) === native.label,
);

// The photo viewer shows each picture asked for while it is open, and its address follows.
if (own?.kind === "picture") {
  listenChats(bus, (message) => {
    if (message.t !== "dialog" || message.dialog.kind !== "picture") return;
    history.replaceState(null, "", dialogUrl(message.dialog, new URLSearchParams(location.search).get("theme")));
    useWindowManager.getState().openDialog(message.dialog);
  });
}

// A preference changed just before the dialog ends goes out before its window does.
const close = () => {
  client.flushPrefs();
  self.close();
};

toastDownloads(native.events);
client.onPrefsRefused((message) => showToast({ id: "prefs-refused", title: "Not saved:", body: message }));
adapters.account.watch((account) => {
  if (!account.signedIn) close();
});

mountPage(base, (
  <Providers client={client} platform={platform}>
    <DialogPage dialog={own} close={close} account={adapters.account} unlockAudio={unlockAudioSoon} />
  </Providers>
));
