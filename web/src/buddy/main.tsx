// The buddy-list page's script: its HTML has drawn the window's first frame, and the page starts once
// that frame is on the screen.
import { afterFirstFrame } from "../app/afterFirstFrame";

afterFirstFrame(() => void import("./start").then((page) => page.startBuddyListPage()));
