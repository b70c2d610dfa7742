// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Menubar } from "../app/Menubar";
import { fakeMediaQueries, stubMenuLayout } from "../app/testPage";
import { dismissToast, useToasts } from "../app/toasts";
import { useWindowManager } from "../app/windowManager";
import { autoSignInKey } from "../core/autoSignIn";
import type { Prefs } from "../core/records";
import { settle } from "../core/testkit";
import { signedIn } from "../dialog/testing";
import { useBuddyListMenubar } from "./BuddyListMenubar";
import { MeBar, useStatusMenu } from "./MeBar";

const exported = vi.hoisted(() => ({ exportChatHistory: vi.fn<() => Promise<void>>() }));
vi.mock("../app/exportHistory", () => exported);

beforeAll(stubMenuLayout);

function ListChrome({ signedIn }: { signedIn: boolean }) {
  return (
    <>
      <Menubar menus={useBuddyListMenubar(signedIn)} />
      <MeBar />
    </>
  );
}

async function menubar(signedInList = true, prefs: Prefs = {}) {
  const f = await signedIn({ handle: "ann", prefs });
  f.show(<ListChrome signedIn={signedInList} />);
  const user = userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
  const bar = () => screen.getByRole("menubar");
  /** Opens a menu and answers its entries as the user reads them. */
  const open = async (label: string) => {
    await user.click(within(bar()).getByRole("menuitem", { name: label }));
    return screen.getByRole("menu");
  };
  const choose = async (menu: string, item: string) => {
    const opened = await open(menu);
    await user.click(within(opened).getByRole("menuitem", { name: item }));
    await act(settle);
  };
  return { ...f, user, bar, open, choose };
}

function entries(menu: HTMLElement): string[] {
  return [...menu.children].map((child) => (child.classList.contains("vm-sep") ? "—" : child.textContent!));
}

const dialogs = () => useWindowManager.getState().dialogs;

describe("the buddy-list menubar", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useWindowManager.getState().closeAll();
    useStatusMenu.setState({ open: false });
    exported.exportChatHistory.mockReset();
    localStorage.clear();
  });
  afterEach(() => {
    for (const toast of useToasts.getState().items) dismissToast(toast.id);
    cleanup();
  });

  it.each([
    [true, ["Messenger", "Contacts", "Actions", "Help"]],
    [false, ["Messenger", "Help"]],
  ])("signed in %s shows the menus %j", async (signedInList, labels) => {
    const r = await menubar(signedInList);
    expect(within(r.bar()).getAllByRole("menuitem").map((b) => b.textContent)).toEqual(labels);
  });

  it.each([
    // signed in, menu, entries
    [true, "Messenger", ["My Display Image…", "Preferences…", "—", "Sign Out"]],
    [false, "Messenger", ["Preferences…", "—"]],
    [true, "Contacts", ["Add a Contact…", "Show Offline Contacts ✓", "Ignore List…"]],
    [true, "Actions", ["Change Status…", "Export Chat History"]],
    [true, "Help", ["About vorn! Messenger"]],
    [false, "Help", ["About vorn! Messenger"]],
  ])("signed in %s, the %s menu holds %j", async (signedInList, label, want) => {
    const r = await menubar(signedInList);
    const menu = await r.open(label);
    expect(menu).toHaveClass("vm-root", "vm-menu");
    expect(entries(menu)).toEqual(want);
  });

  it.each([
    ["Messenger", "My Display Image…", { kind: "avatar" }],
    ["Messenger", "Preferences…", { kind: "prefs" }],
    ["Contacts", "Add a Contact…", { kind: "add" }],
    ["Contacts", "Ignore List…", { kind: "prefs", section: "ignore" }],
    ["Help", "About vorn! Messenger", { kind: "about" }],
  ])("%s › %s opens the dialog %j", async (menu, item, dialog) => {
    const r = await menubar();
    await r.choose(menu, item);
    expect(dialogs()).toEqual([dialog]);
  });

  it.each([
    // stored showOffline, shown ticked, what a click saves
    [undefined, true, false],
    [true, true, false],
    [false, false, true],
  ])("Show Offline Contacts with showOffline %s is ticked: %s, and a click saves %s", async (stored, ticked, saved) => {
    const r = await menubar(true, stored === undefined ? {} : { showOffline: stored });
    const item = within(await r.open("Contacts")).getByRole("menuitemcheckbox");
    expect(item).toHaveAttribute("aria-checked", String(ticked));
    expect(item.textContent).toBe(`Show Offline Contacts ${ticked ? "✓" : ""}`);
    await r.user.click(item);
    await r.settle();
    expect(r.patches()).toEqual([{ prefs: { showOffline: saved } }]);
    expect(within(await r.open("Contacts")).getByRole("menuitemcheckbox")).toHaveAttribute("aria-checked", String(saved));
  });

  it("Change Status… opens the me bar's status menu with the focus in it", async () => {
    const r = await menubar();
    await r.choose("Actions", "Change Status…");
    await waitFor(() => {
      const menu = screen.getByRole("menu");
      expect(within(menu).getByRole("menuitem", { name: "Available ✓" })).toBeTruthy();
      expect(menu.contains(document.activeElement)).toBe(true);
    });
  });

  it("Export Chat History runs the export, and shows why when it fails", async () => {
    const r = await menubar();
    exported.exportChatHistory.mockResolvedValueOnce(undefined);
    await r.choose("Actions", "Export Chat History");
    expect(exported.exportChatHistory).toHaveBeenCalledOnce();
    expect(useToasts.getState().items).toEqual([]);
    exported.exportChatHistory.mockRejectedValueOnce(new Error("The disk is full."));
    await r.choose("Actions", "Export Chat History");
    expect(useToasts.getState().items).toEqual([{ id: "export", title: "Export Chat History", body: "The disk is full." }]);
  });

  it("Sign Out removes the automatic sign-in and signs the messenger out", async () => {
    const r = await menubar();
    localStorage.setItem(autoSignInKey, "1");
    await r.choose("Messenger", "Sign Out");
    expect(localStorage.getItem(autoSignInKey)).toBeNull();
    expect(r.client.getSnapshot().conn).toBe("signed-out");
  });
});
