// The composer's voice and webcam buttons, each asking in a small popover before it rings the peer.
import * as Popover from "@radix-ui/react-popover";
import { useState, type ReactNode } from "react";
import type { Contact } from "../../core/records";
import { CameraIcon } from "../../ui/icons";
import { PhoneIcon } from "../../ui/callIcons";
import { useKeepInWindow } from "../keepInWindow";
import { usePlatform } from "../platform";
import { useCallBusy } from "./useRing";
import "./calls.css";

export interface CallButtonProps {
  can: boolean;
  label: string;
  tip: string;
  question: ReactNode;
  confirm: string;
  onConfirm: () => void;
  children: ReactNode;
}

export function CallButton({ can, label, tip, question, confirm, onConfirm, children }: CallButtonProps) {
  const [open, setOpen] = useState(false);
  const keepInWindow = useKeepInWindow();
  return (
    <Popover.Root open={open} onOpenChange={(next) => setOpen(next && can)}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-call-icon" aria-label={label} aria-disabled={!can || undefined} title={tip}>
          {children}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={keepInWindow}
          className="vm-root vm-call-ask"
          side="top"
          sideOffset={4}
          role="alertdialog"
          aria-label={label}
          style={{ maxWidth: 230 }}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            (event.currentTarget as HTMLElement).querySelector<HTMLButtonElement>("[data-confirm]")?.focus();
          }}
        >
          <p>{question}</p>
          <div className="vm-call-ask-buttons">
            <button type="button" className="vm-btn" title="Don't call" onClick={() => setOpen(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="vm-btn"
              data-confirm=""
              title="Ring them now"
              onClick={() => {
                setOpen(false);
                onConfirm();
              }}
            >
              <b>{confirm}</b>
            </button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

export interface CallButtonsProps {
  peer: string;
  contact: Contact | null | undefined;
  name: string;
}

/** Whether the peer can be called now: on the list, accepted, and their own program takes calls. */
function canCall(contact: Contact | null | undefined): boolean {
  return contact?.state === "accepted" && contact.presence.calls === true;
}

/** Why a peer who cannot be called now cannot, as the buttons' tooltip says it. */
function whyNoCall(contact: Contact | null | undefined): string {
  if (!contact) return "not on your Messenger List";
  if (contact.state === "pending_out") return "they haven't accepted you yet";
  if (contact.state === "pending_in") return "you haven't accepted them yet";
  if (!contact.presence.online) return "offline";
  return "needs Vorn on a computer";
}

export function CallButtons({ peer, contact, name }: CallButtonsProps) {
  const { calls } = usePlatform();
  const busy = useCallBusy(calls);
  if (!calls) return null;
  // A second call can't be placed while one rings or runs: the press would only bring that one forward.
  const can = canCall(contact) && busy === null;
  const cannot = busy ?? `${name} can't take calls now (${whyNoCall(contact)})`;
  return (
    <>
      <CallButton
        can={can}
        label={`Call ${name}`}
        tip={can ? `Voice call ${name}` : cannot}
        question={
          <>
            Call <b>{name}</b>?
          </>
        }
        confirm="Call"
        onConfirm={() => calls.start(peer, false)}
      >
        <PhoneIcon />
      </CallButton>
      <CallButton
        can={can}
        label={`Webcam call with ${name}`}
        tip={can ? `Webcam call ${name}` : cannot}
        question={
          <>
            Start a webcam call with <b>{name}</b>?
          </>
        }
        confirm="Start webcam call"
        onConfirm={() => calls.start(peer, true)}
      >
        <CameraIcon />
      </CallButton>
    </>
  );
}
