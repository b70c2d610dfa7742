// The page of a dialog window: its one dialog, and the window closing once that dialog has ended.
import { useEffect, useRef } from "react";
import type { AccountAdapter } from "../core/adapters";
import { useConnection } from "../app/connection";
import { useEffectsWithoutToasts } from "../app/effects";
import type { Dialog } from "../app/dialogs";
import { useToasts } from "../app/toasts";
import { useWindowManager } from "../app/windowManager";
import { WindowLayer } from "../app/WindowLayer";
import { EmoticonDefs } from "../ui/emoticonArt";
import { DialogRouter } from "./DialogRouter";

export interface DialogPageProps {
  /** The window's dialog; null when its address names none the page knows. */
  dialog: Dialog | null;
  close: () => void;
  account?: AccountAdapter;
  unlockAudio?: () => void;
}

export function DialogPage({ dialog, close, account, unlockAudio }: DialogPageProps) {
  const { signedIn } = useConnection({ account, unlockAudio, useEffects: useEffectsWithoutToasts });
  const dialogs = useWindowManager((state) => state.dialogs);
  const shown = useRef(false);

  useEffect(() => {
    // A window asked for a dialog this page cannot draw would stay an empty frameless window.
    if (dialog) useWindowManager.getState().openDialog(dialog);
    else close();
  }, [dialog, close]);

  useEffect(() => {
    if (dialogs.length > 0) shown.current = true;
    else if (shown.current) close();
  }, [dialogs, close]);

  // The page's root element is the `vm-root`; the gradients of the emoticon drawings come first in its layer.
  return (
    <div className="vm-layer">
      <EmoticonDefs />
      <WindowLayer signedIn={signedIn} renderDialog={(d, index) => <DialogRouter dialog={d} index={index} />} />
      <DialogToasts />
    </div>
  );
}

/** The page's toasts, for what a dialog reports beside its own content. */
function DialogToasts() {
  const items = useToasts((state) => state.items);
  if (items.length === 0) return null;
  return (
    <div className="vm-dialog-toasts" role="status">
      {items.map((toast) => (
        <div key={toast.id} className="vm-dialog-toast">
          <b>{toast.title}</b> {toast.body}
        </div>
      ))}
    </div>
  );
}
