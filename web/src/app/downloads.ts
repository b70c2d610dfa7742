// Downloads a page starts (a picture's Save As…) are saved by the native side into the download folder;
// it tells the page's window how each ended, and the page shows that in a toast.
import { listenChecked } from "../core/adapters";
import type { NativeEvents, Unlisten } from "../core/native";
import { downloadOutcomeSchema, type DownloadOutcome } from "../native/bindings";
import { showToast } from "./toasts";

/** The toast that reports how a download ended. */
export function downloadToast(outcome: DownloadOutcome): { id: string; title: string; body: string } {
  if (outcome.outcome === "saved") return { id: `download:${outcome.path}`, title: "Saved:", body: outcome.path };
  return { id: `download-failed:${outcome.name}`, title: `Couldn't save ${outcome.name}:`, body: outcome.message || "Something went wrong" };
}

/** Shows a toast for each download of this window as it ends. */
export function toastDownloads(events: NativeEvents): Unlisten {
  return listenChecked(events, "download-outcome", downloadOutcomeSchema, (outcome) => showToast(downloadToast(outcome)));
}
