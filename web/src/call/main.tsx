import { busChats, createPlatform, mountPage, Providers, readCallAddress, startPage, WindowFrame } from "../app";
import { primeAudioOnFirstGesture } from "../ui/sounds";

const address = readCallAddress(location.search);
const base = await startPage({ leader: false, links: false });
const { client, adapters, bus, frame, self } = base;
const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats: busChats(bus), frame });
primeAudioOnFirstGesture(document);

function CallPage() {
  return (
    <WindowFrame title="Call" label="Call" onClose={self.close} testId="call">
      <div className="vm-call" data-peer={address?.peer} />
    </WindowFrame>
  );
}

mountPage(base, (
  <Providers client={client} platform={platform}>
    <CallPage />
  </Providers>
));
