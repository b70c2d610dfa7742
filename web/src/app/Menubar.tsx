// The frame's menubar on the accessible menu primitives: one menu open at a time, and while one is
// open, pointing at another menu's button opens that one instead.
import { createContext, useContext } from "react";
import * as Bar from "@radix-ui/react-menubar";
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { useKeepInWindow } from "./keepInWindow";

export type MenuEntry =
  | { kind?: "item"; label: string; onSelect: () => void; disabled?: boolean }
  | { kind: "check"; label: string; checked: boolean; onSelect: () => void; disabled?: boolean }
  | { kind: "separator" };

export interface MenuSpec {
  label: string;
  items: MenuEntry[];
}

const InMenubar = createContext(false);

export function Menubar({ menus, label = "Menu" }: { menus: MenuSpec[]; label?: string }) {
  return (
    <nav className="vm-menubar" aria-label={label}>
      <InMenubar.Provider value={true}>
        <Bar.Root className="vm-menubar-bar" loop>
          {menus.map((menu) => (
            <MenubarMenu key={menu.label} label={menu.label} items={menu.items} />
          ))}
        </Bar.Root>
      </InMenubar.Provider>
    </nav>
  );
}

/** The parts of one menu: the bar's, which open one at a time, or a lone drop-down's. */
const barParts = {
  Root: Bar.Menu,
  Trigger: Bar.Trigger,
  Portal: Bar.Portal,
  Content: Bar.Content,
  Item: Bar.Item,
  CheckboxItem: Bar.CheckboxItem,
  Separator: Bar.Separator,
};

const loneParts: typeof barParts = {
  Root: ((props: Dropdown.DropdownMenuProps) => <Dropdown.Root modal={false} {...props} />) as typeof Bar.Menu,
  Trigger: Dropdown.Trigger,
  Portal: Dropdown.Portal,
  Content: Dropdown.Content,
  Item: Dropdown.Item,
  CheckboxItem: Dropdown.CheckboxItem,
  Separator: Dropdown.Separator,
};

/** A menu button with its drop-down; inside a `Menubar` the bar decides which menu is open. */
export function MenubarMenu({ label, items }: MenuSpec) {
  const { Root, Trigger, Portal, Content, Item, CheckboxItem, Separator } = useContext(InMenubar) ? barParts : loneParts;
  const keepInWindow = useKeepInWindow();
  return (
    <Root>
      <Trigger className="vm-menubar-button">{label}</Trigger>
      <Portal>
        <Content ref={keepInWindow} className="vm-root vm-menu" align="start" sideOffset={1}>
          {items.map((entry, index) =>
            entry.kind === "separator" ? (
              <Separator key={`sep-${index}`} className="vm-sep" />
            ) : entry.kind === "check" ? (
              <CheckboxItem key={entry.label} className="vm-menu-item" checked={entry.checked} disabled={entry.disabled} onSelect={entry.onSelect}>
                {entry.label}
              </CheckboxItem>
            ) : (
              <Item key={entry.label} className="vm-menu-item" disabled={entry.disabled} onSelect={entry.onSelect}>
                {entry.label}
              </Item>
            ),
          )}
        </Content>
      </Portal>
    </Root>
  );
}
