// The frame's menubar on the accessible menu primitives: one menu open at a time, and while one is
// open, pointing at another menu's button opens that one instead.
import { createContext, useContext, type ReactNode } from "react";
import * as Bar from "@radix-ui/react-menubar";
import * as Dropdown from "@radix-ui/react-dropdown-menu";

export type MenuEntry =
  | { kind?: "item"; label: string; onSelect: () => void; disabled?: boolean }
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

function entries(items: MenuEntry[], Item: typeof Bar.Item | typeof Dropdown.Item, Separator: typeof Bar.Separator | typeof Dropdown.Separator): ReactNode {
  return items.map((entry, index) =>
    entry.kind === "separator" ? (
      <Separator key={`sep-${index}`} className="vm-sep" />
    ) : (
      <Item key={entry.label} className="vm-menu-item" disabled={entry.disabled} onSelect={entry.onSelect}>
        {entry.label}
      </Item>
    ),
  );
}

/** A menu button with its drop-down; inside a `Menubar` the bar decides which menu is open. */
export function MenubarMenu({ label, items }: MenuSpec) {
  if (useContext(InMenubar)) {
    return (
      <Bar.Menu>
        <Bar.Trigger className="vm-menubar-button">{label}</Bar.Trigger>
        <Bar.Portal>
          <Bar.Content className="vm-root vm-menu" align="start" sideOffset={1}>
            {entries(items, Bar.Item, Bar.Separator)}
          </Bar.Content>
        </Bar.Portal>
      </Bar.Menu>
    );
  }
  return (
    <Dropdown.Root modal={false}>
      <Dropdown.Trigger className="vm-menubar-button">{label}</Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="vm-root vm-menu" align="start" sideOffset={1}>
          {entries(items, Dropdown.Item, Dropdown.Separator)}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
