// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fakeMediaQueries, stubMenuLayout } from "../app/testPage";
import { useWindowManager } from "../app/windowManager";
import { autoSignInKey } from "../core/autoSignIn";
import type { Profile } from "../core/records";
import { settle } from "../core/testkit";
import { signedIn } from "../dialog/testing";
import { MeBar, useStatusMenu } from "./MeBar";

beforeAll(stubMenuLayout);

async function meBar(profile: Partial<Profile> = {}) {
  const f = await signedIn({ handle: "ann", displayName: "Ann", ...profile });
  f.show(<MeBar />);
  const user = userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never });
  const trigger = () => screen.getByRole("button", { name: "My status (signed in as ann)" });
  const openMenu = async () => {
    await user.click(trigger());
    return screen.getByRole("menu");
  };
  const box = () => screen.getByRole<HTMLInputElement>("textbox", { name: "Status message" });
  return { ...f, user, trigger, openMenu, box };
}

/** Each entry of the open status menu as the user reads it. */
function entries(menu: HTMLElement): string[] {
  return [...menu.children].map((child) => (child.classList.contains("vm-sep") ? "—" : child.textContent!.trim()));
}

describe("the me bar", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useStatusMenu.setState({ open: false });
    useWindowManager.getState().closeAll();
    localStorage.clear();
  });
  afterEach(cleanup);

  it.each([
    // profile, the trigger's text, its title, the own coin
    [{ displayName: "Ann" }, "Ann (ann)", "Signed in as Ann (Vorn ID: ann)", "online"],
    [{ displayName: "ann" }, "ann", "Signed in as ann (Vorn ID: ann)", "online"],
    [{ displayName: "" }, "ann", "Signed in as ann (Vorn ID: ann)", "online"],
    [{ status: "phone", busy: true }, "Ann (ann)", "Signed in as Ann (Vorn ID: ann)", "busy"],
    [{ status: "phone", busy: true, invisible: true }, "Ann (ann)", "Signed in as Ann (Vorn ID: ann)", "offline"],
  ] as const)("with %j the trigger reads %j, titled %j, with the %s coin", async (profile, text, title, coin) => {
    const r = await meBar(profile);
    expect(r.trigger()).toHaveTextContent(text, { normalizeWhitespace: true });
    expect(r.trigger().textContent).toBe(text);
    expect(r.trigger()).toHaveAttribute("title", title);
    expect(r.trigger().querySelector(".vm-contact-coin")).toHaveAttribute("data-state", coin);
  });

  it("renders nothing without a profile", async () => {
    const r = await meBar();
    await act(async () => r.client.reset());
    expect(screen.queryByRole("button", { name: /My status/ })).toBeNull();
  });

  it("opens the display image chooser from the picture", async () => {
    const r = await meBar({ avatar: "preset:wizard" });
    await r.user.click(screen.getByRole("button", { name: "Change my display image" }));
    expect(useWindowManager.getState().dialogs).toEqual([{ kind: "avatar" }]);
  });

  it.each([
    // profile, the menu's entries
    [
      {},
      ["Available ✓", "Busy", "Be Right Back", "Not at My Desk", "On the Phone", "On Vacation", "Out to Lunch", "Stepped Out", "New status message…", "—", "Invisible to everyone", "—", "Sign Out"],
    ],
    [
      { status: "lunch", busy: true, prefs: { recentStatus: ["at lunch", "back at 3"] } },
      ["Available", "Busy", "Be Right Back", "Not at My Desk", "On the Phone", "On Vacation", "Out to Lunch ✓", "Stepped Out", "—", "at lunch", "back at 3", "New status message…", "—", "Invisible to everyone", "—", "Sign Out"],
    ],
    [
      { status: "busy", busy: true, invisible: true },
      ["Available", "Busy", "Be Right Back", "Not at My Desk", "On the Phone", "On Vacation", "Out to Lunch", "Stepped Out", "New status message…", "—", "Invisible to everyone ✓", "—", "Sign Out"],
    ],
  ] as const)("with %j the status menu holds %j", async (profile, want) => {
    const r = await meBar(profile as Partial<Profile>);
    const menu = await r.openMenu();
    expect(menu).toHaveClass("vm-root", "vm-menu");
    expect(entries(menu)).toEqual(want);
  });

  it("draws the statuses marked busy with the busy coin", async () => {
    const r = await meBar();
    const menu = await r.openMenu();
    const coins = within(menu).getAllByRole("menuitem").slice(0, 8).map((item) => item.querySelector(".vm-contact-coin")!.getAttribute("data-state"));
    expect(coins).toEqual(["online", "busy", "busy", "busy", "busy", "busy", "busy", "busy"]);
    expect(within(menu).getByRole("menuitemcheckbox").querySelector(".vm-contact-coin")).toHaveAttribute("data-state", "offline");
  });

  it("shows five recent texts of 80 characters in their stored order, each one setting its custom status", async () => {
    const recent = ["a", "b", "c", "d", "e"].map((letter) => letter.repeat(80));
    const r = await meBar({ prefs: { recentStatus: recent } });
    const menu = await r.openMenu();
    const shown = [...menu.querySelectorAll(".vm-status-recent")].map((span) => span.textContent);
    expect(shown).toEqual(recent);
    await r.user.click(within(menu).getByRole("menuitem", { name: recent[3] }));
    await act(settle);
    expect(r.patches()).toEqual([{ status: "custom", statusText: recent[3], busy: false, invisible: false }]);
    expect(r.box().value).toBe(recent[3]);
  });

  it("choosing Busy while invisible ends invisibility and puts the check mark on Busy", async () => {
    const r = await meBar({ invisible: true });
    await r.user.click(within(await r.openMenu()).getByRole("menuitem", { name: "Busy" }));
    await act(settle);
    expect(r.patches()).toEqual([{ status: "busy", statusText: "", busy: false, invisible: false }]);
    expect(r.trigger().querySelector(".vm-contact-coin")).not.toHaveAttribute("data-state", "offline");
    expect(entries(await r.openMenu()).slice(0, 2)).toEqual(["Available", "Busy ✓"]);
  });

  it.each([
    [false, true],
    [true, false],
  ])("the invisible item with invisible %s saves invisible %s", async (invisible, saved) => {
    const r = await meBar({ invisible });
    const item = within(await r.openMenu()).getByRole("menuitemcheckbox");
    expect(item).toHaveAttribute("aria-checked", String(invisible));
    await r.user.click(item);
    await act(settle);
    expect(r.patches()).toEqual([{ invisible: saved }]);
    expect(r.trigger().querySelector(".vm-contact-coin")).toHaveAttribute("data-state", saved ? "offline" : "online");
  });

  it("a refused status leaves the profile as it was", async () => {
    const r = await meBar({ status: "phone", busy: true });
    r.transport.on("PATCH", "/profile", () => ({ status: 500, data: { error: { message: "down" } } }));
    await r.user.click(within(await r.openMenu()).getByRole("menuitem", { name: "Available" }));
    await act(settle);
    expect(r.client.getSnapshot().profile?.status).toBe("phone");
    expect(entries(await r.openMenu())[4]).toBe("On the Phone ✓");
  });

  it("Sign Out removes the automatic sign-in and signs the messenger out", async () => {
    const r = await meBar();
    localStorage.setItem(autoSignInKey, "1");
    await r.user.click(within(await r.openMenu()).getByRole("menuitem", { name: "Sign Out" }));
    await act(settle);
    expect(localStorage.getItem(autoSignInKey)).toBeNull();
    expect(r.transport.sent("POST", "/presence").map((q) => q.body)).toContainEqual({ action: "signout" });
    expect(r.client.getSnapshot().conn).toBe("signed-out");
  });
});

describe("the status message box", () => {
  beforeEach(() => {
    fakeMediaQueries();
    useStatusMenu.setState({ open: false });
  });
  afterEach(cleanup);

  it.each([
    // profile, the shown value
    [{ status: "custom", statusText: "at lunch" }, "at lunch"],
    [{ status: "phone", statusText: "at lunch" }, ""],
    [{ status: "available", statusText: "" }, ""],
  ] as const)("with %j shows %j", async (profile, shown) => {
    const r = await meBar(profile);
    expect(r.box().value).toBe(shown);
    expect(r.box()).toHaveAttribute("placeholder", "share a status message…");
    expect(r.box()).toHaveAttribute("maxlength", "80");
  });

  it.each([
    // what the box holds at Enter, the save
    ["  at lunch  ", { status: "custom", statusText: "at lunch", busy: false, invisible: false }],
    ["", { status: "available", statusText: "", busy: false, invisible: false }],
    ["   ", { status: "available", statusText: "", busy: false, invisible: false }],
  ])("submitting %j saves %j and lets go of the focus", async (typed, saved) => {
    const r = await meBar({ status: "custom", statusText: "old" });
    await r.user.click(r.box());
    await r.user.clear(r.box());
    if (typed) await r.user.type(r.box(), typed);
    await r.user.keyboard("{Enter}");
    await act(settle);
    expect(r.patches()).toEqual([saved]);
    expect(r.box()).not.toHaveFocus();
    expect(r.box().value).toBe(saved.status === "custom" ? saved.statusText : "");
  });

  it("Escape restores the shown value, saves nothing and lets go of the focus", async () => {
    const r = await meBar({ status: "custom", statusText: "at lunch" });
    await r.user.click(r.box());
    await r.user.type(r.box(), " and more");
    expect(r.box().value).toBe("at lunch and more");
    await r.user.keyboard("{Escape}");
    await act(settle);
    expect(r.box().value).toBe("at lunch");
    expect(r.box()).not.toHaveFocus();
    expect(r.patches()).toEqual([]);
  });

  it("losing the focus drops the edit", async () => {
    const r = await meBar({ status: "available", statusText: "" });
    await r.user.click(r.box());
    await r.user.type(r.box(), "half a thought");
    fireEvent.blur(r.box());
    expect(r.box().value).toBe("");
    expect(r.patches()).toEqual([]);
  });

  it("New status message… starts an edit from the current status text", async () => {
    const r = await meBar({ status: "phone", busy: true, statusText: "on a call" });
    expect(r.box().value).toBe("");
    await r.user.click(within(await r.openMenu()).getByRole("menuitem", { name: "New status message…" }));
    await act(settle);
    expect(r.box()).toHaveFocus();
    expect(r.box().value).toBe("on a call");
    await r.user.type(r.box(), "!{Enter}");
    await act(settle);
    expect(r.patches()).toEqual([{ status: "custom", statusText: "on a call!", busy: false, invisible: false }]);
  });
});
