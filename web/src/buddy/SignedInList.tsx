// The buddy list with its me bar: what the window shows once the messenger has signed in. A module of
// its own, loaded once the computer's account is known to be signed in, while the messenger's sign-in
// screen shows; a window that starts signed out never loads it until it is needed.
import { BuddyList } from "./BuddyList";
import { MeBar } from "./MeBar";

export default function SignedInList() {
  return <BuddyList meBar={<MeBar />} />;
}
