// The window's toasts at its bottom right, newest last. A toast about a contact opens their
// conversation when clicked; any toast goes away when clicked.
import { AnimatePresence } from "motion/react";
import * as m from "motion/react-m";
import { useEffect } from "../app/framework";
import { useMediaUrl, usePlatform } from "../app/platform";
import { clearToastTimers, dismissToast, useToasts, type Toast } from "../app/toasts";
import { Avatar } from "../ui/avatars";
import { StatusCoin } from "../ui/coins";

const spring = { type: "spring", stiffness: 420, damping: 28 } as const;

function ToastButton({ toast }: { toast: Toast }) {
  const { chats } = usePlatform();
  const mediaUrl = useMediaUrl();
  const click = () => {
    if (toast.handle) chats.open(toast.handle, { focus: true });
    dismissToast(toast.id);
  };
  return (
    <m.button
      type="button"
      className="vm-toast"
      layout
      initial={{ opacity: 0, y: 40, scale: 0.9 }}
      animate={{ opacity: 1, y: 0, x: 0, scale: 1 }}
      exit={{ opacity: 0, x: 60, transition: { duration: 0.2 } }}
      transition={spring}
      onClick={click}
    >
      {toast.handle ? <Avatar src={toast.avatar ?? null} size={34} mediaUrl={mediaUrl} /> : <StatusCoin size={34} />}
      <span className="vm-toast-text">
        <span className="vm-toast-head">
          <StatusCoin size={10} /> vorn! MESSENGER
        </span>
        <span className="vm-toast-line">
          <b className="vm-toast-title">{toast.title}</b> {toast.body}
        </span>
      </span>
    </m.button>
  );
}

export function ToastView() {
  const items = useToasts((state) => state.items);
  useEffect(() => clearToastTimers, []);
  return (
    <div className="vm-toasts" role="status" aria-live="polite" data-dock="none" data-tray="false">
      <AnimatePresence initial={false}>
        {items.map((toast) => (
          <ToastButton key={toast.id} toast={toast} />
        ))}
      </AnimatePresence>
    </div>
  );
}
