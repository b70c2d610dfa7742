// The buddy-list window's menubar: Messenger, Contacts, Actions and Help. Contacts and Actions, and the
// items that act on the signed-in messenger, show only while the list can act.
import { exportChatHistory } from "../app/exportHistory";
import type { MenuEntry, MenuSpec } from "../app/Menubar";
import { useClient, useClientState } from "../app/providers";
import { showToast } from "../app/toasts";
import { useWindowManager } from "../app/windowManager";
import { signOutMessenger } from "../core/autoSignIn";
import { openStatusMenu } from "./MeBar";

function exportHistory(): void {
  exportChatHistory().catch((error: unknown) =>
    showToast({
      id: "export",
      title: "Export Chat History",
      body: error instanceof Error && error.message ? error.message : "The chat history couldn't be exported.",
    }),
  );
}

/** The menus for the frame; `signedIn` is true only while the account is signed in and the list shows. */
export function useBuddyListMenubar(signedIn: boolean): MenuSpec[] {
  const client = useClient();
  const openDialog = useWindowManager((state) => state.openDialog);
  const showOffline = useClientState((state) => state.profile?.prefs.showOffline) !== false;
  const signOut = () => void signOutMessenger(client).catch(() => {});

  const messenger: MenuEntry[] = [
    ...(signedIn ? [{ label: "My Display Image…", onSelect: () => openDialog({ kind: "avatar" }) }] : []),
    { label: "Preferences…", onSelect: () => openDialog({ kind: "prefs" }) },
    { kind: "separator" },
    ...(signedIn ? [{ label: "Sign Out", onSelect: signOut }] : []),
  ];
  const menus: MenuSpec[] = [{ label: "Messenger", items: messenger }];
  if (signedIn) {
    menus.push(
      {
        label: "Contacts",
        items: [
          { label: "Add a Contact…", onSelect: () => openDialog({ kind: "add" }) },
          {
            kind: "check",
            label: `Show Offline Contacts ${showOffline ? "✓" : ""}`,
            checked: showOffline,
            onSelect: () => client.updatePrefs({ showOffline: !showOffline }),
          },
          { label: "Ignore List…", onSelect: () => openDialog({ kind: "prefs", section: "ignore" }) },
        ],
      },
      {
        label: "Actions",
        items: [
          { label: "Change Status…", onSelect: openStatusMenu },
          { label: "Export Chat History", onSelect: exportHistory },
        ],
      },
    );
  }
  menus.push({ label: "Help", items: [{ label: "About vorn! Messenger", onSelect: () => openDialog({ kind: "about" }) }] });
  return menus;
}
