import { useEffect, useState, type MouseEvent } from "react";
import { currentWindow } from "../native/bridge";
import { StatusCoin } from "./coins";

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
      <StatusCoin />
      <span className="vm-title-text">{title}</span>
      <button type="button" className="vm-tbtn" aria-label="Minimize" onClick={() => void currentWindow.minimize()} />
      <button type="button" className="vm-tbtn" aria-label="Close" onClick={() => void currentWindow.close()} />
    </header>
  );
}
