import { describe, expect, it } from "vitest";
import type { Dialog } from "../app/dialogs";
import { makeFixture } from "../core/clientFixture";
import type { MenuAction } from "../core/native";
import { emptyConversation } from "../core/state";
import { settle } from "../core/testkit";
import { bindUnreadAndMenu } from "./unreadAndMenu";

function setup({ persistFails = false } = {}) {
  const f = makeFixture({ leader: true });
  const sent: number[] = [];
  const calls: string[] = [];
  const dialogs: Dialog[] = [];
  let menu: ((action: MenuAction) => void) | undefined;
  f.client.persistBeforeExit = async () => {
    calls.push("persist");
    if (persistFails) throw new Error("disk full");
  };
  const stop = bindUnreadAndMenu(f.client, {
    setUnread: async (count) => void sent.push(count),
    listenMenu: (callback) => ((menu = callback), () => (menu = undefined)),
    exitApp: async () => void calls.push("exit"),
    holdQuit: async () => (calls.push("hold"), true),
    cancelQuit: async () => void calls.push("cancel"),
    openDialog: (dialog) => void dialogs.push(dialog),
  });
  // Sets the unread counts of the conversations, as the client would.
  const unread = (counts: Record<string, number>) => {
    const conversations = Object.fromEntries(Object.entries(counts).map(([peer, n]) => [peer, { ...emptyConversation(peer), unread: n }]));
    (f.client as unknown as { core: { set(s: object): void } }).core.set({ conversations });
  };
  return { f, sent, calls, dialogs, menu: (action: MenuAction) => menu?.(action), stop, unread };
}

describe("the badge and the application menu", () => {
  it("sends 0 at once, then each new count once", () => {
    const { sent, unread } = setup();
    expect(sent).toEqual([0]);
    unread({ ann: 2, bob: 1 });
    unread({ ann: 3, bob: 1 });
    unread({ ann: 0, bob: 1 });
    unread({ ann: 0, bob: 1, cat: 0 });
    unread({});
    expect(sent).toEqual([0, 2, 1, 0]);
  });

  it("stops following the client when unbound", () => {
    const { sent, unread, stop } = setup();
    stop();
    unread({ ann: 1 });
    expect(sent).toEqual([0]);
  });

  it.each<[MenuAction["action"], Dialog[]]>([
    ["about", [{ kind: "about" }]],
    ["preferences", [{ kind: "prefs" }]],
  ])("%s opens its dialog", (action, dialogs) => {
    const s = setup();
    s.menu({ action } as MenuAction);
    expect(s.dialogs).toEqual(dialogs);
    expect(s.calls).toEqual([]);
  });

  it.each([false, true])("quit holds, saves and then exits, also when the save fails (%s)", async (persistFails) => {
    const s = setup({ persistFails });
    s.menu({ action: "quit" });
    await settle();
    expect(s.calls).toEqual(["hold", "persist", "exit"]);
  });
});
