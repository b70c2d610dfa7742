import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bus, BusSender } from "../app/bus";
import { createLeaving } from "../chat/leaving";
import { buddyListCache, windowCache } from "../core/adapters";
import { makeFixture } from "../core/clientFixture";
import type { NativeCommands } from "../core/native";
import type { JsonValue } from "../core/records";
import { pictureNotKept } from "../core/persistence";
import { ok, status } from "../core/testkit";
import { listenLeftBehind, sessionEnded, sessionStarted, useSessionEnd } from "./sessionEnd";

/** A bus on which every post reaches the listeners as if sent by the window with the given label. */
function busFrom(label: string | null) {
  const listeners = new Set<(message: JsonValue, sender: BusSender) => void>();
  const bus: Bus = {
    post: (message) => listeners.forEach((listener) => listener(message, { label })),
    listen: (listener) => (listeners.add(listener), () => void listeners.delete(listener)),
  };
  return bus;
}

const line = (id: string, text: string, at: number) => ({ id, kind: "text", text, at });

afterEach(() => sessionStarted());

describe("the buddy list hearing its windows go", () => {
  it.each<[string, string | null, JsonValue, number, string[]]>([
    ["a closed window of bob's", "chat-bob", { t: "closed", peer: "bob" }, 1, []],
    ["bob's window handing over bob's lines", "chat-bob", { t: "unsent", peer: "bob", lines: [line("b", "later", 9), line("a", "sooner", 2)] }, 0, ["bob:sooner", "bob:later"]],
    ["another window speaking for bob", "chat-cat", { t: "unsent", peer: "bob", lines: [line("a", "forged", 2)] }, 0, []],
    ["a dialog telling of a closed window", "dialog-about", { t: "closed", peer: "bob" }, 0, []],
    ["a message without a sender", null, { t: "closed", peer: "bob" }, 0, []],
    ["a malformed hand-over", "chat-bob", { t: "unsent", peer: "bob", lines: [{ id: 1 }] }, 0, []],
  ])("%s", (_name, label, message, takeOvers, lines) => {
    const bus = busFrom(label);
    const takeOver = vi.fn(async () => {});
    listenLeftBehind(bus, takeOver);
    bus.post(message);
    expect(takeOver).toHaveBeenCalledTimes(takeOvers);
    expect(useSessionEnd.getState().lines.map((l) => `${l.peer}:${l.text}`)).toEqual(lines);
  });

  it("lines handed over before or after the session's end show once each with the buddy list's own; a sign-in lets them go", () => {
    const bus = busFrom("chat-bob");
    listenLeftBehind(bus, async () => {});
    bus.post({ t: "unsent", peer: "bob", lines: [line("a", "from the window", 1)] });
    sessionEnded("https://vorn.example", [{ id: "a", peer: "bob", kind: "text", text: "from the window", at: 1 }, { id: "c", peer: "cat", kind: "text", text: "taken over", at: 3 }]);
    bus.post({ t: "unsent", peer: "bob", lines: [line("b", "late", 2)] });
    expect(useSessionEnd.getState()).toEqual({
      endedAt: "https://vorn.example",
      lines: [
        { id: "a", peer: "bob", kind: "text", text: "from the window", at: 1 },
        { id: "b", peer: "bob", kind: "text", text: "late", at: 2 },
        { id: "c", peer: "cat", kind: "text", text: "taken over", at: 3 },
      ],
    });
    sessionStarted();
    expect(useSessionEnd.getState()).toEqual({ endedAt: null, lines: [] });
  });
});

/** The shell's store of the document and the windows' queue files. */
function shellStore() {
  let documentText: string | null = null;
  const files = new Map<string, string>();
  const done = { status: "ok", data: null };
  const commands = {
    cacheRead: async () => documentText,
    cacheWrite: async (json: string) => ((documentText = json), done),
    cacheClear: async () => void (documentText = null),
    outboxRead: async (peer: string) => files.get(peer) ?? null,
    outboxWrite: async (peer: string, json: string) => (json === "[]" ? files.delete(peer) : files.set(peer, json), done),
    outboxTake: async () => {
      const texts = [...files.values()];
      files.clear();
      return texts;
    },
  } as unknown as NativeCommands;
  return { commands, files };
}

/**
 * The buddy list and a conversation window of ann's over one store; the window closes as the user closes
 * it, and is reopened on what the service holds.
 */
async function buddyAndWindow() {
  const store = shellStore();
  const buddy = makeFixture({ leader: true, cache: buddyListCache(store.commands), ids: "buddy" });
  buddy.client.connect();
  await buddy.client.start();
  const window = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "win" });
  window.client.connect();
  await window.client.start();
  const bus = busFrom("chat-ann");
  listenLeftBehind(bus, () => buddy.client.takeOverQueues());
  const closeWindow = async () => {
    await createLeaving({ peer: "ann", bus, persist: () => window.client.persist(), unsent: () => [], close: () => window.client.dispose() }).closedByUser();
    await buddy.clock.advance(0);
  };
  const reopen = async () => {
    const again = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "again" });
    again.service.lines = buddy.service.lines;
    again.client.connect();
    await again.client.start();
    await again.client.open("ann");
    await again.clock.advance(0);
    return again;
  };
  return { store, buddy, window, closeWindow, reopen };
}

describe("a closed window's queue", () => {
  it("is taken over by the buddy list as the window goes and sent, with its ids, as soon as the service answers; the window reopened shows it sent once", async () => {
    const { store, buddy, window, closeWindow, reopen } = await buddyAndWindow();
    window.transport.on("POST", "/messages", () => status(503, "Busy"));
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    for (const text of ["one", "two", "three"]) window.client.send("ann", text);
    await window.clock.advance(0);
    expect(store.files.has("ann")).toBe(true);

    await closeWindow();
    expect(store.files.size).toBe(0);
    expect(buddy.client.conversation("ann").lines.map((l) => `${l.body}:${l.pending}`)).toEqual(["one:sending", "two:sending", "three:sending"]);

    // The service takes messages again: the buddy list's next try sends them, with nothing from the user.
    buddy.transport.on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body: string } };
      return ok({ message: buddy.service.store(id, to, content) });
    });
    await buddy.clock.advance(30_000);
    expect(buddy.service.lines.map((l) => `${l.id}:${l.body}`)).toEqual(["win-1:one", "win-2:two", "win-3:three"]);
    expect(buddy.client.conversation("ann").lines.map((l) => `${l.body}:${l.pending ?? "sent"}`)).toEqual(["one:sent", "two:sent", "three:sent"]);

    // Reopened, the window finds nothing left to send and shows the lines from the service once each.
    const again = await reopen();
    expect(again.transport.sent("POST", "/messages")).toEqual([]);
    expect(again.client.conversation("ann").lines.map((l) => `${l.body}:${l.pending ?? "sent"}`)).toEqual(["one:sent", "two:sent", "three:sent"]);
  });

  it("a picture still uploading when its window closes comes back failed in the reopened window, and its Try again sends it by its id; the line behind it goes out", async () => {
    const { buddy, window, closeWindow, reopen } = await buddyAndWindow();
    window.transport.on("UPLOAD", "/pictures/", () => new Promise(() => {}));
    const bytes = new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" });
    window.client.sendPicture("ann", { bytes, width: 4, height: 3, animated: false, local: "blob:vorn-app://localhost/1" }, "look");
    window.client.send("ann", "behind it");
    await window.clock.advance(0);
    await closeWindow();
    expect(buddy.service.lines.map((l) => l.body)).toEqual(["behind it"]);

    const again = await reopen();
    const shownLines = () => again.client.conversation("ann").lines.map((l) => `${l.kind}:${l.body}:${l.pending ?? "sent"}${l.error ? `:${l.error}` : ""}`);
    // Where the failed line stands among the others is the log's business.
    expect(shownLines().sort()).toEqual([`image:look:failed:${pictureNotKept}`, "text:behind it:sent"]);
    const picture = () => again.client.conversation("ann").lines.find((l) => l.kind === "image")!;
    expect(picture().data.picture).toEqual({ id: "win-1", width: 4, height: 3, animated: false });
    again.client.retry("ann", "win-2");
    await again.clock.advance(0);
    expect(again.transport.sent("POST", "/messages").map((r) => r.body)).toEqual([{ id: "win-2", to: "ann", content: { kind: "image", pictureId: "win-1", caption: "look" } }]);
    expect(`${picture().body}:${picture().pending ?? "sent"}`).toBe("look:sent");
  });
});
