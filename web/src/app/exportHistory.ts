// "Export Chat History": the native side fetches the export with this computer's session and saves it
// into the download folder; the page only hears which file it became, and tells the user in a toast.
import { commands, type CommandResult, type SavedFile } from "../native/bindings";
import { showToast } from "./toasts";

export const exportToastId = "export-history";

/** The toast that reports how an export went. */
export function exportToast(result: CommandResult<SavedFile>): { title: string; body: string } {
  if (result.status === "ok") return { title: "Chat history saved:", body: result.data.path };
  const { error } = result;
  const why = error.kind === "unauthorized" ? "Sign in to vorn first." : error.message || "Something went wrong";
  return { title: "Couldn't export your chat history:", body: why };
}

/** Saves the chat history into the download folder and shows the saved file (or the failure) in a toast. */
export async function exportChatHistory(): Promise<void> {
  let result: CommandResult<SavedFile>;
  try {
    result = await commands.exportHistory();
  } catch (error) {
    // The shell refused the call itself (this window may not export).
    const message = error instanceof Error && error.message ? error.message : "Something went wrong";
    result = { status: "error", error: { kind: "refused", message } };
  }
  showToast({ id: exportToastId, ...exportToast(result) });
}
