import { mount } from "../ui/mount";
import { Placeholder } from "../ui/Placeholder";
import { interceptLinks } from "../ui/links";

interceptLinks(document, () => undefined);
mount(<Placeholder text="Conversation" />);
