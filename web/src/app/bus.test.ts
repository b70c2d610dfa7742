import { describe, expect, it } from "vitest";
import type { NativeEvents } from "../core/native";
import type { JsonValue } from "../core/records";
import { listenChats, openBus, postChats, senderMayAsk, type BusSender, type ChatsMessage } from "./bus";

/** The shell's side of the bus: every emit reaches every window's listeners, stamped with the emitter's label. */
class FakeShell {
  private listeners = new Set<{ event: string; handler: (payload: unknown) => void }>();

  window(label: string): NativeEvents {
    return {
      listen: async (event, handler) => {
        const entry = { event, handler };
        this.listeners.add(entry);
        return () => this.listeners.delete(entry);
      },
      emit: async (event, payload) => this.deliver(event, { ...(payload as object), label }),
    };
  }

  /** Delivers a payload as the shell would, for envelopes a page could not have written itself. */
  deliver(event: string, payload: unknown): void {
    for (const entry of [...this.listeners]) if (entry.event === event) entry.handler(payload);
  }

  count(): number {
    return this.listeners.size;
  }
}

const received = () => {
  const seen: { message: JsonValue; sender: BusSender }[] = [];
  return { seen, callback: (message: JsonValue, sender: BusSender) => void seen.push({ message, sender }) };
};

describe("the cross-window bus", () => {
  it("delivers a post to the other windows with the sender's stamped label, never back to the sender", async () => {
    const shell = new FakeShell();
    const buddy = await openBus(shell.window("buddy-list"), "chats");
    const chatA = await openBus(shell.window("chat-ann"), "chats");
    const chatB = await openBus(shell.window("chat-ann"), "chats");
    const [atBuddy, atA, atB] = [received(), received(), received()];
    buddy.listen(atBuddy.callback);
    chatA.listen(atA.callback);
    chatB.listen(atB.callback);

    chatA.post({ t: "open", peer: "bob", focus: true });
    await Promise.resolve();

    expect(atBuddy.seen).toEqual([{ message: { t: "open", peer: "bob", focus: true }, sender: { label: "chat-ann" } }]);
    expect(atA.seen).toEqual([]);
    // Two pages of the same kind have their own ids and do hear each other.
    expect(atB.seen).toHaveLength(1);
  });

  it("completes only after its listener is registered, and an unsubscribed callback hears nothing", async () => {
    const shell = new FakeShell();
    const bus = await openBus(shell.window("dialog-about"), "chats");
    expect(shell.count()).toBe(1);
    const other = await openBus(shell.window("buddy-list"), "chats");
    const heard = received();
    const stop = bus.listen(heard.callback);
    stop();
    other.post({ t: "buzz", peer: "ann" });
    await Promise.resolve();
    expect(heard.seen).toEqual([]);
  });

  it("ignores payloads that are no envelope, and a bus of another name", async () => {
    const shell = new FakeShell();
    const bus = await openBus(shell.window("buddy-list"), "chats");
    const heard = received();
    bus.listen(heard.callback);
    shell.deliver("vorn://chats", "hello");
    shell.deliver("vorn://chats", { message: 1 });
    shell.deliver("vorn://other", { from: "x", message: 1 });
    shell.deliver("vorn://chats", { from: "x", message: 2 });
    expect(heard.seen).toEqual([{ message: 2, sender: { label: null } }]);
  });
});

describe("who may ask the buddy list for a call", () => {
  const call: ChatsMessage = { t: "call", peer: "Ann.B", video: true };
  const decline: ChatsMessage = { t: "call-decline", callId: "c1" };
  it.each<[string | null, ChatsMessage, boolean]>([
    ["chat-ann_2e_b", call, true],
    ["chat-bob", call, false],
    ["dialog-request-x", call, true],
    ["call", call, false],
    ["buddy-list", call, false],
    ["chats-ann_2e_b", call, false],
    [null, call, false],
    ["chat-bob", decline, true],
    ["dialog-about", decline, true],
    ["call", decline, false],
    [null, decline, false],
    ["call", { t: "open", peer: "ann", focus: true }, true],
    ["chat-bob", { t: "buzz", peer: "ann" }, true],
    // What a window read counts only from the peer's own conversation window.
    ["chat-ann_2e_b", { t: "read", peer: " Ann.B", seq: 4, live: true }, true],
    ["chat-bob", { t: "read", peer: "ann", seq: 4, live: true }, false],
    ["dialog-about", { t: "read", peer: "ann", seq: 4, live: false }, false],
    ["buddy-list", { t: "read", peer: "ann", seq: 4, live: false }, false],
    [null, { t: "read", peer: "ann", seq: 4, live: false }, false],
    // Only the buddy list asks the windows to save before the application ends; a window answers for its own peer.
    ["buddy-list", { t: "save", id: "s1" }, true],
    ["chat-ann", { t: "save", id: "s1" }, false],
    [null, { t: "save", id: "s1" }, false],
    ["chat-ann", { t: "saved", id: "s1", peer: "Ann", ids: [], saved: true }, true],
    ["chat-bob", { t: "saved", id: "s1", peer: "ann", ids: ["x"], saved: false }, false],
    ["chat-bob", { t: "closed", peer: "ann", sends: [] }, false],
    // Only the buddy list tells the windows of the rings and the call it learnt of.
    ["buddy-list", { t: "ring", callId: "c1", peer: "ann", video: false }, true],
    ["chat-ann", { t: "ring", callId: "c1", peer: "ann", video: false }, false],
    ["buddy-list", { t: "ring-over", callId: "c1" }, true],
    ["call", { t: "ring-over", callId: "c1" }, false],
    ["buddy-list", { t: "in-call", on: true }, true],
    ["chat-ann", { t: "in-call", on: false }, false],
    [null, { t: "in-call", on: false }, false],
  ])("%s sending %j: %s", (label, message, allowed) => {
    expect(senderMayAsk(label, message)).toBe(allowed);
  });

  it("drops a forged call from another window and malformed messages, and passes the rest on", async () => {
    const shell = new FakeShell();
    const buddy = await openBus(shell.window("buddy-list"), "chats");
    const handled: [ChatsMessage, string | null][] = [];
    listenChats(buddy, (message, sender) => handled.push([message, sender.label]));

    const mallory = await openBus(shell.window("chat-mallory"), "chats");
    postChats(mallory, { t: "call", peer: "ann", video: true });
    // A page cannot stamp a label of its own choosing: the shell's stamp replaces it.
    mallory.post({ t: "call", peer: "ann", video: false, label: "chat-ann" } as unknown as JsonValue);
    await shell.window("chat-mallory").emit("vorn://chats", { from: "forged", message: { t: "call", peer: "ann", video: true }, label: "chat-ann" });
    mallory.post({ t: "call", peer: 7 } as unknown as JsonValue);
    postChats(mallory, { t: "call", peer: "mallory", video: false, callId: "c9" });
    const ann = await openBus(shell.window("chat-ann"), "chats");
    postChats(ann, { t: "call", peer: "ann", video: true });
    await Promise.resolve();

    expect(handled).toEqual([
      [{ t: "call", peer: "mallory", video: false, callId: "c9" }, "chat-mallory"],
      [{ t: "call", peer: "ann", video: true }, "chat-ann"],
    ]);
  });
});
