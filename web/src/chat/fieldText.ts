// The message box's own listening. Every keystroke in a text box sends a string of events (keypress,
// textInput, beforeinput, input, keyup, then the document's selectionchange), and each of them would
// go through the page's root, where the framework's delegation looks, for each one, for handlers
// along the whole path from the box to the root. No one but the box has anything to do with them:
// they end at the box, which reads its text from the input and change events. Keydown still goes
// its usual way (Enter, Escape, Ctrl+G and the frame's keys, the audio unlock).
import { useEffect, useRef, type RefObject } from "react";

/** The events of typing in the box that nothing else in the page listens to. */
export const boxOnlyEvents = ["keypress", "textInput", "beforeinput", "input", "change", "keyup"] as const;

/**
 * Calls `onText` with the box's text after each change the user makes in it (typing, pasting,
 * dropping, deleting), and keeps the events of typing in the box from reaching the rest of the page.
 */
export function useFieldText(field: RefObject<HTMLTextAreaElement | null>, onText: (text: string) => void, doc: Document = document): void {
  const latest = useRef(onText);
  useEffect(() => {
    latest.current = onText;
  });
  useEffect(() => {
    const box = field.current;
    if (!box) return;
    // Heard at the document on the way down, before any handler below it.
    const atBox = (event: Event) => {
      if (event.target !== box) return;
      event.stopPropagation();
      if (event.type === "input" || event.type === "change") latest.current(box.value);
    };
    // A selection change is the document's event; while the box has the focus it is the box's caret.
    const caret = (event: Event) => {
      if (doc.activeElement === box) event.stopImmediatePropagation();
    };
    for (const type of boxOnlyEvents) doc.addEventListener(type, atBox, true);
    doc.addEventListener("selectionchange", caret, true);
    return () => {
      for (const type of boxOnlyEvents) doc.removeEventListener(type, atBox, true);
      doc.removeEventListener("selectionchange", caret, true);
    };
  }, [field, doc]);
}
