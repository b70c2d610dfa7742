// The buddy-list window's first frame, written into index.html when the pages are built: the frame
// with its wordmark around the starting screen. Never part of a page's script.
import { renderToStaticMarkup } from "react-dom/server";
import { FirstFrame } from "../app/firstFrame";
import { StartingScreen } from "./screens/Starting";

// The menus the window's menubar has before anyone is signed in (see BuddyListMenubar).
const signedOutMenus = ["Messenger", "Help"];

export function BuddyListFirstFrame() {
  return (
    <FirstFrame wordmark closable menus={signedOutMenus}>
      <StartingScreen />
    </FirstFrame>
  );
}

/** The markup that goes inside the page's root element. */
export function firstFrameMarkup(): string {
  return renderToStaticMarkup(<BuddyListFirstFrame />);
}
