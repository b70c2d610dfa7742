// Every page's window frame: a sheet that fills its frameless native window, with the title bar,
// the optional menubar and the body. Dragging, minimising and the BUZZ shake act on the native window;
// a right click in the title bar opens the shell's application menu.
import { useEffect, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import * as m from "motion/react-m";
import { useBuzzing, usePrefersReducedMotion } from "./buzzing";
import { sheetStyle, TitleBarParts } from "./frameParts";
import { Menubar, type MenuSpec } from "./Menubar";
import { usePlatform } from "./platform";

export interface WindowFrameProps {
  z?: number;
  active?: boolean;
  title?: string;
  wordmark?: boolean;
  menubar?: MenuSpec[];
  children?: ReactNode;
  onFocus?: () => void;
  onClose?: () => void;
  onMinimize?: () => void;
  buzzedAt?: number;
  buzzShake?: boolean;
  label?: string;
  testId?: string;
  /** False for the frame a page's HTML drew before its script: it stands from the first render instead of entering. */
  appear?: boolean;
}

const spring = { type: "spring", stiffness: 520, damping: 34, mass: 0.8 } as const;
const motions = {
  full: {
    initial: { opacity: 0, scale: 0.9, y: 14 },
    animate: { opacity: 1, scale: 1, y: 0 },
    exit: { opacity: 0, scale: 0.92, y: 10 },
  },
  reduced: {
    initial: { opacity: 0 },
    animate: { opacity: 1 },
    exit: { opacity: 0 },
  },
};

/** A press here is the user's own use of a control, not the start of a window drag. */
function onControl(target: EventTarget): boolean {
  return target instanceof Element && target.closest("button, input, textarea, select, a") !== null;
}

export function WindowFrame({
  z = 1,
  active = true,
  title = "",
  wordmark = false,
  menubar,
  children,
  onFocus,
  onClose,
  onMinimize,
  buzzedAt,
  buzzShake = true,
  label,
  testId,
  appear = true,
}: WindowFrameProps) {
  const { frame } = usePlatform();
  const reduced = usePrefersReducedMotion();
  const buzzing = useBuzzing(buzzedAt);
  const shakes = buzzShake && !reduced;

  useEffect(() => {
    if (buzzing && shakes) frame?.shake();
  }, [buzzing, shakes, frame]);

  const minimize = () => (onMinimize ? onMinimize() : frame?.minimize());

  const startDrag = (event: PointerEvent) => {
    if (event.button !== 0 || onControl(event.target)) return;
    frame?.drag();
  };

  const escape = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || !onClose) return;
    event.preventDefault();
    onClose();
  };

  const variant = reduced ? motions.reduced : motions.full;
  return (
    <m.section
      role="dialog"
      aria-modal="false"
      aria-label={label ?? title}
      className="vm-win"
      data-active={active}
      data-sheet="true"
      data-buzz-flash={buzzing && !shakes}
      data-testid={testId}
      style={sheetStyle(z)}
      initial={appear ? variant.initial : false}
      animate={variant.animate}
      exit={variant.exit}
      transition={spring}
      onPointerDownCapture={onFocus}
      onKeyDown={escape}
    >
      <header
        className="vm-titlebar"
        data-testid="titlebar"
        // The shell opens the application menu on a right click here; the press keeps the focus
        // where it was, so the menu's editing items act on the box the user was typing in.
        data-app-menu=""
        onMouseDown={(event) => {
          if (event.button === 2) event.preventDefault();
        }}
        onPointerDown={startDrag}
        onDoubleClick={(event) => {
          if (!onControl(event.target)) minimize();
        }}
      >
        <TitleBarParts title={title} wordmark={wordmark} closable={onClose !== undefined} onMinimize={minimize} onClose={onClose} />
      </header>
      {menubar && <Menubar menus={menubar} />}
      <div className="vm-body">{children}</div>
    </m.section>
  );
}
