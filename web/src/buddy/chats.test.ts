import { describe, expect, it } from "vitest";
import type { Bus, BusSender } from "../app/bus";
import type { Dialog } from "../app/dialogs";
import type { Opener, ShowOptions } from "../app/windows";
import type { JsonValue } from "../core/records";
import { chatLabel } from "../app/labels";
import { createChatsManager, dialogSize, dialogTitle, takingQueuesFirst } from "./chats";

/** An opener over a set of open labels that writes down every request. */
function fakeOpener(open: string[] = []) {
  const labels = new Set(open);
  const calls: string[] = [];
  const shown: { label: string; address: string; options: ShowOptions }[] = [];
  const opener: Opener = {
    show: async (label, address, options) => {
      shown.push({ label, address, options });
      calls.push(`show ${label}`);
      labels.add(label);
    },
    closeWhere: async (prefix) => {
      calls.push(`closeWhere ${prefix}`);
      for (const label of [...labels]) if (label.startsWith(prefix)) labels.delete(label);
    },
    has: async (label) => labels.has(label),
  };
  return { opener, calls, shown, labels };
}

function fakeBus() {
  const callbacks: ((message: JsonValue, sender: BusSender) => void)[] = [];
  const bus: Bus = { post: () => {}, listen: (callback) => (callbacks.push(callback), () => {}) };
  return { bus, deliver: (message: unknown, label: string | null) => callbacks.forEach((c) => c(message as JsonValue, { label })) };
}

function manager(search = "", open: string[] = [], focused = true) {
  const o = fakeOpener(open);
  const b = fakeBus();
  const opened: string[] = [];
  const chats = createChatsManager({
    opener: o.opener,
    bus: b.bus,
    title: (peer) => `${peer.trim()} - Instant Message`,
    search,
    onOpen: (peer) => opened.push(peer),
    screen: { width: 1440, height: 900 },
    hasFocus: () => focused,
  });
  return { chats, ...o, ...b, opened };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the chats manager", () => {
  it.each<[string, (c: ReturnType<typeof manager>["chats"]) => void, string, string, boolean]>([
    ["open", (c) => c.open("Anna.B"), "chat-anna_2e_b", "chat.html?peer=Anna.B", true],
    ["open with blanks, unfocused", (c) => c.open("  anna.b ", { focus: false, minimized: true }), "chat-anna_2e_b", "chat.html?peer=++anna.b+", false],
    ["buzz", (c) => c.buzz("bob"), "chat-bob", "chat.html?peer=bob&buzz=1", true],
    ["ringing", (c) => c.openRinging("bob", { callId: "c-1", video: true }), "chat-bob", "chat.html?peer=bob&ring=c-1&ringVideo=1", false],
    ["ringing, voice", (c) => c.openRinging("bob", { callId: "c 2", video: false }), "chat-bob", "chat.html?peer=bob&ring=c+2&ringVideo=0", false],
    ["a peer with odd characters", (c) => c.open("a&b=c"), "chat-a_26_b_3d_c", "chat.html?peer=a%26b%3Dc", true],
  ])("%s", async (_name, act, label, address, focus) => {
    const m = manager();
    act(m.chats);
    await settle();
    expect(m.shown).toHaveLength(1);
    expect(m.shown[0]).toMatchObject({ label, address, options: { focus } });
    expect(m.shown[0]!.options.size).toBeUndefined();
    expect(m.opened).toHaveLength(1);
  });

  it.each<[string, boolean, string[], boolean]>([
    ["the buddy list has the focus", true, [], true],
    ["another program has the focus", false, [], false],
    ["another program has the focus, the window is open", false, ["chat-bob"], false],
  ])("a BUZZ while %s", async (_name, focused, open, focus) => {
    const m = manager("", open, focused);
    m.deliver({ t: "buzz", peer: "bob" }, "chat-ann");
    await settle();
    expect(m.shown).toMatchObject([{ label: "chat-bob", address: "chat.html?peer=bob&buzz=1", options: { focus } }]);
  });

  it("passes its own theme on to every window it opens, and none when it has none", async () => {
    const themed = manager("?theme=dark");
    themed.chats.buzz("bob");
    themed.chats.dialog({ kind: "add", handle: "x y" });
    await settle();
    expect(themed.shown.map((s) => s.address)).toEqual([
      "chat.html?peer=bob&theme=dark&buzz=1",
      `dialog.html?d=${encodeURIComponent('{"kind":"add","handle":"x y"}').replace(/%20/g, "+")}&theme=dark`,
    ]);
    const plain = manager("");
    plain.chats.dialog({ kind: "about" });
    await settle();
    expect(plain.shown[0]!.address).toBe(`dialog.html?d=${encodeURIComponent('{"kind":"about"}')}`);
  });

  it.each<[Dialog, string, string, number, number]>([
    [{ kind: "about" }, "dialog-about", "About vorn! Messenger", 300, 270],
    [{ kind: "prefs", section: "privacy" }, "dialog-prefs", "Messenger Preferences", 500, 400],
    [{ kind: "add" }, "dialog-add", "Add to Messenger List", 340, 330],
    [{ kind: "add", handle: "Ann.B" }, "dialog-add-ann_2e_b", "Add to Messenger List", 340, 330],
    [{ kind: "avatar" }, "dialog-avatar", "Choose a display image", 460, 520],
    [{ kind: "request", handle: "x_y" }, "dialog-request-x_5f_y", "Contact request", 360, 360],
    [{ kind: "denied", handle: "dan", message: "no" }, "dialog-denied-dan", "Contact request", 320, 190],
    [{ kind: "picture", src: "/p", from: "Bob", width: 1000, height: 500 }, "dialog-picture", "Picture from Bob - Photo Viewer", 1026, 610],
  ])("dialog %j", async (dialog, label, title, width, height) => {
    const m = manager();
    m.chats.dialog(dialog);
    await settle();
    expect(m.shown[0]).toMatchObject({ label, options: { focus: true, title, size: { width, height } } });
    expect(dialogTitle(dialog)).toBe(title);
  });

  it.each<[number, number, number, number, number, number]>([
    [1440, 900, 4000, 3000, 779, 675],
    [1440, 900, 1000, 500, 1026, 610],
    [1440, 900, 50, 40, 300, 230],
    [1440, 900, 160, 120, 300, 230],
    [800, 600, 3000, 100, 642, 230],
  ])("fits a picture on a %ix%i area: %ix%i", (W, H, w, h, width, height) => {
    expect(dialogSize({ kind: "picture", src: "/p", from: "x", width: w, height: h }, { width: W, height: H })).toEqual({ width, height });
  });

  it("opens a second picture in the open photo viewer, and brings any other open dialog forward as it is", async () => {
    const m = manager("", ["dialog-picture", "dialog-prefs"]);
    m.chats.dialog({ kind: "picture", src: "/b", from: "Bob", width: 10, height: 10 });
    m.chats.dialog({ kind: "prefs", section: "ignore" });
    await settle();
    await settle();
    expect(m.calls.filter((call) => call.includes("picture"))).toEqual(["closeWhere dialog-picture", "show dialog-picture"]);
    expect(m.calls.filter((call) => call.includes("prefs"))).toEqual(["show dialog-prefs"]);
  });

  it("closes every conversation window, then every dialog window", async () => {
    const m = manager("", ["buddy-list", "chat-bob", "dialog-about", "chat-ann", "call"]);
    m.chats.closeAll();
    await settle();
    expect(m.calls).toEqual(["closeWhere chat-", "closeWhere dialog-"]);
    expect([...m.labels]).toEqual(["buddy-list", "call"]);
  });

  it("closes the dialog windows also when a conversation window fails to close", async () => {
    const m = manager("", ["chat-bob", "dialog-about"]);
    const closeWhere = m.opener.closeWhere;
    m.opener.closeWhere = (prefix) => (prefix === "chat-" ? Promise.reject(new Error("gone")) : closeWhere(prefix));
    m.chats.closeAll();
    await settle();
    expect([...m.labels]).toEqual(["chat-bob"]);
  });

  it("answers the other windows' requests, and leaves calls to the call manager", async () => {
    const m = manager();
    m.deliver({ t: "open", peer: "ann", focus: false }, "dialog-about");
    m.deliver({ t: "buzz", peer: "bob" }, "chat-ann");
    m.deliver({ t: "dialog", dialog: { kind: "request", handle: "dan" } }, "chat-ann");
    m.deliver({ t: "call", peer: "bob", video: false }, "chat-bob");
    m.deliver({ t: "call-decline", callId: "c" }, "chat-bob");
    m.deliver({ t: "dialog", dialog: { kind: "nonsense" } }, "chat-ann");
    await settle();
    expect(m.shown.map((s) => [s.label, s.address, s.options.focus])).toEqual([
      ["chat-ann", "chat.html?peer=ann", false],
      ["chat-bob", "chat.html?peer=bob&buzz=1", true],
      ["dialog-request-dan", `dialog.html?d=${encodeURIComponent('{"kind":"request","handle":"dan"}')}`, true],
    ]);
  });
});

describe("queues left on disk", () => {
  it("are taken over before a conversation window is created, not when one is surfaced or for another window", async () => {
    const { opener, calls } = fakeOpener([chatLabel("bob")]);
    const taking = takingQueuesFirst(opener, async () => void calls.push("take"));
    const options = { focus: false, title: "t" };
    await taking.show(chatLabel("ann"), "a", options);
    await taking.show(chatLabel("ann"), "a", options);
    await taking.show(chatLabel("bob"), "b", options);
    await taking.show("dialog-about", "d", options);
    expect(calls).toEqual(["take", `show ${chatLabel("ann")}`, `show ${chatLabel("ann")}`, `show ${chatLabel("bob")}`, "show dialog-about"]);
  });

  it("a failed take-over still opens the window", async () => {
    const { opener, calls } = fakeOpener();
    await takingQueuesFirst(opener, () => Promise.reject(new Error("locked"))).show(chatLabel("ann"), "a", { focus: true, title: "t" });
    expect(calls).toEqual([`show ${chatLabel("ann")}`]);
  });
});
