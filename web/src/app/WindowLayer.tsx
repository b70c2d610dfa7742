// Draws the page's window manager: its IM windows while signed in, and its dialogs, each entering and
// leaving with its frame's animation.
import type { ReactNode } from "react";
import { AnimatePresence } from "motion/react";
import { dialogHandle, type Dialog } from "./dialogs";
import { useWindowManager, type ImWindowState } from "./windowManager";

export interface WindowLayerProps {
  signedIn: boolean;
  /** The page's IM window for one window of the store. */
  renderIm?: (window: ImWindowState) => ReactNode;
  /** The page's dialog for one dialog of the store, with its index. */
  renderDialog?: (dialog: Dialog, index: number) => ReactNode;
}

export function dialogKey(dialog: Dialog): string {
  return `${dialog.kind}:${dialogHandle(dialog) ?? ""}`;
}

export function WindowLayer({ signedIn, renderIm, renderDialog }: WindowLayerProps) {
  const ims = useWindowManager((state) => state.ims);
  const dialogs = useWindowManager((state) => state.dialogs);
  return (
    <div className="vm-layer">
      <AnimatePresence>
        {signedIn && renderIm ? ims.map((window) => <Keyed key={window.id}>{renderIm(window)}</Keyed>) : null}
        {renderDialog ? dialogs.map((dialog, index) => <Keyed key={dialogKey(dialog)}>{renderDialog(dialog, index)}</Keyed>) : null}
      </AnimatePresence>
    </div>
  );
}

function Keyed({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
