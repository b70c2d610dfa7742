// Keeps a popup (a menu, a submenu, a popover) inside the window at every window size. The menu and
// popover primitives place a popup beside its anchor, flip it to the other side when it does not fit
// and slide it along that side, but never across it: in a window narrower than both sides together a
// menu ran off the edge, and a submenu beside a menu as wide as the window always did. After every
// placement the popup is moved by the least distance that brings it inside the window; a move that
// puts it over its anchor (the pointer a context menu opened at, the button or item that opened it)
// goes on above or below the anchor, so that the release of the press that opened it lands on no item.
import { useCallback, useRef } from "react";

/** The gap kept between a popup and the window's edges, and between a moved popup and its anchor, in px. */
export const windowMargin = 2;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Room {
  width: number;
  height: number;
}

/** How far a span at `start` of `size` moves to lie within the margins of `room`; one too long starts at the margin. */
export function shiftInto(start: number, size: number, room: number): number {
  let shift = Math.min(0, room - windowMargin - (start + size));
  if (start + shift < windowMargin) shift = windowMargin - start;
  return shift;
}

function overlaps(box: Box, anchor: Box): boolean {
  const across = (a: number, size: number, b: number, other: number) => a < b + Math.max(other, 1) && b < a + size;
  return across(box.left, box.width, anchor.left, anchor.width) && across(box.top, box.height, anchor.top, anchor.height);
}

/**
 * The move, in px, that brings the popup at `box` inside `room`, and off `anchor` when the move
 * alone would put it over it (below the anchor when it fits there, else above it, else inside anyway).
 */
export function fitMove(box: Box, room: Room, anchor?: Box): { x: number; y: number } {
  const x = shiftInto(box.left, box.width, room.width);
  let y = shiftInto(box.top, box.height, room.height);
  const moved = { ...box, left: box.left + x, top: box.top + y };
  if (anchor && x !== 0 && !overlaps(box, anchor) && overlaps(moved, anchor)) {
    const below = anchor.top + anchor.height + windowMargin;
    const above = anchor.top - windowMargin - box.height;
    if (below + box.height <= room.height - windowMargin) y = below - box.top;
    else if (above >= windowMargin) y = above - box.top;
  }
  return { x, y };
}

/** The element a popup belongs to: the trigger that labels it, or the one that controls it. */
function anchorOf(content: HTMLElement): Element | null {
  const label = content.getAttribute("aria-labelledby");
  if (label) {
    const trigger = document.getElementById(label);
    if (trigger) return trigger;
  }
  return content.id ? document.querySelector(`[aria-controls="${CSS.escape(content.id)}"]`) : null;
}

const boxOf = (rect: DOMRect): Box => ({ left: rect.left, top: rect.top, width: rect.width, height: rect.height });

/**
 * Watches the popup `content` (the primitive's content element, inside the wrapper the primitive
 * places) and moves it into the window after each placement; answers the function that stops.
 */
export function keepInWindow(content: HTMLElement): () => void {
  const wrapper = content.parentElement;
  if (!wrapper) return () => {};
  const fit = () => {
    // Until it has been placed the primitive holds the popup out of sight above the window.
    if (content.style.animation === "none") return;
    const placed = wrapper.getBoundingClientRect();
    const box = { left: placed.left, top: placed.top, width: content.offsetWidth, height: content.offsetHeight };
    const anchor = anchorOf(content);
    const move = fitMove(box, { width: window.innerWidth, height: window.innerHeight }, anchor ? boxOf(anchor.getBoundingClientRect()) : undefined);
    content.style.position = "relative";
    if (content.style.left !== `${move.x}px`) content.style.left = `${move.x}px`;
    if (content.style.top !== `${move.y}px`) content.style.top = `${move.y}px`;
  };
  // The primitive writes each placement into the wrapper's style; the popup's own size may change too.
  const placements = new MutationObserver(fit);
  placements.observe(wrapper, { attributes: true, attributeFilter: ["style"] });
  const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
  sizes?.observe(content);
  window.addEventListener("resize", fit);
  fit();
  return () => {
    placements.disconnect();
    sizes?.disconnect();
    window.removeEventListener("resize", fit);
  };
}

/** A ref for a popup's content element that keeps the popup inside the window while it is shown. */
export function useKeepInWindow<T extends HTMLElement>(): (content: T | null) => void {
  const stop = useRef<(() => void) | null>(null);
  return useCallback((content: T | null) => {
    stop.current?.();
    stop.current = content ? keepInWindow(content) : null;
  }, []);
}
