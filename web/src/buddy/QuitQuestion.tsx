// The question a quit asks when unsent messages could not be saved: quit and lose them, or stay.
import { useEffect, useRef } from "../app/framework";
import { quitQuestionText, useQuitQuestion } from "./quit";

export function QuitQuestion() {
  const lost = useQuitQuestion((state) => state.lost);
  const answer = useQuitQuestion((state) => state.answer);
  const stay = useRef<HTMLButtonElement>(null);
  // The safe answer has the focus, so that a key pressed in passing loses nothing.
  useEffect(() => stay.current?.focus(), [lost]);
  if (lost === null || !answer) return null;
  return (
    <div className="vm-quit-backdrop">
      <div
        className="vm-quit-question"
        role="alertdialog"
        aria-modal="true"
        aria-label="Quit Vorn Messenger?"
        onKeyDown={(event) => {
          if (event.key === "Escape") answer(false);
        }}
      >
        <p className="vm-quit-title">Quit Vorn Messenger?</p>
        <p>{quitQuestionText(lost)}</p>
        <div className="vm-quit-buttons">
          <button type="button" className="vm-btn" title="Quit and lose these messages" onClick={() => answer(true)}>
            Quit anyway
          </button>
          <button type="button" className="vm-btn" ref={stay} title="Keep Vorn Messenger running until they're sent" onClick={() => answer(false)}>
            Don't quit
          </button>
        </div>
      </div>
    </div>
  );
}
