import { describe, expect, it } from "vitest";
import type { Dialog } from "./dialogs";
import { routeDialogs } from "./routeDialogs";
import { createWindowManager } from "./windowManager";

describe("the window manager's IM windows", () => {
  it("opens one window per peer, compared by key, and stacks the focused one on top", () => {
    const store = createWindowManager();
    const { openIm } = store.getState();
    const ann = openIm("Ann.B");
    const bob = openIm("bob");
    expect([ann, bob]).toEqual(["im-1", "im-2"]);
    expect(store.getState()).toMatchObject({ focused: "im-2", topZ: 3 });
    expect(openIm(" ann.b ")).toBe("im-1");
    expect(store.getState().ims.map((w) => [w.id, w.z])).toEqual([["im-1", 4], ["im-2", 3]]);
    expect(store.getState()).toMatchObject({ focused: "im-1", topZ: 4 });
    store.getState().focus("im-1");
    expect(store.getState().topZ).toBe(4);
  });

  it("leaves an existing window exactly as it is when asked without focus", () => {
    const store = createWindowManager();
    store.getState().openIm("ann", { minimized: true });
    store.getState().openIm("bob");
    const before = store.getState();
    expect(store.getState().openIm("ann", { focus: false, minimized: false })).toBe("im-1");
    expect(store.getState()).toBe(before);
  });

  it("opens a new window without focus unfocused, and un-minimises one that is asked for with focus", () => {
    const store = createWindowManager();
    store.getState().openIm("ann", { focus: false, minimized: true });
    expect(store.getState()).toMatchObject({ focused: null, ims: [{ id: "im-1", minimized: true, z: 2 }] });
    store.getState().openIm("ann");
    expect(store.getState()).toMatchObject({ focused: "im-1", ims: [{ minimized: false, z: 3 }] });
  });

  it("records a BUZZ on the peer's window, focused, and forgets everything on closeAll", () => {
    let now = 5000;
    const store = createWindowManager(() => now);
    store.getState().openIm("bob");
    store.getState().buzz("Ann");
    now = 6000;
    store.getState().buzz("ann");
    expect(store.getState()).toMatchObject({ focused: "im-2", buzzedAt: { "im-2": 6000 } });
    store.getState().closeIm("im-2");
    expect(store.getState()).toMatchObject({ focused: null, buzzedAt: {} });
    store.getState().openDialog({ kind: "about" });
    store.getState().closeAll();
    expect(store.getState()).toMatchObject({ ims: [], dialogs: [], buzzedAt: {}, focused: null });
  });
});

describe("the window manager's dialogs", () => {
  const kinds = (dialogs: Dialog[]) => dialogs.map((d) => ("handle" in d ? `${d.kind}:${d.handle}` : d.kind));

  it.each<[string, Dialog[], string[]]>([
    ["a second prefs dialog replaces the first", [{ kind: "prefs" }, { kind: "about" }, { kind: "prefs", section: "x" }], ["about", "prefs"]],
    ["requests for two handles stay side by side", [{ kind: "request", handle: "a" }, { kind: "request", handle: "b" }], ["request:a", "request:b"]],
    ["a request for the same handle replaces the first", [{ kind: "request", handle: "a" }, { kind: "about" }, { kind: "request", handle: "a" }], ["about", "request:a"]],
    ["an add without a handle replaces an add with one", [{ kind: "add", handle: "a" }, { kind: "add" }], ["add"]],
    ["an add with a handle replaces an add without", [{ kind: "add" }, { kind: "add", handle: "a" }], ["add:a"]],
  ])("%s", (_, opened, expected) => {
    const store = createWindowManager();
    for (const dialog of opened) store.getState().openDialog(dialog);
    expect(kinds(store.getState().dialogs)).toEqual(expected);
  });

  it("closes a kind, or with a handle only that handle's dialog", () => {
    const store = createWindowManager();
    const { openDialog, closeDialog } = store.getState();
    openDialog({ kind: "request", handle: "a" });
    openDialog({ kind: "request", handle: "b" });
    openDialog({ kind: "about" });
    closeDialog("request", "a");
    expect(kinds(store.getState().dialogs)).toEqual(["request:b", "about"]);
    closeDialog("request");
    expect(kinds(store.getState().dialogs)).toEqual(["about"]);
  });
});

describe("routing dialogs out of a page", () => {
  it("takes every dialog out at once when nothing is kept", () => {
    const store = createWindowManager();
    store.getState().openDialog({ kind: "about" });
    const routed: Dialog[] = [];
    const stop = routeDialogs((d) => routed.push(d), undefined, store);
    store.getState().openDialog({ kind: "request", handle: "x" });
    expect(routed).toEqual([{ kind: "about" }, { kind: "request", handle: "x" }]);
    expect(store.getState().dialogs).toEqual([]);
    stop();
    store.getState().openDialog({ kind: "avatar" });
    expect(routed).toHaveLength(2);
  });

  it("keeps the page's own dialog in place while every other dialog leaves", () => {
    const store = createWindowManager();
    const own: Dialog = { kind: "request", handle: "x_y" };
    const routed: Dialog[] = [];
    routeDialogs((d) => routed.push(d), (d) => d.kind === "request" && d.handle === "x_y", store);
    store.getState().openDialog(own);
    store.getState().openDialog({ kind: "request", handle: "zed" });
    store.getState().openDialog({ kind: "prefs" });
    expect(store.getState().dialogs).toEqual([own]);
    expect(routed).toEqual([{ kind: "request", handle: "zed" }, { kind: "prefs" }]);
  });
});
