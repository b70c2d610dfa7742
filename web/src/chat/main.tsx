import { handleKey } from "../core/handles";
import {
  createPlatform,
  mountPage,
  postChats,
  Providers,
  readChatAddress,
  routeDialogs,
  startPage,
  useConnection,
  useWindowManager,
  WindowFrame,
  type Chats,
} from "../app";
import { unlockAudio } from "../ui/sounds";

const address = readChatAddress(location.search);
const peer = address?.peer ?? "";
const base = await startPage({ leader: false, peer });
const { client, adapters, bus, frame, self } = base;

const ownPeer = (other: string) => handleKey(other) === handleKey(peer);
// A conversation window acts for its own peer and asks the buddy list for any other.
const chats: Chats = {
  open: (other, options = {}) => {
    if (!ownPeer(other)) postChats(bus, { t: "open", peer: other, focus: options.focus !== false });
  },
  buzz: (other) => {
    if (!ownPeer(other)) return postChats(bus, { t: "buzz", peer: other });
    self.focus();
    useWindowManager.getState().buzz(peer);
  },
  closeAll: () => self.close(),
};
const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats, frame });
routeDialogs((dialog) => postChats(bus, { t: "dialog", dialog }));
const imId = useWindowManager.getState().openIm(peer);
if (address?.buzz) useWindowManager.getState().buzz(peer);

function Conversation() {
  const { conn } = useConnection({ account: adapters.account, unlockAudio });
  const buzzedAt = useWindowManager((state) => state.buzzedAt[imId]);
  return (
    <WindowFrame title={peer || document.title} label={peer || document.title} buzzedAt={buzzedAt} onClose={self.close} testId="chat">
      <div className="vm-chat" data-conn={conn} />
    </WindowFrame>
  );
}

mountPage(base, (
  <Providers client={client} platform={platform}>
    <Conversation />
  </Providers>
));
