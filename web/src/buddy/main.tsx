import { busChats, createPlatform, mountPage, Providers, routeDialogs, startPage, useConnection, WindowFrame, WindowLayer } from "../app";
import { unlockAudio } from "../ui/sounds";

const base = await startPage({ leader: true });
const { client, adapters, bus, frame } = base;
// The chats manager takes this place: until then requests go out on the bus like any other window's.
const chats = busChats(bus);
const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats, frame });
routeDialogs((dialog) => chats.dialog?.(dialog));

function BuddyList() {
  const { conn, signedIn } = useConnection({ account: adapters.account, unlockAudio });
  return (
    <>
      <WindowFrame wordmark title="vorn! Messenger" label="vorn! Messenger" testId="buddy-list">
        <div className="vm-buddy" data-conn={conn} />
      </WindowFrame>
      <WindowLayer signedIn={signedIn} />
    </>
  );
}

mountPage(base, (
  <Providers client={client} platform={platform}>
    <BuddyList />
  </Providers>
));
