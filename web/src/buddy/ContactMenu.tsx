// The row's context menu, opened at the pointer: talk, BUZZ and call for an accepted contact; move,
// remove and ignore unless the service keeps the contact on the list.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { askUser } from "../app/ask";
import { usePlatform } from "../app/platform";
import { useCallBusy } from "../app/calls/useRing";
import { useKeepInWindow } from "../app/keepInWindow";
import { useClient } from "../app/providers";
import type { MessengerClient } from "../core/client";
import type { Contact } from "../core/records";
import { ignoreContact, moveContact, moveToNewGroup, removeContact } from "./contactActions";

export interface RowMenuProps {
  contact: Contact;
  name: string;
  groupNames: string[];
  at: { x: number; y: number };
  canCall: boolean;
  onOpen: () => void;
  onClose: () => void;
}

/** Runs `then` once the user has answered the question with its `action`; a question that could not be asked does nothing. */
const ask = (question: string, action: string, then: () => void) =>
  void askUser(question, action).then(
    (yes) => {
      if (yes) then();
    },
    () => {},
  );

export function ignoreName(contact: Contact, name: string): string {
  return contact.via ? `${name} on ${contact.via}` : name;
}

function confirmIgnore(client: MessengerClient, contact: Contact, name: string): void {
  ask(`Ignore ${ignoreName(contact, name)}? They'll see you as offline and can't message you.`, "Ignore", () => ignoreContact(client, contact.handle));
}

export function IgnoreContactItem({ contact, name }: { contact: Contact; name: string }) {
  const client = useClient();
  return (
    <Menu.Item className="vm-menu-item" onSelect={() => confirmIgnore(client, contact, name)}>
      Ignore contact
    </Menu.Item>
  );
}

export function ContactMenu({ contact, name, groupNames }: { contact: Contact; name: string; groupNames: string[] }) {
  const client = useClient();
  const keepInWindow = useKeepInWindow();
  const pending = contact.state === "pending_out";
  return (
    <>
      <Menu.Sub>
        <Menu.SubTrigger className="vm-menu-item">Move to group ▸</Menu.SubTrigger>
        <Menu.Portal>
          <Menu.SubContent ref={keepInWindow} className="vm-root vm-menu" sideOffset={2} alignOffset={-4}>
            {groupNames.map((group) => (
              <Menu.Item key={group} className="vm-menu-item" disabled={group === contact.group} onSelect={() => moveContact(client, contact.handle, group)}>
                {group}
              </Menu.Item>
            ))}
            <Menu.Separator className="vm-sep" />
            <Menu.Item className="vm-menu-item" onSelect={() => void moveToNewGroup(client, contact.handle).catch(() => {})}>
              New group…
            </Menu.Item>
          </Menu.SubContent>
        </Menu.Portal>
      </Menu.Sub>
      <Menu.Item
        className="vm-menu-item"
        onSelect={() => {
          ask(`Remove ${name} from your Messenger List?`, "Remove", () => removeContact(client, contact.handle));
        }}
      >
        {pending ? "Cancel request" : "Delete contact"}
      </Menu.Item>
      <IgnoreContactItem contact={contact} name={name} />
    </>
  );
}

export function RowMenu({ contact, name, groupNames, at, canCall, onOpen, onClose }: RowMenuProps) {
  const client = useClient();
  const { chats, calls } = usePlatform();
  const busy = useCallBusy(calls);
  const keepInWindow = useKeepInWindow();
  const accepted = contact.state === "accepted";
  const locked = contact.locked === true;
  if (locked && !accepted && !contact.via) return null;
  return (
    <Menu.Root open modal={false} onOpenChange={(open) => !open && onClose()}>
      <Menu.Trigger asChild>
        <span className="vm-menu-anchor" style={{ position: "fixed", left: at.x, top: at.y, width: 0, height: 0 }} />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content ref={keepInWindow} className="vm-root vm-menu" side="right" align="start" sideOffset={2} aria-label={`${name} menu`}>
          {accepted && (
            <>
              <Menu.Item className="vm-menu-item" onSelect={onOpen}>
                <b>Send Instant Message</b>
              </Menu.Item>
              <Menu.Item
                className="vm-menu-item"
                disabled={!contact.presence.online}
                onSelect={() => {
                  chats.open(contact.handle);
                  client.buzz(contact.handle);
                }}
              >
                BUZZ!!!
              </Menu.Item>
              {calls && (
                <>
                  <Menu.Item className="vm-menu-item" disabled={!canCall || busy !== null} onSelect={() => calls.start(contact.handle, false)}>
                    Call
                  </Menu.Item>
                  <Menu.Item className="vm-menu-item" disabled={!canCall || busy !== null} onSelect={() => calls.start(contact.handle, true)}>
                    Webcam Call
                  </Menu.Item>
                </>
              )}
              {!locked && <Menu.Separator className="vm-sep" />}
            </>
          )}
          {!locked && <ContactMenu contact={contact} name={name} groupNames={groupNames} />}
          {locked && contact.via && <IgnoreContactItem contact={contact} name={name} />}
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}
