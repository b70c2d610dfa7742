// A text field that offers suggestions in a list of the page's own under it: typing, a click or Arrow
// Down opens the list, the arrows move through it, Enter or a click takes a suggestion, Escape closes
// it. The field keeps the keyboard all along, so Tab goes on to the next field (closing the list) and
// the first click elsewhere acts there; the list is drawn in the page's font and gone once closed.
import { useId, useRef, useState, type ChangeEvent, type KeyboardEvent } from "react";
import {
  autoUpdate,
  flip,
  FloatingPortal,
  offset,
  shift,
  size,
  useDismiss,
  useFloating,
  useInteractions,
  useListNavigation,
  useRole,
} from "@floating-ui/react";
import { windowMargin } from "../app/keepInWindow";

export interface SuggestionInputProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  suggestions: readonly string[];
  maxLength?: number;
  /** The list's accessible name. */
  listLabel: string;
}

/** The suggestions that contain `typed` (ignoring case), or every one when nothing filters them. */
export function matchingSuggestions(suggestions: readonly string[], typed: string | null): string[] {
  const q = typed?.trim().toLowerCase() ?? "";
  return q === "" ? [...suggestions] : suggestions.filter((name) => name.toLowerCase().includes(q));
}

export function SuggestionInput({ id, value, onChange, suggestions, maxLength, listLabel }: SuggestionInputProps) {
  const [open, setOpen] = useState(false);
  // What filters the list: the text typed since it opened, or nothing when a click or an arrow opened it.
  const [typed, setTyped] = useState<string | null>(null);
  const [active, setActive] = useState<number | null>(null);
  const items = useRef<Array<HTMLElement | null>>([]);
  const optionId = useId();
  const shown = matchingSuggestions(suggestions, typed);
  const isOpen = open && shown.length > 0;

  const { refs, floatingStyles, context } = useFloating<HTMLInputElement>({
    open: isOpen,
    onOpenChange: (next) => {
      setOpen(next);
      if (next) setTyped(null);
      else setActive(null);
    },
    placement: "bottom-start",
    strategy: "fixed",
    whileElementsMounted: autoUpdate,
    middleware: [
      offset(1),
      flip({ padding: windowMargin }),
      shift({ padding: windowMargin }),
      size({
        padding: windowMargin,
        apply({ rects, availableHeight, elements }) {
          elements.floating.style.minWidth = `${rects.reference.width}px`;
          elements.floating.style.maxHeight = `${Math.max(0, availableHeight)}px`;
        },
      }),
    ],
  });
  const { getReferenceProps, getFloatingProps, getItemProps } = useInteractions([
    useRole(context, { role: "listbox" }),
    // The frame takes Escape as closing the window at the page's root, before a listener on the
    // document would hear it: the list's Escape is taken at the field, and goes no further.
    useDismiss(context, { capture: { escapeKey: true } }),
    // No suggestion is taken before the arrows reach one: Enter after typing sends the form with the typed text.
    useListNavigation(context, { listRef: items, activeIndex: active, onNavigate: setActive, virtual: true, loop: true, focusItemOnOpen: false }),
  ]);

  const close = () => {
    setOpen(false);
    setActive(null);
  };
  const take = (name: string) => {
    onChange(name);
    close();
  };

  return (
    <>
      <input
        {...getReferenceProps({
          ref: refs.setReference,
          id,
          className: "vm-input",
          value,
          maxLength,
          autoComplete: "off",
          "aria-autocomplete": "list",
          onChange: (event: ChangeEvent<HTMLInputElement>) => {
            onChange(event.target.value);
            setTyped(event.target.value);
            setActive(null);
            setOpen(true);
          },
          onClick: () => {
            if (open) return;
            setTyped(null);
            setOpen(true);
          },
          onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => {
            // Enter takes the suggestion the arrows reached instead of sending the form.
            if (event.key === "Enter" && isOpen && active !== null && shown[active] !== undefined) {
              event.preventDefault();
              take(shown[active]);
            }
          },
          // Leaving the field (Tab, or a click elsewhere) closes the list; a click on the list keeps the field focused.
          onBlur: close,
        })}
      />
      {isOpen && (
        <FloatingPortal>
          <div
            {...getFloatingProps({
              ref: refs.setFloating,
              className: "vm-root vm-menu vm-suggestions",
              style: floatingStyles,
              "aria-label": listLabel,
              onMouseDown: (event) => event.preventDefault(),
            })}
          >
            {shown.map((name, index) => (
              <div
                key={name}
                data-highlighted={active === index ? "" : undefined}
                {...getItemProps({
                  ref: (node) => void (items.current[index] = node),
                  id: `${optionId}-${index}`,
                  role: "option",
                  className: "vm-menu-item",
                  "aria-selected": active === index,
                  onClick: () => take(name),
                })}
              >
                {name}
              </div>
            ))}
          </div>
        </FloatingPortal>
      )}
    </>
  );
}
