// Tells the user an update is installed and offers the restart that starts it.
import { useEffect, useState } from "../app/framework";
import { useClient } from "../app/providers";
import type { UpdateReady, Unlisten } from "../core/native";
import { leaveApp } from "./quit";

export interface UpdateEvents {
  /** Registers the `update-ready` listener; the stop function also removes a listener registered later. */
  listenUpdate(callback: (ready: UpdateReady) => void): Unlisten;
  restartApp(): Promise<void>;
}

export function UpdateBanner({ events }: { events: UpdateEvents }) {
  const client = useClient();
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => events.listenUpdate((ready) => setVersion(ready.version)), [events]);
  if (version === null) return null;
  // The restart has no watchdog to hold off, and nothing native to refuse: a quit asked while its
  // question is open joins it with a hold of its own.
  const restart = () => void leaveApp(client, { hold: async () => true, cancel: async () => {}, end: () => events.restartApp() });
  return (
    <div className="vm-offline-banner vm-update-banner" role="status">
      Vorn Messenger {version} is ready.{" "}
      <button type="button" className="vm-btn" title="Restart to finish updating" onClick={restart}>
        Restart
      </button>
    </div>
  );
}
