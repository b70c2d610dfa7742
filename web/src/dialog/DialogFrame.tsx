// The frame every dialog window draws its dialog in: a window frame filling the fixed-size window.
import type { ReactNode } from "react";
import { WindowFrame } from "../app/WindowFrame";

export interface DialogFrameProps {
  title: string;
  /** Position among the page's open dialogs, 0 first. */
  index: number;
  onClose: () => void;
  children?: ReactNode;
  className?: string;
}

export const dialogBaseZ = 5000;

const noFocus = () => {};

export function DialogFrame({ title, index, onClose, children, className }: DialogFrameProps) {
  return (
    <WindowFrame z={dialogBaseZ + index} active title={title} label={title} onFocus={noFocus} onClose={onClose} testId="dialog">
      <div className={className ? `vm-dialog-body ${className}` : "vm-dialog-body"}>{children}</div>
    </WindowFrame>
  );
}

/** The row of a dialog's buttons, aligned to the right. */
export function DialogActions({ children, spread = false }: { children?: ReactNode; spread?: boolean }) {
  return (
    <div className="vm-dialog-actions" data-spread={spread || undefined}>
      {children}
    </div>
  );
}

/** A dialog's failure text, when there is one. */
export function DialogError({ error }: { error: string | null }) {
  return error ? (
    <p className="vm-error" role="alert">
      {error}
    </p>
  ) : null;
}
