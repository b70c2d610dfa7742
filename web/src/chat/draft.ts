// The composer's draft: the text box holds the typed text itself; this small store keeps only what
// the Send button and the over-limit line show of it, and the hook that reads that.
import { useSyncExternalStore } from "react";
import { limits } from "../core/limits";
import { codePointLength } from "../core/text";

/** What follows from the typed text: whether it is blank, and how many code points it is over the limit (0 when not). */
export interface DraftShape {
  readonly blank: boolean;
  readonly overBy: number;
}

/**
 * The typed text's shape, kept outside React state. A keystroke that leaves it as it was (every
 * keystroke but the first, the one that empties the box and those past the limit) tells no one.
 */
export interface Draft {
  shape(): DraftShape;
  /** Takes note of the text now in the box. */
  note(text: string): void;
  subscribe(listener: () => void): () => void;
}

const emptyShape: DraftShape = Object.freeze({ blank: true, overBy: 0 });

/** How many code points the text is over the limit, or 0. */
export function overLimitBy(text: string): number {
  // A text of no more code units than the limit has no more code points either.
  if (text.length <= limits.maxMessageChars) return 0;
  return Math.max(0, codePointLength(text) - limits.maxMessageChars);
}

/** The shape of a text; blank means nothing but white space (what `trim` removes). */
export function shapeOf(text: string): DraftShape {
  return { blank: !/\S/.test(text), overBy: overLimitBy(text) };
}

/** The draft of an empty box, with no one listening yet. */
export function createDraft(): Draft {
  let shape = emptyShape;
  const listeners = new Set<() => void>();
  return {
    shape: () => shape,
    note(text) {
      const next = shapeOf(text);
      if (next.blank === shape.blank && next.overBy === shape.overBy) return;
      shape = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The typed text's shape, for a component that shows something that follows from it. */
export function useDraftShape(draft: Draft): DraftShape {
  return useSyncExternalStore(draft.subscribe, draft.shape, draft.shape);
}
