// The composer's emoticon button and its popover: a grid of the emoticons, with the name and code of
// the one under the pointer or the keyboard.
import { useRef, useState } from "react";
import * as Popover from "@radix-ui/react-popover";
import { useKeepInWindow } from "../app/keepInWindow";
import { EmoticonArt } from "../ui/emoticonArt";
import { emoticons } from "../ui/emoticons";

export function EmoticonPicker({ onPick }: { onPick: (code: string) => void }) {
  const [open, setOpen] = useState(false);
  const [hovered, setHovered] = useState<(typeof emoticons)[number] | null>(null);
  // After a pick the keyboard belongs to the message box (the pick puts it there), not to the button
  // the popover would hand it back to; closed without a pick, it goes back to the button.
  const picked = useRef(false);
  const keepInWindow = useKeepInWindow();
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-tool vm-emo-btn" title="Emoticons" aria-label="Emoticons">
          <span className="vm-emo" style={{ width: 22, height: 22 }}>
            <EmoticonArt id="cool" />
          </span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={keepInWindow}
          className="vm-popover vm-root vm-emo-picker"
          sideOffset={4}
          align="start"
          onCloseAutoFocus={(event) => {
            if (picked.current) event.preventDefault();
            picked.current = false;
          }}
        >
          <div role="listbox" aria-label="Emoticons" className="vm-emo-grid">
            {emoticons.map((e) => (
              <button
                key={e.id}
                type="button"
                role="option"
                aria-selected={false}
                className="vm-emo-pick"
                aria-label={`${e.name} ${e.codes[0]}`}
                title={`${e.name}  ${e.codes[0]}`}
                onPointerEnter={() => setHovered(e)}
                onPointerLeave={() => setHovered(null)}
                onFocus={() => setHovered(e)}
                onBlur={() => setHovered(null)}
                onClick={() => {
                  picked.current = true;
                  onPick(e.codes[0]!);
                  setOpen(false);
                }}
              >
                <EmoticonArt id={e.id} />
              </button>
            ))}
          </div>
          <div className="vm-emo-status">
            {hovered ? (
              <>
                <b>{hovered.name}</b> <code>{hovered.codes[0]}</code>
              </>
            ) : (
              "Pick an emoticon"
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
