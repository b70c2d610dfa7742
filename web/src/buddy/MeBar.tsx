// The me bar above the list: the own display image, the status menu with the recent status texts,
// invisibility and sign-out, and the status message box.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useRef, useState } from "../app/framework";
import type { FormEvent, KeyboardEvent, RefObject } from "react";
import { create } from "zustand";
import { useKeepInWindow } from "../app/keepInWindow";
import { useMediaUrl } from "../app/platform";
import { useClient, useClientState } from "../app/providers";
import { useWindowManager } from "../app/windowManager";
import { signOutMessenger } from "../core/autoSignIn";
import type { MessengerClient } from "../core/client";
import { coinState, presenceStatuses, presenceStatusKeys, type CoinState, type PresenceStatus } from "../core/presence";
import type { Profile } from "../core/records";
import { Avatar } from "../ui/avatars";
import { ContactCoin } from "../ui/coins";

/** Whether the status menu is open; the menubar's "Change Status…" opens it too. */
export const useStatusMenu = create<{ open: boolean }>()(() => ({ open: false }));

export function openStatusMenu(): void {
  useStatusMenu.setState({ open: true });
}

/** The user's own coin: offline while invisible, else busy or online as the profile says. */
export function ownCoinState(profile: Profile): CoinState {
  if (profile.invisible) return "offline";
  return coinState({ online: true, status: profile.status, text: profile.statusText, busy: profile.busy, idleSince: null });
}

/** Sets a status (which also ends invisibility); a refusal leaves the profile as the service holds it. */
export function setStatus(client: MessengerClient, status: PresenceStatus, text = ""): void {
  void client.setStatus(status, text, false).catch(() => {});
}

/** The longest status message the service keeps. */
export const statusMessageLimit = 80;

/** The statuses of the menu, in the table's order; "custom" comes only from a status message. */
const menuStatuses = presenceStatusKeys.filter((key) => key !== "custom");

/** What the status message box shows while the user is not editing it. */
function shownMessage(profile: Profile): string {
  return profile.status === "custom" ? profile.statusText : "";
}

function StatusMessageBox({ profile, editing, setEditing, input }: {
  profile: Profile;
  editing: string | null;
  setEditing: (text: string | null) => void;
  input: RefObject<HTMLInputElement | null>;
}) {
  const client = useClient();
  const shown = editing ?? shownMessage(profile);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const text = (editing ?? "").trim();
    if (text) setStatus(client, "custom", text);
    else setStatus(client, "available");
    setEditing(null);
    (document.activeElement as HTMLElement | null)?.blur();
  };

  const keys = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Escape") return;
    // The box's own Escape: the window does not close for it.
    event.preventDefault();
    setEditing(null);
    event.currentTarget.blur();
  };

  return (
    <form className="vm-me-message" onSubmit={submit}>
      <input
        ref={input}
        className="vm-input"
        placeholder="share a status message…"
        aria-label="Status message"
        maxLength={statusMessageLimit}
        value={shown}
        onFocus={() => {
          if (editing === null) setEditing(shown);
        }}
        onChange={(event) => setEditing(event.target.value)}
        onBlur={() => setEditing(null)}
        onKeyDown={keys}
      />
    </form>
  );
}

function StatusMenu({ profile, onNewMessage }: { profile: Profile; onNewMessage: () => void }) {
  const client = useClient();
  const open = useStatusMenu((state) => state.open);
  const name = profile.displayName || profile.handle;
  const showsHandle = Boolean(profile.displayName) && profile.displayName !== profile.handle;
  const recent = profile.prefs.recentStatus ?? [];
  const invisible = profile.invisible;
  // "New status message…" hands the focus to the box; the menu must not take it back as it closes.
  const toBox = useRef(false);
  const keepInWindow = useKeepInWindow();

  return (
    <Menu.Root open={open} modal={false} onOpenChange={(next) => useStatusMenu.setState({ open: next })}>
      <Menu.Trigger
        className="vm-status-btn"
        aria-label={`My status (signed in as ${profile.handle})`}
        title={`Signed in as ${name} (Vorn ID: ${profile.handle})`}
      >
        <ContactCoin state={ownCoinState(profile)} size={16} />
        <span className="vm-me-name">
          {name}
          {showsHandle && <span className="vm-me-id"> ({profile.handle})</span>}
        </span>
        <span className="vm-me-arrow" aria-hidden="true" />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content
          ref={keepInWindow}
          className="vm-root vm-menu vm-status-menu"
          align="start"
          sideOffset={2}
          onCloseAutoFocus={(event) => {
            if (!toBox.current) return;
            toBox.current = false;
            event.preventDefault();
            onNewMessage();
          }}
        >
          {menuStatuses.map((key) => (
            <Menu.Item key={key} className="vm-menu-item" onSelect={() => setStatus(client, key)}>
              <ContactCoin state={presenceStatuses[key].busy ? "busy" : "online"} size={14} />
              {presenceStatuses[key].label}
              {profile.status === key && !invisible && " ✓"}
            </Menu.Item>
          ))}
          {recent.length > 0 && <Menu.Separator className="vm-sep" />}
          {recent.map((text, index) => (
            <Menu.Item key={`${index}:${text}`} className="vm-menu-item" onSelect={() => setStatus(client, "custom", text)}>
              <ContactCoin state="online" size={14} />
              <span className="vm-status-recent">{text}</span>
            </Menu.Item>
          ))}
          <Menu.Item className="vm-menu-item" onSelect={() => (toBox.current = true)}>
            New status message…
          </Menu.Item>
          <Menu.Separator className="vm-sep" />
          <Menu.CheckboxItem
            className="vm-menu-item"
            checked={invisible}
            onSelect={() => void client.updateProfile({ invisible: !invisible }).catch(() => {})}
          >
            <ContactCoin state="offline" size={14} /> Invisible to everyone{invisible && " ✓"}
          </Menu.CheckboxItem>
          <Menu.Separator className="vm-sep" />
          <Menu.Item className="vm-menu-item" onSelect={() => void signOutMessenger(client).catch(() => {})}>
            Sign Out
          </Menu.Item>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

export function MeBar() {
  const profile = useClientState((state) => state.profile);
  const mediaUrl = useMediaUrl();
  const openDialog = useWindowManager((state) => state.openDialog);
  const [editing, setEditing] = useState<string | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  if (!profile) return null;

  // Focused first: the box's focus starts an edit from the shown value, which this text then replaces.
  const newMessage = () => {
    input.current?.focus();
    setEditing(profile.statusText);
  };

  return (
    <div className="vm-me">
      <button
        type="button"
        className="vm-me-avatar"
        aria-label="Change my display image"
        title="Change my display image"
        onClick={() => openDialog({ kind: "avatar" })}
      >
        <Avatar src={profile.avatar} size={36} mediaUrl={mediaUrl} />
      </button>
      <div className="vm-me-main">
        <StatusMenu profile={profile} onNewMessage={newMessage} />
        <StatusMessageBox profile={profile} editing={editing} setEditing={setEditing} input={input} />
      </div>
    </div>
  );
}
