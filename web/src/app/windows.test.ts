import { describe, expect, it } from "vitest";
import { settle } from "../core/testkit";
import { createFrameOps, createSelfWindow, nativeOpener, type ShellWindows } from "./windows";

/** The shell's windows as a list of labels, recording every operation in order. */
function fakeWindows(existing: string[]) {
  const labels = [...existing];
  const calls: string[] = [];
  const record = (name: string) => async (label?: string) => void calls.push(label === undefined ? name : `${name} ${label}`);
  const windows: ShellWindows = {
    labels: async () => [...labels],
    create: async (options) => {
      calls.push(`create ${JSON.stringify(options)}`);
      labels.push(options.label as string);
    },
    show: record("show"),
    unminimize: record("unminimize"),
    focus: record("focus"),
    close: async (label) => {
      calls.push(`close ${label}`);
      labels.splice(labels.indexOf(label!), 1);
    },
    minimize: record("minimize"),
    startDragging: record("drag"),
  };
  const surfaced: string[] = [];
  const surface = async (label: string) => {
    calls.push(`surface ${label}`);
    surfaced.push(label);
  };
  return { windows, calls, surface, labels };
}

const chatCreate = (label: string, focus: boolean) =>
  `create ${JSON.stringify({ label, url: "chat.html?peer=ann", title: "Ann", decorations: false, dragDropEnabled: false, focus, width: 460, height: 420, minWidth: 330, minHeight: 320, resizable: true })}`;

describe("the opener's show", () => {
  it.each([
    ["an existing conversation without focus is only surfaced", ["chat-ann"], "chat-ann", false, ["surface chat-ann"]],
    ["an existing conversation with focus is un-minimised, shown and focused", ["chat-ann"], "chat-ann", true, ["unminimize chat-ann", "show chat-ann", "focus chat-ann"]],
    ["an existing dialog without focus is left alone", ["dialog-about"], "dialog-about", false, []],
    ["an existing dialog with focus comes forward", ["dialog-about"], "dialog-about", true, ["unminimize dialog-about", "show dialog-about", "focus dialog-about"]],
    ["a new conversation without focus is surfaced once it exists", [], "chat-ann", false, [chatCreate("chat-ann", false), "surface chat-ann"]],
    ["a new conversation with focus is only created", [], "chat-ann", true, [chatCreate("chat-ann", true)]],
  ])("%s", async (_, existing, label, focus, expected) => {
    const { windows, calls, surface } = fakeWindows(existing);
    await nativeOpener(windows, surface).show(label, "chat.html?peer=ann", { focus, title: "Ann" });
    await settle();
    expect(calls).toEqual(expected);
  });

  it("opens a window of fixed size centred and not resizable", async () => {
    const { windows, calls, surface } = fakeWindows([]);
    await nativeOpener(windows, surface).show("dialog-about", "dialog.html?d=x", { focus: true, title: "About", size: { width: 300, height: 270 } });
    expect(calls).toEqual([
      `create ${JSON.stringify({ label: "dialog-about", url: "dialog.html?d=x", title: "About", decorations: false, dragDropEnabled: false, focus: true, width: 300, height: 270, resizable: false, center: true })}`,
    ]);
  });

  it("rejects when a window operation fails, and a failing surface request is lost quietly", async () => {
    const { windows, surface } = fakeWindows(["chat-ann"]);
    const failing = { ...windows, unminimize: async () => Promise.reject(new Error("gone")) };
    await expect(nativeOpener(failing, surface).show("chat-ann", "x", { focus: true, title: "" })).rejects.toThrow("gone");
    await expect(nativeOpener(windows, () => Promise.reject(new Error("no"))).show("chat-ann", "x", { focus: false, title: "" })).resolves.toBeUndefined();
  });
});

describe("the opener's look-ups", () => {
  it("closes every window whose label begins with the prefix, one after the other, and knows what exists", async () => {
    const { windows, calls, surface, labels } = fakeWindows(["buddy-list", "chat-ann", "dialog-about", "chat-bob", "call"]);
    const opener = nativeOpener(windows, surface);
    expect(await opener.has("chat-bob")).toBe(true);
    await opener.closeWhere("chat-");
    expect(calls).toEqual(["close chat-ann", "close chat-bob"]);
    expect(labels).toEqual(["buddy-list", "dialog-about", "call"]);
    expect(await opener.has("chat-bob")).toBe(false);
  });

  it("closes the other windows of the prefix when one fails to close, then reports the failure", async () => {
    const { windows, calls, surface, labels } = fakeWindows(["chat-ann", "chat-bob", "chat-cy"]);
    const failing = { ...windows, close: (label?: string) => (label === "chat-ann" ? Promise.reject(new Error("gone")) : windows.close(label)) };
    await expect(nativeOpener(failing, surface).closeWhere("chat-")).rejects.toThrow("gone");
    expect(calls).toEqual(["close chat-bob", "close chat-cy"]);
    expect(labels).toEqual(["chat-ann"]);
  });
});

describe("the page's own window", () => {
  it("acts on its own window without waiting and swallows failures", async () => {
    const { windows, calls } = fakeWindows([]);
    let shaken = 0;
    const frame = createFrameOps(windows, async () => void shaken++);
    const self = createSelfWindow({ ...windows, close: () => Promise.reject(new Error("closed already")) });
    expect(frame.drag()).toBeUndefined();
    frame.minimize();
    frame.shake();
    self.focus();
    self.close();
    await settle();
    expect(calls).toEqual(["drag", "minimize", "focus"]);
    expect(shaken).toBe(1);
  });
});
