// The composer's draft: the typed text in a small store of its own, and the hook that reads it.
import { useSyncExternalStore } from "react";

/**
 * The typed text, kept outside React state: only the text field, its Send button and the over-limit
 * line read it, so a keystroke redraws those and not the conversation around them.
 */
export interface Draft {
  get(): string;
  set(text: string): void;
  subscribe(listener: () => void): () => void;
}

/** An empty draft, with no one listening yet. */
export function createDraft(): Draft {
  let text = "";
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      if (next === text) return;
      text = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The typed text, for a component that shows it or something that follows from it. */
export function useDraftText(draft: Draft): string {
  return useSyncExternalStore(draft.subscribe, draft.get, draft.get);
}
