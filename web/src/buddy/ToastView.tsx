// The window's toasts at its bottom right, newest last. A toast about a contact opens their
// conversation when clicked; any toast goes away when clicked. A toast that leaves the store stays
// in its place while it slides out; the others move to their new places when the stack changes.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "../app/framework";
import { useMediaUrl, usePlatform } from "../app/platform";
import { clearToastTimers, dismissToast, useToasts, type Toast } from "../app/toasts";
import { Avatar } from "../ui/avatars";
import { StatusCoin } from "../ui/coins";
import { ElementMotion, toastEnterOffset, toastEnterScale, toastExitMs, toastExitOffset } from "./toastMotion";

/** A toast as drawn: one of the store's, or one that left the store and is sliding out. */
export interface ShownToast {
  toast: Toast;
  leaving: boolean;
}

/**
 * The toasts to draw after the store changed to `items`: the store's, in its order, and each one that
 * left it (or is still sliding out) at the place it had, until its slide out ends.
 */
export function mergeShown(shown: readonly ShownToast[], items: readonly Toast[]): ShownToast[] {
  const ids = new Set(items.map((toast) => toast.id));
  const merged: ShownToast[] = items.map((toast) => ({ toast, leaving: false }));
  shown.forEach((entry, index) => {
    if (ids.has(entry.toast.id)) return;
    merged.splice(Math.min(index, merged.length), 0, { toast: entry.toast, leaving: true });
  });
  return merged;
}

interface SlotProps {
  toast: Toast;
  leaving: boolean;
  /** Whether it springs in when it first shows (not for the toasts already there when the view came). */
  enters: boolean;
  onGone: (id: string) => void;
}

function ToastSlot({ toast, leaving, enters, onGone }: SlotProps) {
  const { chats } = usePlatform();
  const mediaUrl = useMediaUrl();
  const slot = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const motions = useRef<{ slot: ElementMotion; toast: ElementMotion } | null>(null);
  const top = useRef<number | null>(null);
  const wasLeaving = useRef(false);

  useLayoutEffect(() => {
    const made = { slot: new ElementMotion(slot.current!), toast: new ElementMotion(button.current!) };
    motions.current = made;
    if (enters) made.toast.spring({ opacity: 1, y: 0, scale: 1 }, { opacity: 0, y: toastEnterOffset, scale: toastEnterScale });
    return () => {
      made.slot.stop();
      made.toast.stop();
      motions.current = null;
      top.current = null;
    };
    // Once for the slot's life: a toast springs in when it is first drawn.
  }, []);

  useLayoutEffect(() => {
    const motion = motions.current!.toast;
    if (leaving && !wasLeaving.current) motion.ease({ opacity: 0, x: toastExitOffset }, toastExitMs, () => onGone(toast.id));
    else if (!leaving && wasLeaving.current) motion.spring({ opacity: 1, x: 0 });
    wasLeaving.current = leaving;
  }, [leaving, onGone, toast.id]);

  // After every change of the stack: a slot that the change moved starts where it was drawn and
  // springs to its new place (its place in the stack, read without its motion's offset).
  useLayoutEffect(() => {
    const now = slot.current!.offsetTop;
    const before = top.current;
    top.current = now;
    if (before === null || before === now) return;
    const motion = motions.current!.slot;
    motion.spring({ y: 0 }, { y: motion.pose().y + before - now });
  });

  const click = () => {
    if (toast.handle) chats.open(toast.handle, { focus: true });
    dismissToast(toast.id);
  };
  return (
    <div ref={slot} className="vm-toast-slot">
      <button ref={button} type="button" className="vm-toast" onClick={click}>
        {toast.handle ? <Avatar src={toast.avatar ?? null} size={34} mediaUrl={mediaUrl} /> : <StatusCoin size={34} />}
        <span className="vm-toast-text">
          <span className="vm-toast-head">
            <StatusCoin size={10} /> vorn! MESSENGER
          </span>
          <span className="vm-toast-line">
            <b className="vm-toast-title">{toast.title}</b> {toast.body}
          </span>
        </span>
      </button>
    </div>
  );
}

export function ToastView() {
  const items = useToasts((state) => state.items);
  useEffect(() => clearToastTimers, []);
  const [state, setState] = useState(() => ({ items, shown: mergeShown([], items) }));
  // The toasts there when the view came show without springing in.
  const first = useRef(true);
  useEffect(() => void (first.current = false), []);
  let { shown } = state;
  if (state.items !== items) {
    shown = mergeShown(state.shown, items);
    setState({ items, shown });
  }
  const gone = useCallback((id: string) => {
    setState((current) => ({ ...current, shown: current.shown.filter((entry) => !(entry.leaving && entry.toast.id === id)) }));
  }, []);
  return (
    <div className="vm-toasts" role="status" aria-live="polite" data-dock="none" data-tray="false">
      {shown.map(({ toast, leaving }) => (
        <ToastSlot key={toast.id} toast={toast} leaving={leaving} enters={!first.current} onGone={gone} />
      ))}
    </div>
  );
}
