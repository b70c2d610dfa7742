import { useEffect, useState, type MouseEvent } from "react";
import { currentWindow } from "../native/bridge";

/** The window's own title bar: the window is frameless, so the page draws the frame. */
export function TitleBar() {
  const [title, setTitle] = useState(document.title);

  useEffect(() => {
    currentWindow.title().then(setTitle, () => undefined);
  }, []);

  function startMove(event: MouseEvent) {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    void currentWindow.startDragging().catch(() => undefined);
  }

  return (
    <header className="vm-titlebar" onMouseDown={startMove} data-testid="titlebar">
      <span className="vm-titlebar-title">{title}</span>
      <span className="vm-titlebar-controls">
        <button type="button" aria-label="Minimize" onClick={() => void currentWindow.minimize()}>
          &#x2013;
        </button>
        <button type="button" aria-label="Close" onClick={() => void currentWindow.close()}>
          &#x2715;
        </button>
      </span>
    </header>
  );
}
