// The first frame of a page: the window frame as its HTML holds it, drawn by the style sheet alone
// while the page's script is still on its way. The page's first render draws the same elements over
// it (see WindowFrame, which draws the same title bar parts), so nothing moves when the page takes it
// over. Its buttons are inert: they act only once the page has taken the frame over.
import type { ReactNode } from "react";
import { sheetStyle, TitleBarParts, type TitleBarPartsProps } from "./frameParts";
import { Menubar } from "./Menubar";

export interface FirstFrameProps extends Omit<TitleBarPartsProps, "onMinimize" | "onClose"> {
  /** The names of the menubar's menus, when the frame starts with one. */
  menus?: readonly string[];
  children?: ReactNode;
}

export function FirstFrame({ menus, children, ...titleBar }: FirstFrameProps) {
  return (
    <div className="vm-root">
      <div className="vm-layer">
        <section className="vm-win" data-active="true" data-sheet="true" data-first-frame="" style={sheetStyle(1)} inert>
          <header className="vm-titlebar">
            <TitleBarParts {...titleBar} />
          </header>
          {menus && <Menubar menus={menus.map((label) => ({ label, items: [] }))} />}
          <div className="vm-body">{children}</div>
        </section>
      </div>
    </div>
  );
}
