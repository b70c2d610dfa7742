// What a window frame draws whatever it does: the title bar's coin, wordmark or title and buttons, and
// the place of a sheet in its window. The live frame and the first frame a page's HTML holds draw
// these same parts, so the page takes its first frame over without a pixel moving.
import type { MouseEventHandler } from "react";
import { StatusCoin } from "../ui/coins";

/** A sheet fills its native window, over whatever lies behind it in the page. */
export function sheetStyle(z: number) {
  return { position: "fixed", inset: 0, zIndex: z } as const;
}

export interface TitleBarPartsProps {
  title?: string;
  wordmark?: boolean;
  closable?: boolean;
  onMinimize?: MouseEventHandler<HTMLButtonElement>;
  onClose?: MouseEventHandler<HTMLButtonElement>;
}

/** The title bar's content: the status coin, the wordmark or the title, Minimize and (when closable) Close. */
export function TitleBarParts({ title = "", wordmark = false, closable = false, onMinimize, onClose }: TitleBarPartsProps) {
  return (
    <>
      <StatusCoin size={16} />
      {wordmark ? (
        <span className="vm-wordmark">
          <b>vorn!</b> <span>MESSENGER</span>
        </span>
      ) : (
        <span className="vm-title-text">{title}</span>
      )}
      <span className="vm-tbtns">
        <button type="button" className="vm-tbtn" data-kind="minimize" title="Minimize" aria-label="Minimize" onClick={onMinimize}>
          <span aria-hidden="true">&#x2013;</span>
        </button>
        {closable && (
          <button type="button" className="vm-tbtn" data-kind="close" title="Close" aria-label="Close" onClick={onClose}>
            <span aria-hidden="true">&#x2715;</span>
          </button>
        )}
      </span>
    </>
  );
}
