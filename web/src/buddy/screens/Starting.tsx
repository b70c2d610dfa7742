// What the buddy-list window shows until it knows the computer's account: the head that both sign-in
// screens share, the logo with its sleeping coin, where they draw it. The window's HTML holds this
// screen too, so it is there before any script has run and the sign-in screen grows out of it.
import { Logo } from "../../ui/logo";

export function StartingScreen() {
  return (
    <div className="vm-signin" data-screen="starting">
      <Logo phase="asleep" />
    </div>
  );
}
