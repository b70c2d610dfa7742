import { describe, expect, it } from "vitest";
import type { Bus } from "../app/bus";
import { createChatWindowChats } from "./page";

function chatsFor(hasFocus: boolean) {
  const calls: string[] = [];
  const bus = { post: (message: unknown) => void calls.push(`post ${JSON.stringify(message)}`) } as unknown as Bus;
  const chats = createChatWindowChats({
    peer: "Bob",
    bus,
    self: { focus: () => void calls.push("focus"), close: () => void calls.push("close") },
    surface: () => void calls.push("surface"),
    hasFocus: () => hasFocus,
    shake: () => void calls.push("shake"),
  });
  return { chats, calls };
}

describe("a conversation window's Chats", () => {
  it.each([
    [true, ["focus", "shake"]],
    [false, ["surface", "shake"]],
  ])("a BUZZ from the own peer while the window has the focus (%s) does %j", (focused, calls) => {
    const { chats, calls: seen } = chatsFor(focused);
    chats.buzz(" bob ");
    expect(seen).toEqual(calls);
  });

  it("opens the own peer only when asked to focus, and hands other peers to the buddy list", () => {
    const { chats, calls } = chatsFor(false);
    chats.open("bob", { focus: false });
    chats.open("bob");
    chats.open("cat", { focus: false });
    chats.buzz("cat");
    chats.closeAll();
    expect(calls[0]).toBe("focus");
    expect(calls.slice(1, 3).every((c) => c.startsWith("post"))).toBe(true);
    expect(calls[1]).toContain('"t":"open"');
    expect(calls[1]).toContain('"focus":false');
    expect(calls[2]).toContain('"t":"buzz"');
    expect(calls[3]).toBe("close");
  });
});
