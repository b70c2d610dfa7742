import {
  busChats,
  createPlatform,
  dialogLabel,
  mountPage,
  postChats,
  Providers,
  readDialogAddress,
  routeDialogs,
  startPage,
  useConnection,
  useWindowManager,
  WindowFrame,
} from "../app";
import { unlockAudio } from "../ui/sounds";

const base = await startPage({ leader: false });
const { client, adapters, bus, frame, self, native } = base;
const own = readDialogAddress(location.search);
const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats: busChats(bus), frame });
// The page keeps its own dialog; any other it is asked for opens in a window of its own.
routeDialogs(
  (dialog) => postChats(bus, { t: "dialog", dialog }),
  (dialog) => dialogLabel(dialog) === native.label,
);
if (own) useWindowManager.getState().openDialog(own);

function DialogPage() {
  const { conn } = useConnection({ account: adapters.account, unlockAudio });
  return (
    <WindowFrame title={document.title} label={document.title} onClose={self.close} testId="dialog">
      <div className="vm-dialog" data-conn={conn} data-kind={own?.kind} />
    </WindowFrame>
  );
}

mountPage(base, (
  <Providers client={client} platform={platform}>
    <DialogPage />
  </Providers>
));
