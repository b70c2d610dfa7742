import { mount } from "../ui/mount";
import { Placeholder } from "../ui/Placeholder";
import { interceptLinks } from "../ui/links";
import { primeAudioOnFirstGesture } from "../ui/sounds";

interceptLinks(document, () => undefined);
primeAudioOnFirstGesture(document);
mount(<Placeholder text="Welcome to vorn! Messenger." />);
