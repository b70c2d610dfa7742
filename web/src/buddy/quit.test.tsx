// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bus, BusSender } from "../app/bus";
import type { JsonValue } from "../core/records";
import { settle } from "../core/testkit";
import { configureLeaving, leaveApp, lostSends, saveWindows, type SendsKept } from "./quit";
import { QuitQuestion } from "./QuitQuestion";

afterEach(cleanup);

describe("what a quit would lose", () => {
  it.each<[string, SendsKept[], number]>([
    ["nothing held", [{ ids: [], saved: false }], 0],
    ["every write worked", [{ ids: ["a", "b"], saved: true }, { ids: ["c"], saved: true }], 0],
    ["a window's write failed", [{ ids: ["a"], saved: true }, { ids: ["b", "c"], saved: false }], 2],
    // The buddy list holds a window's sends too (taken over before it opened): each counts once.
    ["the same sends unsaved in two places", [{ ids: ["a", "b"], saved: false }, { ids: ["b", "a"], saved: false }], 2],
    ["unsaved in a window, stored in the document", [{ ids: ["a", "b"], saved: true }, { ids: ["a", "b", "c"], saved: false }], 1],
  ])("%s", (_name, reports, lost) => {
    expect(lostSends(reports)).toBe(lost);
  });
});

/** A bus whose posts are recorded and whose messages the test delivers with a sender's label. */
function fakeBus() {
  const posted: JsonValue[] = [];
  const listeners = new Set<(message: JsonValue, sender: BusSender) => void>();
  const bus: Bus = {
    post: (message) => void posted.push(message),
    listen: (callback) => (listeners.add(callback), () => void listeners.delete(callback)),
  };
  const deliver = (label: string, message: JsonValue) => {
    for (const listener of [...listeners]) listener(message, { label });
  };
  return { bus, posted, deliver, listening: () => listeners.size };
}

describe("the windows' saves before the application ends", () => {
  it("asks every conversation window once and answers when each has, ignoring other answers", async () => {
    const { bus, posted, deliver, listening } = fakeBus();
    const saving = saveWindows(bus, async () => ["buddy-list", "chat-ann", "chat-bob", "dialog-about"], 60_000, () => "s1");
    await settle();
    expect(posted).toEqual([{ t: "save", id: "s1" }]);
    deliver("chat-ann", { t: "saved", id: "old", peer: "ann", ids: ["x"], saved: false });
    deliver("chat-cat", { t: "saved", id: "s1", peer: "ann", ids: ["forged"], saved: true });
    deliver("chat-ann", { t: "saved", id: "s1", peer: "ann", ids: ["a"], saved: false });
    deliver("chat-ann", { t: "saved", id: "s1", peer: "ann", ids: ["again"], saved: true });
    deliver("chat-bob", { t: "saved", id: "s1", peer: "bob", ids: ["b"], saved: true });
    expect(await saving).toEqual([
      { ids: ["a"], saved: false },
      { ids: ["b"], saved: true },
    ]);
    expect(listening()).toBe(0);
  });

  it("without conversation windows nothing is asked; a window that never answers is waited for only until the deadline", async () => {
    const { bus, posted } = fakeBus();
    expect(await saveWindows(bus, async () => ["buddy-list"])).toEqual([]);
    expect(posted).toEqual([]);
    expect(await saveWindows(bus, async () => ["chat-ann"], 20)).toEqual([]);
    expect(posted).toHaveLength(1);
  });
});

describe("leaving the application", () => {
  /** A way of ending whose steps are recorded as `hold`, `cancel`, `end` after `prefix`. */
  function recordedWay(steps: string[], prefix: string, holds: boolean | Promise<boolean> = true) {
    return {
      hold: async () => (steps.push(`${prefix}hold`), holds),
      cancel: async () => void steps.push(`${prefix}cancel`),
      end: async () => void steps.push(`${prefix}end`),
    };
  }

  /** A client whose stored data holds `ids`, stored or not, and the record of what the leaving did. */
  function setup(buddy: SendsKept, windows: SendsKept[] = [], { holds = true as boolean | Promise<boolean> } = {}) {
    const steps: string[] = [];
    const client = {
      persistBeforeExit: async () => void steps.push("save"),
      sendsKept: () => buddy,
      stay: () => void steps.push("stay"),
      takeOverQueues: async () => void steps.push("take over"),
    };
    configureLeaving({ saveWindows: async () => (steps.push("save windows"), windows), showSelf: () => void steps.push("show") });
    render(<QuitQuestion />);
    const leave = (way = recordedWay(steps, "", holds)) => act(async () => void leaveApp(client, way));
    const join = (prefix: string, joinHolds: boolean) => leave(recordedWay(steps, prefix, joinHolds));
    return { steps, leave, join, buddy };
  }

  it("with everything stored it ends without a question", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: true }, [{ ids: ["a"], saved: false }]);
    await leave();
    expect(steps).toEqual(["hold", "save windows", "save", "end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("holds the quit before anything is written, so that a slow write cannot outlast the grace unasked", async () => {
    let held = (_: boolean) => {};
    const { steps, leave } = setup({ ids: ["a"], saved: false }, [], { holds: new Promise<boolean>((resolve) => (held = resolve)) });
    await leave();
    await act(settle);
    expect(steps).toEqual(["hold"]);
    await act(async () => held(true));
    expect(steps).toEqual(["hold", "save windows", "save", "show"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Quit anyway" })));
    expect(steps.slice(4)).toEqual(["end"]);
  });

  it("a write of the buddy list's own that hangs counts as not stored once its deadline passes: the user is asked", async () => {
    const steps: string[] = [];
    const client = {
      persistBeforeExit: () => (steps.push("save"), new Promise<void>(() => {})),
      sendsKept: () => ({ ids: ["a", "b"], saved: true }),
      stay: () => void steps.push("stay"),
      takeOverQueues: async () => void steps.push("take over"),
    };
    configureLeaving({ saveWindows: async () => [], showSelf: () => void steps.push("show"), writeDeadlineMs: 5000 });
    render(<QuitQuestion />);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      await act(async () => void leaveApp(client, recordedWay(steps, "")));
      await act(() => vi.advanceTimersByTimeAsync(4999));
      expect(steps).toEqual(["hold", "save"]);
      await act(() => vi.advanceTimersByTimeAsync(1));
    } finally {
      vi.useRealTimers();
    }
    expect(steps).toEqual(["hold", "save", "show"]);
    expect(screen.getByRole("alertdialog").textContent).toContain("2 unsent messages couldn't be saved");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Don't quit" })));
    expect(steps.slice(3)).toEqual(["stay", "cancel", "take over"]);
  });

  it("asks in the buddy list brought up; Quit anyway ends", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: false }, [{ ids: ["b", "c"], saved: false }]);
    await leave();
    expect(steps).toEqual(["hold", "save windows", "save", "show"]);
    const question = screen.getByRole("alertdialog", { name: "Quit Vorn Messenger?" });
    expect(question.textContent).toContain("3 unsent messages couldn't be saved on this computer. If you quit now, they will be lost.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Don't quit" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Quit anyway" })));
    expect(steps.slice(4)).toEqual(["end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("Don't quit (or Escape) keeps the application as it was, and the next quit asks again", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: false });
    await leave();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Don't quit" })));
    expect(steps.slice(4)).toEqual(["stay", "cancel", "take over"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    steps.length = 0;
    await leave();
    expect(screen.getByRole("alertdialog").textContent).toContain("1 unsent message couldn't be saved on this computer. If you quit now, it will be lost.");
    await act(async () => fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" }));
    expect(steps).toEqual(["hold", "save windows", "save", "show", "stay", "cancel", "take over"]);
  });

  it("a quit that cannot wait (the system's) ends with what could be written, without a question", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: false }, [], { holds: false });
    await leave();
    expect(steps).toEqual(["hold", "save windows", "save", "end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("the system's quit while the question is open takes it away, writes again and ends", async () => {
    const { steps, leave, join, buddy } = setup({ ids: ["a"], saved: false });
    await leave();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    // The disk has room again: this time the write stores the line.
    buddy.saved = true;
    await join("system ", false);
    expect(steps.slice(4)).toEqual(["system hold", "save windows", "save", "system end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("the system's quit while the windows write does not ask afterwards", async () => {
    let written = () => {};
    const { steps, leave, join } = setup({ ids: ["a"], saved: false });
    configureLeaving({
      saveWindows: () => new Promise((resolve) => (written = () => resolve([]))),
      showSelf: () => void steps.push("show"),
    });
    await leave();
    await join("system ", false);
    await act(async () => written());
    expect(steps).toEqual(["hold", "save", "system hold", "system end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("another quit while the question is open brings the buddy list up again with it", async () => {
    const { steps, leave, join } = setup({ ids: ["a"], saved: false });
    await leave();
    await join("again ", true);
    expect(steps.slice(4)).toEqual(["again hold", "show"]);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Don't quit" })));
    expect(steps.slice(6)).toEqual(["stay", "cancel", "again cancel", "take over"]);
  });

  it("a quit while a restart's question is open joins it: the quit is held, and Quit anyway quits rather than restarts", async () => {
    const { steps, leave, join } = setup({ ids: ["a"], saved: false });
    await leave(recordedWay(steps, "restart "));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    await join("quit ", true);
    expect(steps.slice(4)).toEqual(["quit hold", "show"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Quit anyway" })));
    expect(steps.slice(6)).toEqual(["quit end"]);
  });
});
