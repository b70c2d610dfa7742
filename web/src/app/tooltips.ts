// The page's one tooltip: which element the pointer is over, when its tip shows and when it hides.
// The layer component draws what this controller decides.

export const tipDelayMs = 450;
export const tipQuickWindowMs = 400;
export const tipGap = 6;
/** The room a one-line tip needs below its target before it grows upwards instead. */
const tipRoom = 24;

export interface ShownTip {
  text: string;
  /** The target's horizontal centre. */
  x: number;
  /** Below the target: the tip's top; above it: the tip's bottom. */
  y: number;
  above: boolean;
}

export interface TipTimers {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

const browserTimers: TipTimers = {
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

const tipSelector = "[title], [data-tip]";

/** Elements whose `data-tip` was taken from their `title` here. */
const adopted = new WeakSet<Element>();

/**
 * Moves a target's new `title` into `data-tip`, so the engine's own tooltip never shows: the `title` stays
 * as an empty attribute, which shows nothing, so that the page dropping its title later is seen (the
 * attribute is gone) and the tip taken from it goes too. Answers whether the element is still a target.
 */
function adopt(element: Element): boolean {
  const title = element.getAttribute("title");
  if (title !== null && title !== "") {
    element.setAttribute("data-tip", title);
    element.setAttribute("title", "");
    adopted.add(element);
    return true;
  }
  if (title === null && adopted.has(element)) {
    adopted.delete(element);
    element.removeAttribute("data-tip");
    return false;
  }
  return element.matches(tipSelector);
}

/** The tip target under the pointer: the nearest titled element inside a `vm-root`, else a disabled titled button there. */
export function findTarget(under: Element | null, x: number, y: number, root: Document = document): Element | null {
  for (let titled = under?.closest(tipSelector) ?? null; titled?.closest(".vm-root"); titled = titled.parentElement?.closest(tipSelector) ?? null) {
    if (adopt(titled)) return titled;
  }
  for (const button of root.querySelectorAll(".vm-root button:disabled")) {
    if (!button.matches(tipSelector)) continue;
    const box = button.getBoundingClientRect();
    if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom && adopt(button)) return button;
  }
  return null;
}

export class TooltipController {
  private target: Element | null = null;
  private pressed: Element | null = null;
  private timer: unknown = null;
  private shown: ShownTip | null = null;
  private hiddenAt = -Infinity;

  constructor(
    private onChange: (tip: ShownTip | null) => void,
    private pageHeight: () => number = () => window.innerHeight,
    private timers: TipTimers = browserTimers,
  ) {}

  /** The pointer moved over `target` (null: over nothing with a tip). */
  move(target: Element | null): void {
    if (target === this.target) return;
    if (target !== null && target === this.pressed) return;
    if (target !== null) this.pressed = null;
    this.hide();
    this.target = target;
    if (!target) return;
    const quick = this.timers.now() - this.hiddenAt < tipQuickWindowMs;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.show(target);
    }, quick ? 0 : tipDelayMs);
  }

  /** A pointer press: the tip goes, and the pressed target gets none until the pointer moves to another. */
  press(): void {
    this.pressed = this.target;
    this.hide();
  }

  /** The pointer left the page, a key was pressed, the page scrolled or lost focus. */
  hide(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
    if (this.shown) {
      this.shown = null;
      this.hiddenAt = this.timers.now();
      this.onChange(null);
    }
  }

  /** Forgets the target as well (the pointer left the page). */
  leave(): void {
    this.hide();
    this.target = null;
    this.pressed = null;
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private show(target: Element): void {
    // The page may have changed or dropped the title since the pointer came.
    if (target !== this.target || !target.isConnected || !adopt(target)) return;
    const text = target.getAttribute("data-tip") ?? "";
    if (text.trim() === "") return;
    const box = target.getBoundingClientRect();
    const above = box.bottom + tipGap + tipRoom > this.pageHeight();
    this.shown = {
      text,
      x: box.left + box.width / 2,
      y: above ? box.top - tipGap : box.bottom + tipGap,
      above,
    };
    this.onChange(this.shown);
  }
}
