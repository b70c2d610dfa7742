// The call page: checks its address, starts its client and the one call controller, and shows the
// call window. Its close runs once: the call is disposed (hanging up if need be), then the window goes.
import { createRoot } from "react-dom/client";
import { isUuid } from "../core/handles";
import { CallController, callSignals, parseCurrentCalls } from "../core/calls";
import type { JsonValue } from "../core/records";
import { busChats, createPlatform, inShell, PageErrorBoundary, PageRoot, Providers, readCallAddress, startPage, watchSignOut } from "../app";
import { voiceWindowSize, webcamWindowSize } from "../app/calls/calls";
import { invoke } from "../native/bridge";
import { unlockAudio } from "../ui/sounds";
import { CallWindow } from "./CallWindow";

/** What the shell sends when the window manager asks to close the window. */
export const closeRequestedEvent = "window-close-requested";

const destroyWindow = () => invoke<void>("plugin:window|destroy").catch(() => {});

export async function startCallPage(): Promise<void> {
  const address = readCallAddress(location.search);
  const callId = address?.callId ?? undefined;
  if (!inShell() || !address || (callId !== undefined && !isUuid(callId))) {
    if (inShell()) void destroyWindow();
    else window.close();
    return;
  }
  const { peer, video } = address;
  const base = await startPage({ leader: false, links: false });
  const { client, adapters, bus, frame, native } = base;
  const platform = createPlatform({ notifier: adapters.notifier, idle: adapters.idle, mediaUrl: adapters.mediaUrl, chats: busChats(bus), frame });

  const session = new CallController(
    {
      request: (request) => adapters.api.call(request as unknown as JsonValue),
      signals: callSignals(adapters.subscribe),
      current: () => adapters.api.calls().then(parseCurrentCalls),
      getMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
      createPeer: (configuration) => new RTCPeerConnection(configuration),
    },
    callId === undefined ? { role: "caller", peer, video } : { role: "callee", peer, video, callId },
  );

  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    session.dispose();
    void destroyWindow();
  };
  window.addEventListener("pagehide", () => session.dispose());

  unlockAudio();
  client.connect();
  void client.start().catch(() => {});
  watchSignOut(client, adapters.account, close);
  void session.start();

  const resize = (webcam: boolean) => {
    const size = webcam ? webcamWindowSize : voiceWindowSize;
    void invoke<void>("plugin:window|set_size", { ...size }).catch(() => {});
  };
  const closeRequests = (handler: () => void) => {
    const stop = native.events.listen(closeRequestedEvent, () => {
      if (!closed) handler();
    });
    return () => void Promise.resolve(stop).then((unlisten) => unlisten());
  };

  const element = document.getElementById("root");
  if (!element) throw new Error("The page has no root element");
  element.classList.add("vm-root");
  createRoot(element).render(
    <PageRoot>
      <PageErrorBoundary>
        <Providers client={client} platform={platform}>
          <div className="vm-layer">
            <CallWindow session={session} peer={peer} close={close} resize={resize} closeRequests={closeRequests} />
          </div>
        </Providers>
      </PageErrorBoundary>
    </PageRoot>,
  );
}
