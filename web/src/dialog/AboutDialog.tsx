// "About vorn! Messenger": the logo, the version and a line about the program.
import { Logo } from "../ui/logo";
import { DialogActions, DialogFrame } from "./DialogFrame";

export const pagesVersion = "0.95.0";

export function AboutDialog({ index, onClose }: { index: number; onClose: () => void }) {
  return (
    <DialogFrame title="About vorn! Messenger" index={index} onClose={onClose} className="vm-about">
      <Logo phase="idle" />
      <p className="vm-about-text">
        <b>vorn! Messenger</b> v{pagesVersion}
        <br />
        <span className="vm-muted">A love letter to the instant messengers of the 2000s. BUZZ responsibly.</span>
      </p>
      <DialogActions>
        <button type="button" className="vm-btn" data-primary="true" title="Close" autoFocus onClick={onClose}>
          OK
        </button>
      </DialogActions>
    </DialogFrame>
  );
}

export function DeniedDialog({ index, onClose, handle, message }: { index: number; onClose: () => void; handle: string; message: string }) {
  return (
    <DialogFrame title="Contact request" index={index} onClose={onClose}>
      <p>
        <b>{handle}</b> has denied your request to add them to your Messenger List.
      </p>
      {message ? (
        <p className="vm-muted">
          Their message: <i>“{message}”</i>
        </p>
      ) : null}
      <DialogActions>
        <button type="button" className="vm-btn" data-primary="true" title="Close" autoFocus onClick={onClose}>
          OK
        </button>
      </DialogActions>
    </DialogFrame>
  );
}
