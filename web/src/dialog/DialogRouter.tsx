// From a dialog's kind to what the dialog window draws.
import { useCallback } from "react";
import { dialogHandle, type Dialog } from "../app/dialogs";
import { useWindowManager } from "../app/windowManager";
import { AboutDialog, DeniedDialog } from "./AboutDialog";
import { AddDialog } from "./AddDialog";
import { AvatarChooser } from "./AvatarChooser";
import { DialogFrame } from "./DialogFrame";
import { PhotoViewer } from "./PhotoViewer";
import { PreferencesDialog } from "./Preferences";
import { RequestDialog } from "./RequestDialog";

export function DialogRouter({ dialog, index }: { dialog: Dialog; index: number }) {
  const closeDialog = useWindowManager((state) => state.closeDialog);
  const handle = dialogHandle(dialog);
  const close = useCallback(() => closeDialog(dialog.kind, handle), [closeDialog, dialog.kind, handle]);
  switch (dialog.kind) {
    case "add":
      return <AddDialog index={index} onClose={close} initial={dialog.handle} />;
    case "request":
      return <RequestDialog index={index} onClose={close} handle={dialog.handle} />;
    case "denied":
      return <DeniedDialog index={index} onClose={close} handle={dialog.handle} message={dialog.message} />;
    case "prefs":
      return <PreferencesDialog index={index} onClose={close} initial={dialog.section} />;
    case "avatar":
      return (
        <DialogFrame title="Choose a display image" index={index} onClose={close}>
          <AvatarChooser onDone={close} />
        </DialogFrame>
      );
    case "picture":
      return <PhotoViewer dialog={dialog} index={index} onClose={close} />;
    case "about":
      return <AboutDialog index={index} onClose={close} />;
    default:
      return null;
  }
}
