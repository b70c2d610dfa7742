// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dismissToast, useToasts } from "../app/toasts";
import { fakeMediaQueries } from "../app/testPage";
import type { Prefs } from "../core/records";
import { PreferencesDialog } from "./Preferences";
import { notSignedIn, signedIn } from "./testing";

// The Play buttons are heard through the page's own sounds; what they ask for is written down here.
const heard = vi.hoisted(() => [] as string[]);
vi.mock("../ui/sounds", async (original) => ({
  ...(await original<typeof import("../ui/sounds")>()),
  unlockAudio: () => {
    heard.push("unlock");
    return true;
  },
  playSound: (sound: string) => {
    heard.push(sound);
    return true;
  },
}));

const noop = () => {};

async function prefs(section: string, stored: Prefs = {}) {
  const f = await signedIn({ prefs: stored });
  f.show(<PreferencesDialog index={0} onClose={noop} initial={section} />);
  return f;
}

const box = (name: string) => screen.getByRole<HTMLInputElement>("checkbox", { name });

describe("the Preferences panes", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  it.each([
    // section, box, stored prefs, shown, the change its click saves
    ["alerts", "New message (ding)", {}, false, { sounds: { message: true, door: false, buzz: false } }],
    ["alerts", "Contacts signing in and out (door)", { sounds: { message: true, door: true, buzz: false } }, true, { sounds: { message: true, door: false, buzz: false } }],
    ["alerts", "BUZZ!!!", { sounds: { message: false, door: true, buzz: false } }, false, { sounds: { message: false, door: true, buzz: true } }],
    ["alerts", "Shake the window (and vibrate on phones)", {}, true, { buzzShake: false }],
    ["alerts", "Shake the window (and vibrate on phones)", { buzzShake: false }, false, { buzzShake: true }],
    ["calls", "Play a ring", {}, true, { callRing: false }],
    ["calls", "Show a notification when vorn is in the background", {}, true, { callNotify: false }],
    ["calls", "Block incoming voice and webcam calls", {}, false, { blockCalls: true }],
    ["messages", "Show timestamps", {}, false, { timestamps: true }],
    ["messages", "Show offline contacts on my list", {}, true, { showOffline: false }],
    ["messages", "Show offline contacts on my list", { showOffline: false }, false, { showOffline: true }],
  ] as const)("%s: %s with %j shows %s and a click saves %j", async (section, name, stored, shown, saved) => {
    const f = await prefs(section, stored);
    expect(box(name).checked).toBe(shown);
    fireEvent.click(box(name));
    expect(box(name).checked).toBe(!shown);
    await f.settle();
    expect(f.patches()).toEqual([{ prefs: saved }]);
  });

  it("each Play button unlocks the audio and plays the messenger's own sound for its row", async () => {
    await prefs("alerts");
    heard.length = 0;
    for (const button of screen.getAllByRole("button", { name: "▶ Play" })) fireEvent.click(button);
    expect(heard).toEqual(["unlock", "ding", "unlock", "door-open", "unlock", "buzz"]);
  });

  it.each([
    [{ blockCalls: true }, true, { ring: true, notify: true }],
    [{ blockCalls: true, callRing: false, callNotify: true }, true, { ring: false, notify: true }],
    [{ blockCalls: false, callRing: false }, false, { ring: false, notify: true }],
  ])("with %j the ring and notification boxes are disabled: %s, and keep their values", async (stored, disabled, values) => {
    await prefs("calls", stored);
    expect(box("Play a ring")).toHaveProperty("disabled", disabled);
    expect(box("Show a notification when vorn is in the background")).toHaveProperty("disabled", disabled);
    expect(box("Play a ring").checked).toBe(values.ring);
    expect(box("Show a notification when vorn is in the background").checked).toBe(values.notify);
  });

  it("a refused save puts the box back to the stored value", async () => {
    const f = await prefs("messages", { timestamps: true });
    f.transport.on("PATCH", "/profile", () => ({ status: 400, data: { error: { message: "No" } } }));
    fireEvent.click(box("Show timestamps"));
    expect(box("Show timestamps").checked).toBe(false);
    await f.settle();
    expect(box("Show timestamps").checked).toBe(true);
  });

  it("the size selector saves the whole style with the size replaced, and the sample follows", async () => {
    const style = { font: "georgia", size: 10, color: "navy", bold: true, italic: false, underline: true } as const;
    const f = await prefs("messages", { style });
    fireEvent.change(screen.getByRole("combobox", { name: "Size" }), { target: { value: "14" } });
    expect(screen.getByTestId("style-sample").querySelector(".vm-msg")).toHaveStyle({ fontSize: "14pt", fontWeight: "bold" });
    await f.settle();
    expect(f.patches()).toEqual([{ prefs: { style: { ...style, size: 14 } } }]);
  });

  it("the general pane writes the per-computer flag with the sign-out time and saves autoSignIn and invisible", async () => {
    localStorage.clear();
    const f = await prefs("general", {});
    fireEvent.click(box("Sign in automatically when vorn opens on this device"));
    fireEvent.click(box("Appear invisible to everyone"));
    await act(() => f.clock.advance(0));
    expect(localStorage.getItem("vorn:messenger:auto")).toBe("1");
    expect(f.patches()).toEqual([{ autoSignIn: true }, { invisible: true }]);
    fireEvent.click(box("Sign in automatically when vorn opens on this device"));
    expect(localStorage.getItem("vorn:messenger:auto")).toBeNull();
  });

  it.each([
    // flag stored, the profile's signedOutAt, the box once the profile is there, the flag afterwards
    ["1:1234", 1234, true, "1:1234"],
    ["1", null, true, "1"],
    ["1:1234", 5678, false, null],
    ["1", 5678, false, null],
  ] as const)("the general pane opened before the profile arrives, with the flag %j and signedOutAt %j, shows %s and leaves %j", async (flag, signedOutAt, ticked, left) => {
    localStorage.clear();
    localStorage.setItem("vorn:messenger:auto", flag);
    const f = notSignedIn({ signedOutAt });
    f.show(<PreferencesDialog index={0} onClose={noop} initial="general" />);
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(localStorage.getItem("vorn:messenger:auto")).toBe(flag);
    f.client.connect();
    await act(() => f.client.signIn());
    expect(box("Sign in automatically when vorn opens on this device").checked).toBe(ticked);
    expect(localStorage.getItem("vorn:messenger:auto")).toBe(left);
  });

  it("opens on the asked section, keeps every tab, and leaves Calls out without calls", async () => {
    await prefs("ignore");
    expect(screen.getByRole("tabpanel", { name: "Ignore List" })).toBeInTheDocument();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["General", "My Account", "Alerts & Sounds", "Calls", "Messages", "Ignore List", "Privacy"]);
    cleanup();
    const f = await signedIn({}, {});
    f.show(<PreferencesDialog index={0} onClose={noop} initial="calls" />);
    expect(screen.queryByRole("tab", { name: "Calls" })).toBeNull();
    expect(screen.queryByRole("checkbox", { name: "Play a ring" })).toBeNull();
  });

  it("the display name is saved as typed, and Save waits for a real change", async () => {
    const f = await prefs("account");
    const input = screen.getByRole("textbox", { name: "Display name" });
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(input, { target: { value: " ME " } });
    expect(save).toBeDisabled();
    fireEvent.change(input, { target: { value: " Me! " } });
    fireEvent.click(save);
    await act(() => f.clock.advance(0));
    expect(f.patches()).toEqual([{ displayName: " Me! " }]);
  });

  it("Export chat history runs the native export and shows the saved file, without leaving the page", async () => {
    await prefs("account");
    const invoke = vi.fn(async () => ({ name: "vorn-messenger-me.json", path: "/home/me/Downloads/vorn-messenger-me.json" }));
    (globalThis as { __vorn?: unknown }).__vorn = { label: "dialog-prefs", invoke, listen: () => () => {}, emit: async () => {} };
    try {
      const link = screen.getByRole("link", { name: "Export chat history" });
      const click = new MouseEvent("click", { bubbles: true, cancelable: true });
      link.dispatchEvent(click);
      expect(click.defaultPrevented).toBe(true);
      await waitFor(() => expect(useToasts.getState().items.map((t) => t.body)).toEqual(["/home/me/Downloads/vorn-messenger-me.json"]));
      expect(invoke).toHaveBeenCalledWith("export_history", {});
    } finally {
      delete (globalThis as { __vorn?: unknown }).__vorn;
      for (const toast of useToasts.getState().items) dismissToast(toast.id);
    }
  });

  it("the ignore list loads, ignores the trimmed text, and shows a refusal", async () => {
    const f = await signedIn();
    let ignored: string[] = [];
    f.transport.on("GET", "/ignore", () => ({ status: 200, data: { ignored } }));
    f.transport.on("POST", "/ignore", (r) => {
      const { handle } = r.body as { handle: string };
      if (handle === "bad") return { status: 400, data: { error: { message: "That Vorn ID doesn't exist" } } };
      ignored = [...ignored, handle];
      return { status: 200, data: {} };
    });
    f.show(<PreferencesDialog index={0} onClose={noop} initial="ignore" />);
    expect(await screen.findByText("Nobody. Good vibes only.")).toBeInTheDocument();
    const input = screen.getByRole("textbox", { name: "Vorn ID to ignore" });
    expect(screen.getByRole("button", { name: "Ignore" })).toBeDisabled();
    fireEvent.change(input, { target: { value: "  spam  " } });
    fireEvent.click(screen.getByRole("button", { name: "Ignore" }));
    const list = screen.getByLabelText("Ignored people");
    expect(await within(list).findByText("spam")).toBeInTheDocument();
    expect(input).toHaveValue("");
    fireEvent.change(input, { target: { value: "bad" } });
    fireEvent.click(screen.getByRole("button", { name: "Ignore" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("That Vorn ID doesn't exist");
  });

  it("privacy choices save allowRequests", async () => {
    const f = await prefs("privacy");
    expect(screen.getByRole("radio", { name: "Anyone with my Vorn ID can ask to add me" })).toBeChecked();
    fireEvent.click(screen.getByRole("radio", { name: "Nobody (requests are dropped quietly)" }));
    await act(() => f.clock.advance(0));
    expect(f.patches()).toEqual([{ allowRequests: false }]);
    expect(screen.getByRole("radio", { name: "Nobody (requests are dropped quietly)" })).toBeChecked();
  });
});
