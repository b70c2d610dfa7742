// One contact in the list: its coin, name, status and idle age, call badge, unread count and picture.
import { forwardRef, useRef, useState } from "../app/framework";
import type { MouseEvent, PointerEvent } from "react";
import { useMediaUrl, usePlatform } from "../app/platform";
import { useClient } from "../app/providers";
import { handleKey } from "../core/handles";
import { coinState, idleAge, statusLine } from "../core/presence";
import type { Contact } from "../core/records";
import { Avatar } from "../ui/avatars";
import { ContactCoin } from "../ui/coins";
import { CameraIcon } from "../ui/icons";
import { removeContact } from "./contactActions";
import { contactName } from "./groups";
import { useMinuteClock } from "./useMinuteClock";

export interface ContactRowProps {
  contact: Contact;
  unread: number;
  selected: boolean;
  onSelect: () => void;
  onOpen: () => void;
  /** Opens the row's menu at a point of the page. */
  onMenu?: (at: { x: number; y: number }) => void;
  /** When the row came into the list; its entry animation runs from then (from the row's first drawing without it). */
  shownAt?: number;
  /** Since when the row's arrival flash runs; none while it has no flash. */
  flashSince?: number | null;
}

/** How long a row's entry animation and its arrival flash run, as the style sheet has them. */
const rowInMs = 220;
const flashMs = 1600;

/**
 * How far into an animation of `duration` that began at `since` a newly drawn element is, and whether
 * that animation is over; the element takes `animation-delay` from the first and stops animating once
 * it has played, so that moving the element (which restarts CSS animations) does not play it again.
 */
function useAnimationFrom(since: number | undefined, duration: number) {
  const [into] = useState(() => (since === undefined ? 0 : Math.max(0, Date.now() - since)));
  const [over, setOver] = useState(into >= duration);
  return {
    over,
    style: !over && into > 0 ? { animationDelay: `-${into}ms` } : undefined,
    end: () => setOver(true),
  };
}

/** The arrival flash: an overlay that fades once from its start. */
function ArrivalFlash({ since }: { since: number }) {
  const fade = useAnimationFrom(since, flashMs);
  return <span className="vm-row-flash" aria-hidden="true" data-over={fade.over || undefined} style={fade.style} onAnimationEnd={fade.end} />;
}

export function rowId(handle: string): string {
  return `vm-row-${handleKey(handle)}`;
}

/** How long a touch or pen press must hold still to open the row's menu. */
export const holdForMenuMs = 700;

/** Opens the menu on a secondary click, or on a touch or pen press held still; a mouse press never does. */
function useRowMenu(onMenu: ContactRowProps["onMenu"]) {
  const hold = useRef<{ timer: ReturnType<typeof setTimeout>; x: number; y: number } | null>(null);
  const release = () => {
    if (hold.current) clearTimeout(hold.current.timer);
    hold.current = null;
  };
  return {
    onContextMenu: (event: MouseEvent) => {
      if (!onMenu) return;
      event.preventDefault();
      onMenu({ x: event.clientX, y: event.clientY });
    },
    onPointerDown: (event: PointerEvent) => {
      if (!onMenu || event.pointerType === "mouse") return;
      release();
      const { clientX: x, clientY: y } = event;
      hold.current = { x, y, timer: setTimeout(() => ((hold.current = null), onMenu({ x, y })), holdForMenuMs) };
    },
    onPointerMove: (event: PointerEvent) => {
      if (hold.current && (Math.abs(event.clientX - hold.current.x) > 4 || Math.abs(event.clientY - hold.current.y) > 4)) release();
    },
    onPointerUp: release,
    onPointerCancel: release,
  };
}

export const ContactRow = forwardRef<HTMLButtonElement, ContactRowProps>(function ContactRow(
  { contact, unread, selected, onSelect, onOpen, onMenu, shownAt, flashSince = null },
  ref,
) {
  const client = useClient();
  const { calls } = usePlatform();
  const { presence } = contact;
  const pending = contact.state === "pending_out";
  const canCall = Boolean(calls) && contact.state === "accepted" && presence.calls === true;
  const coin = pending ? "pending" : coinState(presence);
  const status = pending ? "(Pending)" : statusLine(presence);
  const idle = presence.online && presence.idleSince !== null && presence.idleSince !== undefined;
  const now = useMinuteClock(idle);
  const name = contactName(contact);
  const offline = !presence.online;
  const entry = useAnimationFrom(shownAt, rowInMs);
  const menu = useRowMenu(onMenu);
  const mediaUrl = useMediaUrl();

  const row = (
    <button
      ref={ref}
      type="button"
      className="vm-row"
      id={rowId(contact.handle)}
      data-selected={selected}
      data-offline={offline || undefined}
      data-entered={entry.over || undefined}
      style={entry.style}
      onAnimationEnd={(event) => {
        if (event.target === event.currentTarget) entry.end();
      }}
      title={`${name} (${contact.handle})`}
      onClick={() => {
        onSelect();
        onOpen();
      }}
      onFocus={onSelect}
      {...menu}
    >
      <ContactCoin state={coin} size={18} label={coin} />
      <span className="vm-row-name">{name}</span>
      {(status || idle) && (
        <span className="vm-row-status">
          {status ? ` - ${status}` : ""}
          {idle ? ` zZ ${idleAge(presence.idleSince!, now)}` : ""}
        </span>
      )}
      {canCall && (
        <span className="vm-row-webcam" title={`${name} can take a call`} aria-label="Can take a call" role="img">
          <CameraIcon size={14} />
        </span>
      )}
      {unread > 0 && <span className="vm-row-unread">{unread}</span>}
      {contact.avatar && contact.state === "accepted" && (
        <span className="vm-row-avatar">
          <Avatar src={contact.avatar} size={22} asleep={offline} mediaUrl={mediaUrl} />
        </span>
      )}
      {flashSince !== null && <ArrivalFlash key={flashSince} since={flashSince} />}
    </button>
  );
  if (!pending) return row;
  return (
    <div className="vm-row-wrap">
      {row}
      <button
        type="button"
        className="vm-row-cancel"
        title="Withdraw your request"
        aria-label={`Cancel your request to ${name}`}
        onClick={() => removeContact(client, contact.handle)}
      >
        Cancel
      </button>
    </div>
  );
});
