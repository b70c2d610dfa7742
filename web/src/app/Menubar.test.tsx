// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { cleanup, render, screen } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Menubar, MenubarMenu, type MenuSpec } from "./Menubar";
import { stubMenuLayout } from "./testPage";

beforeAll(stubMenuLayout);

function menus(select: (label: string) => void): MenuSpec[] {
  return [
    { label: "File", items: [{ label: "Sign Out", onSelect: () => select("Sign Out") }, { kind: "separator" }, { label: "Close", onSelect: () => select("Close"), disabled: true }] },
    { label: "Contacts", items: [{ label: "Add a Contact…", onSelect: () => select("Add") }] },
  ];
}

// The menu primitives are slow to drive in jsdom on a loaded machine; the deadline allows for that.
describe("the menubar", () => {
  afterEach(cleanup);

  it("opens one menu at a time and switches to another menu when the pointer moves onto its button", async () => {
    const user = userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
    const select = vi.fn();
    render(<Menubar menus={menus(select)} />);
    expect(screen.getByRole("navigation")).toHaveClass("vm-menubar");
    await user.click(screen.getByRole("menuitem", { name: "File" }));
    const menu = screen.getByRole("menu");
    expect(menu).toHaveClass("vm-root", "vm-menu");
    expect(screen.getByRole("menuitem", { name: "Close" })).toHaveAttribute("data-disabled");
    await user.hover(screen.getByRole("menuitem", { name: "Contacts" }));
    expect(screen.getAllByRole("menu")).toHaveLength(1);
    await user.click(screen.getByRole("menuitem", { name: "Add a Contact…" }));
    expect(select).toHaveBeenCalledWith("Add");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens nothing on hover while no menu is open", async () => {
    const user = userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
    render(<Menubar menus={menus(() => {})} />);
    await user.hover(screen.getByRole("menuitem", { name: "Contacts" }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("keeps its own open state outside a menubar", async () => {
    const user = userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
    const select = vi.fn();
    render(<MenubarMenu label="Status" items={[{ label: "Busy", onSelect: () => select("Busy") }]} />);
    await user.click(screen.getByRole("button", { name: "Status" }));
    await user.click(screen.getByRole("menuitem", { name: "Busy" }));
    expect(select).toHaveBeenCalledWith("Busy");
  });
});
