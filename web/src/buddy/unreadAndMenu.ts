// The buddy list keeps the launcher badge and answers the application menu.
import type { Dialog } from "../app/dialogs";
import type { MessengerClient } from "../core/client";
import type { MenuAction, Unlisten } from "../core/native";
import { countUnreadChats } from "../core/state";
import { leaveApp } from "./quit";

export interface UnreadAndMenuParts {
  setUnread(chats: number): Promise<void>;
  /** Registers the `menu-action` listener. */
  listenMenu(callback: (action: MenuAction) => void): Unlisten;
  exitApp(): Promise<void>;
  /** Holds the quit's grace while the user is asked; false when the quit cannot wait. */
  holdQuit(): Promise<boolean>;
  /** The user refused to quit: the quit ends. */
  cancelQuit(): Promise<void>;
  openDialog(dialog: Dialog): void;
}

/**
 * Sends the number of conversations with unread lines to the badge now (0 included) and whenever it
 * changes; answers About and Preferences with their dialogs, and Quit by saving every window's unsent
 * lines and exiting, first asking the user when some could not be saved. Answers one function that stops both.
 */
export function bindUnreadAndMenu(client: MessengerClient, parts: UnreadAndMenuParts): () => void {
  let sent = -1;
  const badge = () => {
    const count = countUnreadChats(client.getSnapshot());
    if (count === sent) return;
    sent = count;
    void parts.setUnread(count).catch(() => {});
  };
  badge();
  const stopBadge = client.subscribe(badge);
  const stopMenu = parts.listenMenu(({ action }) => {
    if (action === "about") return parts.openDialog({ kind: "about" });
    if (action === "preferences") return parts.openDialog({ kind: "prefs" });
    void leaveApp(client, { hold: () => parts.holdQuit(), cancel: () => parts.cancelQuit(), end: () => parts.exitApp() });
  });
  return () => {
    stopBadge();
    stopMenu();
  };
}
