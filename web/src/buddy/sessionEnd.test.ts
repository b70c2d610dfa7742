import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bus, BusSender } from "../app/bus";
import type { Locks } from "../app/windowLocks";
import { createLeaving } from "../chat/leaving";
import { buddyListCache, windowCache } from "../core/adapters";
import { makeFixture } from "../core/clientFixture";
import type { MenuAction, NativeCommands } from "../core/native";
import type { JsonValue } from "../core/records";
import { mustChooseAgain } from "../core/outbox";
import { pictureNotKept, pictureNotUploaded } from "../core/persistence";
import { ok, settle, status } from "../core/testkit";
import { listenLeftBehind, sessionEnded, sessionStarted, useSessionEnd } from "./sessionEnd";
import { bindUnreadAndMenu } from "./unreadAndMenu";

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
    // The window's lock is free at once here: the window that said it held it is gone.
    ["bob's window holding its lock, gone", "chat-bob", { t: "here", peer: "bob" }, 1, []],
    ["another window speaking for bob's lock", "chat-cat", { t: "here", peer: "bob" }, 0, []],
  ])("%s", async (_name, label, message, takeOvers, lines) => {
    const bus = busFrom(label);
    const takeOver = vi.fn(async () => {});
    const freeLocks = { request: async (_name: string, callback: () => unknown) => callback() } as unknown as Locks;
    listenLeftBehind(bus, takeOver, freeLocks);
    bus.post(message);
    await settle();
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
  /** The disk is full: writes fail as the shell answers them; deleting a file still works. */
  let full = false;
  const noSpace = { status: "error", error: { kind: "os", message: "No space left on device" } };
  const commands = {
    cacheRead: async () => documentText,
    cacheWrite: async (json: string) => (full ? noSpace : ((documentText = json), done)),
    cacheClear: async () => void (documentText = null),
    outboxRead: async (peer: string) => files.get(peer) ?? null,
    outboxWrite: async (peer: string, json: string) => {
      if (json === "[]") files.delete(peer);
      else if (full) return noSpace;
      else files.set(peer, json);
      return done;
    },
    outboxList: async () => [...files.values()],
    outboxRelease: async (texts: string[]) => {
      for (const [peer, text] of files) if (texts.includes(text)) files.delete(peer);
      return done;
    },
  } as unknown as NativeCommands;
  /** Ages every queued record on disk by `ms`, as if it had been left that long ago. */
  const age = (ms: number) => {
    const older = (entry: { firstAt: number; ageFrom?: number }) => ({
      ...entry,
      firstAt: entry.firstAt - ms,
      ...(entry.ageFrom !== undefined ? { ageFrom: entry.ageFrom - ms } : {}),
    });
    for (const [peer, text] of files) files.set(peer, JSON.stringify((JSON.parse(text) as { firstAt: number }[]).map(older)));
    if (documentText === null) return;
    const document = JSON.parse(documentText) as { outbox: { firstAt: number }[] };
    documentText = JSON.stringify({ ...document, outbox: document.outbox.map(older) });
  };
  return { commands, files, documentText: () => documentText, age, fill: (isFull: boolean) => void (full = isFull) };
}

/**
 * The buddy list and a conversation window of ann's over one store; the window closes as the user closes
 * it, and is reopened on what the service holds.
 */
async function buddyAndWindow(buddyCommands: (commands: NativeCommands) => NativeCommands = (commands) => commands) {
  const store = shellStore();
  const buddy = makeFixture({ leader: true, cache: buddyListCache(buddyCommands(store.commands)), ids: "buddy" });
  buddy.client.connect();
  await buddy.client.start();
  const window = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "win" });
  // One service: what the window uploaded, the buddy list's sends find there.
  buddy.service.pictures = window.service.pictures;
  window.client.connect();
  await window.client.start();
  const bus = busFrom("chat-ann");
  listenLeftBehind(bus, (held) => (held ? buddy.client.takeOverSends(held) : buddy.client.takeOverQueues()));
  const closeWindow = async () => {
    const unsaved = () => window.client.unsavedSends() as unknown as JsonValue[];
    await createLeaving({ peer: "ann", bus, persist: () => window.client.persist(), unsaved, unsent: () => [], close: () => window.client.dispose() }).closedByUser();
    await buddy.clock.advance(0);
  };
  const reopen = async () => {
    const again = makeFixture({ cache: windowCache(store.commands, "ann"), ids: "again" });
    again.service.lines = buddy.service.lines;
    again.service.pictures = buddy.service.pictures;
    again.client.connect();
    await again.client.start();
    await again.client.open("ann");
    await again.clock.advance(0);
    return again;
  };
  return { store, buddy, window, closeWindow, reopen };
}

/**
 * The shell's storage commands as the buddy list asks for them, answered one at a time in the order they
 * came once held, each when the test runs it: the shell runs them so, on a worker of their own, while the
 * page goes on.
 */
function oneAtATime(commands: NativeCommands) {
  const names = ["cacheRead", "cacheWrite", "cacheClear", "outboxRead", "outboxWrite", "outboxList", "outboxRelease"] as const;
  const waiting: { name: string; run: () => Promise<unknown>; answer: (value: unknown) => void }[] = [];
  const asked: string[] = [];
  let holding = false;
  const held: Record<string, unknown> = { ...commands };
  for (const name of names) {
    const command = commands[name] as (...args: unknown[]) => Promise<unknown>;
    held[name] = (...args: unknown[]) => {
      if (!holding) return command(...args);
      asked.push(name);
      return new Promise((answer) => waiting.push({ name, run: () => command(...args), answer }));
    };
  }
  return {
    commands: held as unknown as NativeCommands,
    /** The commands asked for since the hold began, in order. */
    asked,
    hold: () => void (holding = true),
    /** Runs the oldest command waiting and answers it; false when none waits. */
    async next(): Promise<boolean> {
      const first = waiting.shift();
      if (!first) return false;
      first.answer(await first.run());
      await settle();
      return true;
    },
  };
}

describe("the application ending while the buddy list takes a closed window's queue over", () => {
  /**
   * Ann's window with "one" queued under 503, the buddy list's storage held, and its quit as the
   * application menu asks for it; the exit notes what the disk held then.
   */
  async function queuedAndQuitting() {
    let storage!: ReturnType<typeof oneAtATime>;
    const parts = await buddyAndWindow((commands) => (storage = oneAtATime(commands)).commands);
    const { store, buddy, window } = parts;
    window.transport.on("POST", "/messages", () => status(503, "Busy"));
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    window.client.send("ann", "one");
    await window.clock.advance(0);
    /** The sends the disk holds, in the document and in the queue files. */
    const onDisk = () => {
      const document = JSON.parse(store.documentText() ?? "{}") as { outbox?: { line: { body: string } }[] };
      const files = [...store.files.values()].flatMap((text) => (JSON.parse(text) as { line: { body: string } }[]).map((entry) => entry.line.body));
      return [...(document.outbox ?? []).map((entry) => entry.line.body), ...files];
    };
    let atExit: string[] | null = null;
    let quit!: (action: MenuAction) => void;
    bindUnreadAndMenu(buddy.client, {
      setUnread: async () => {},
      listenMenu: (callback) => ((quit = callback), () => {}),
      exitApp: async () => void (atExit ??= onDisk()),
      holdQuit: async () => false,
      cancelQuit: async () => {},
      openDialog: () => {},
    });
    storage.hold();
    /** Runs the commands waiting until the application exits or none waits. */
    const untilExit = async () => {
      while (atExit === null && (await storage.next()));
    };
    return { ...parts, storage, onDisk, quit: () => quit({ action: "quit" }), atExit: () => atExit, untilExit };
  }

  it("the quit that comes once the queue file is taken waits for the document that holds its line: the line is on disk at the exit and shows failed after five minutes", async () => {
    const ending = await queuedAndQuitting();
    await ending.closeWindow();
    // The take-over lists the queues, and the quit comes before its answer.
    await settle();
    expect(ending.storage.asked).toEqual(["outboxList"]);
    ending.quit();
    await settle();
    await ending.untilExit();
    expect(ending.atExit()).toEqual(["one"]);

    // The next start, five and a half minutes on, shows it failed with its retry.
    ending.store.age(330_000);
    const next = makeFixture({ leader: true, cache: buddyListCache(ending.store.commands), ids: "next" });
    next.transport.on("POST", "/messages", () => status(503, "Busy"));
    next.client.connect();
    await next.client.start();
    expect(next.client.conversation("ann").lines.map((l) => `${l.body}:${l.pending ?? "sent"}:${l.error ?? ""}`)).toEqual(["one:failed:Not sent: you were offline too long."]);
  });

  it("a take-over asked for once the quit began takes nothing: the queue file stays for the next start", async () => {
    const ending = await queuedAndQuitting();
    ending.quit();
    await settle();
    await ending.closeWindow();
    await ending.untilExit();
    expect(ending.atExit()).toEqual(["one"]);
    // What was asked before the process went may still run after the exit: none of it takes a file.
    while (await ending.storage.next());
    expect(ending.storage.asked).not.toContain("outboxList");
    expect(ending.onDisk()).toEqual(["one"]);
  });
});

describe("a closed window's queue", () => {
  it.each([
    ["the disk has room", false],
    // The window's write fails and so does the buddy list's: the lines come over in memory, said not saved.
    ["the disk is full", true],
  ])("is taken over by the buddy list as the window goes and sent, with its ids, as soon as the service answers; the window reopened shows it sent once (%s)", async (_name, full) => {
    const { store, buddy, window, closeWindow, reopen } = await buddyAndWindow();
    window.transport.on("POST", "/messages", () => status(503, "Busy"));
    buddy.transport.on("POST", "/messages", () => status(503, "Busy"));
    store.fill(full);
    for (const text of ["one", "two", "three"]) window.client.send("ann", text);
    await window.clock.advance(0);
    expect(store.files.has("ann")).toBe(!full);

    await closeWindow();
    expect(store.files.size).toBe(0);
    const typed = () => buddy.client.conversation("ann").lines.filter((l) => l.kind !== "system");
    expect(typed().map((l) => `${l.body}:${l.pending}`)).toEqual(["one:sending", "two:sending", "three:sending"]);
    expect(buddy.client.getSnapshot().notSaved).toBe(full);
    store.fill(false);

    // The service takes messages again: the buddy list's next try sends them, with nothing from the user.
    buddy.transport.on("POST", "/messages", (r) => {
      const { id, to, content } = r.body as { id: string; to: string; content: { kind: string; body: string } };
      return ok({ message: buddy.service.store(id, to, content) });
    });
    await buddy.clock.advance(30_000);
    expect(buddy.service.lines.map((l) => `${l.id}:${l.body}`)).toEqual(["win-1:one", "win-2:two", "win-3:three"]);
    expect(typed().map((l) => `${l.body}:${l.pending ?? "sent"}`)).toEqual(["one:sent", "two:sent", "three:sent"]);
    expect(buddy.client.getSnapshot().notSaved).toBe(false);

    // Reopened, the window finds nothing left to send and shows the lines from the service once each.
    const again = await reopen();
    expect(again.transport.sent("POST", "/messages")).toEqual([]);
    expect(again.client.conversation("ann").lines.map((l) => `${l.body}:${l.pending ?? "sent"}`)).toEqual(["one:sent", "two:sent", "three:sent"]);
  });

  /**
   * A picture captioned "look" and a line behind it sent in ann's window under `fault`, the window
   * closed (the buddy list sends the line behind) and opened again on what the service holds.
   */
  async function pictureLeftBehind(fault: (window: ReturnType<typeof makeFixture>) => void) {
    const { buddy, window, closeWindow, reopen } = await buddyAndWindow();
    fault(window);
    const bytes = new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" });
    window.client.sendPicture("ann", { bytes, width: 4, height: 3, animated: false, local: "blob:vorn-app://localhost/1" }, "look");
    window.client.send("ann", "behind it");
    await window.clock.advance(0);
    await closeWindow();
    expect(buddy.service.lines.map((l) => l.body)).toEqual(["behind it"]);
    const again = await reopen();
    const shownLines = () => again.client.conversation("ann").lines.map((l) => `${l.kind}:${l.body}:${l.pending ?? "sent"}${l.error ? `:${l.error}` : ""}`);
    const picture = () => again.client.conversation("ann").lines.find((l) => l.kind === "image")!;
    return { buddy, again, bytes, shownLines, picture };
  }

  // The service takes a picture's message only once it holds the picture ("Upload the picture first.").
  it("a picture still uploading when its window closes comes back failed in the reopened window, asking to be chosen again: nothing is sent for it; the line behind it goes out", async () => {
    const { buddy, again, bytes, shownLines, picture } = await pictureLeftBehind((window) => window.transport.on("UPLOAD", "/pictures/", () => new Promise(() => {})));
    expect(shownLines().sort()).toEqual([`image:look:failed:${pictureNotUploaded}`, "text:behind it:sent"]);
    expect(mustChooseAgain(picture())).toBe(true);
    again.client.retry("ann", "win-2");
    await again.clock.advance(30_000);
    expect(again.transport.sent("POST", "/messages")).toEqual([]);
    expect(shownLines().sort()).toEqual([`image:look:failed:${pictureNotUploaded}`, "text:behind it:sent"]);
    // Chosen again, the new picture goes in its place, under the line's id: the buddy list, which
    // holds the failed line too, hears it sent and keeps it failed no longer.
    again.client.sendPicture("ann", { bytes, width: 4, height: 3, animated: false, local: "blob:vorn-app://localhost/2" }, "look", "win-2");
    await again.clock.advance(0);
    expect(shownLines()).toEqual(["text:behind it:sent", "image:look:sent"]);
    expect(picture().id).toBe("win-2");
    expect(buddy.client.conversation("ann").lines.find((l) => l.id === "win-2")?.pending).toBe("failed");
    buddy.event({ t: "message", peer: "ann", message: buddy.service.lines.find((l) => l.id === "win-2")! });
    await buddy.clock.advance(1000);
    expect(buddy.client.conversation("ann").lines.find((l) => l.id === "win-2")?.pending).toBeUndefined();
    expect(buddy.client.unsent()).toEqual([]);
  });

  it("a picture uploaded whose message had not gone out when its window closed comes back failed, and its Try again sends it by its id", async () => {
    const { again, shownLines, picture } = await pictureLeftBehind((window) => window.transport.on("POST", "/messages", () => status(503, "Busy")));
    // Where the failed line stands among the others is the log's business.
    expect(shownLines().sort()).toEqual([`image:look:failed:${pictureNotKept}`, "text:behind it:sent"]);
    expect(picture().data.picture).toEqual({ id: "win-1", width: 4, height: 3, animated: false });
    again.client.retry("ann", "win-2");
    await again.clock.advance(0);
    expect(again.transport.sent("POST", "/messages").map((r) => r.body)).toEqual([{ id: "win-2", to: "ann", content: { kind: "image", pictureId: "win-1", caption: "look" } }]);
    expect(`${picture().body}:${picture().pending ?? "sent"}`).toBe("look:sent");
  });
});
