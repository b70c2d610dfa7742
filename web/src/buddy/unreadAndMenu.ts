// The buddy list keeps the launcher badge and answers the application menu.
import type { Dialog } from "../app/dialogs";
import type { MessengerClient } from "../core/client";
import type { MenuAction, Unlisten } from "../core/native";
import { countUnreadChats } from "../core/state";

export interface UnreadAndMenuParts {
  setUnread(chats: number): Promise<void>;
  /** Registers the `menu-action` listener. */
  listenMenu(callback: (action: MenuAction) => void): Unlisten;
  exitApp(): Promise<void>;
  openDialog(dialog: Dialog): void;
}

/**
 * Sends the number of conversations with unread lines to the badge now (0 included) and whenever it
 * changes; answers About and Preferences with their dialogs, and Quit by saving the document and exiting
 * whether or not the save worked. Answers one function that stops both.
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
    void client
      .persistBeforeExit()
      .catch(() => {})
      .finally(() => void parts.exitApp().catch(() => {}));
  });
  return () => {
    stopBadge();
    stopMenu();
  };
}
