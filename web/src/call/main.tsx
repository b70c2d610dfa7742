import { mount } from "../ui/mount";
import { Placeholder } from "../ui/Placeholder";
import { primeAudioOnFirstGesture } from "../ui/sounds";

primeAudioOnFirstGesture(document);
mount(<Placeholder text="Call" />);
