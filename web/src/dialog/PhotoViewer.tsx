// The photo viewer: one picture fitted into its window, its size, Save As… and Close.
import { useEffect, useState } from "react";
import { usePlatform } from "../app/platform";
import { DialogActions, DialogFrame } from "./DialogFrame";
import { pictureFileName } from "./downloadName";
import { savePicture } from "./saveAs";

export interface PictureDialog {
  kind: "picture";
  src: string;
  from: string;
  width: number;
  height: number;
}

const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/** The picture's shown size in a room of the given size: never enlarged, never below 160 × 120. */
export function fitPicture(width: number, height: number, roomWidth: number, roomHeight: number): { width: number; height: number } {
  const scale = Math.min(1, roomWidth / width, roomHeight / height);
  return { width: Math.max(160, roundHalfUp(width * scale)), height: Math.max(120, roundHalfUp(height * scale)) };
}

function useViewport() {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const again = () => setSize(read());
    window.addEventListener("resize", again);
    return () => window.removeEventListener("resize", again);
  }, []);
  return size;
}

export function PhotoViewer({ dialog, index, onClose }: { dialog: PictureDialog; index: number; onClose: () => void }) {
  const { mediaUrl } = usePlatform();
  const viewport = useViewport();
  const shown = fitPicture(dialog.width, dialog.height, viewport.width - 26, viewport.height - 110);
  const title = `Picture from ${dialog.from} - Photo Viewer`;
  const src = mediaUrl(dialog.src);
  return (
    <DialogFrame title={title} index={index} onClose={onClose} className="vm-viewer-body">
      <div className="vm-viewer">
        <img src={src} alt={`Picture from ${dialog.from}`} style={{ maxWidth: shown.width, maxHeight: shown.height }} draggable={false} />
      </div>
      <DialogActions spread>
        <span className="vm-muted">
          {dialog.width} × {dialog.height}
        </span>
        <span className="vm-dialog-actions-end">
          <a
            className="vm-btn"
            href={src}
            download={pictureFileName(dialog.from)}
            onClick={(event) => {
              event.preventDefault();
              void savePicture(src, pictureFileName(dialog.from));
            }}
          >
            Save As…
          </a>
          <button type="button" className="vm-btn" data-primary="true" title="Close" autoFocus onClick={onClose}>
            Close
          </button>
        </span>
      </DialogActions>
    </DialogFrame>
  );
}
