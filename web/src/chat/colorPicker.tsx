// The text style's colour button and its popover of swatches.
import { useState } from "react";
import * as Popover from "@radix-ui/react-popover";
import { useKeepInWindow } from "../app/keepInWindow";
import { textColors, type TextColor } from "../core/textStyle";

export function ColorPicker({ value, onChange }: { value: TextColor; onChange: (color: TextColor) => void }) {
  const [open, setOpen] = useState(false);
  const keepInWindow = useKeepInWindow();
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="vm-ibtn vm-color-btn" title="Text color" aria-label="Text color">
          <span className="vm-color-a">A</span>
          <span className="vm-color-bar" style={{ background: textColors[value].light }} />
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content ref={keepInWindow} className="vm-popover vm-root vm-swatches" sideOffset={4} align="start">
          {(Object.keys(textColors) as TextColor[]).map((key) => (
            <button
              key={key}
              type="button"
              className="vm-swatch"
              title={textColors[key].label}
              aria-label={textColors[key].label}
              aria-pressed={key === value}
              style={{ background: textColors[key].light }}
              onClick={() => {
                onChange(key);
                setOpen(false);
              }}
            />
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
