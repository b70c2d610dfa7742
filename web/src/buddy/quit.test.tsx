// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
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
  /** A client whose stored data holds `ids`, stored or not, and the record of what the leaving did. */
  function setup(buddy: SendsKept, windows: SendsKept[] = [], { holds = true } = {}) {
    const steps: string[] = [];
    const client = {
      persistBeforeExit: async () => void steps.push("save"),
      sendsKept: () => buddy,
      stay: () => void steps.push("stay"),
      takeOverQueues: async () => void steps.push("take over"),
    };
    configureLeaving({ saveWindows: async () => (steps.push("save windows"), windows), showSelf: () => void steps.push("show") });
    const way = {
      hold: async () => (steps.push("hold"), holds),
      cancel: async () => void steps.push("cancel"),
      end: async () => void steps.push("end"),
    };
    render(<QuitQuestion />);
    const leave = () => act(async () => void leaveApp(client, way));
    return { steps, leave };
  }

  it("with everything stored it ends without a question", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: true }, [{ ids: ["a"], saved: false }]);
    await leave();
    expect(steps).toEqual(["save windows", "save", "end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("asks in the buddy list brought up; Quit anyway ends", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: false }, [{ ids: ["b", "c"], saved: false }]);
    await leave();
    expect(steps).toEqual(["save windows", "save", "hold", "show"]);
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
    expect(steps).toEqual(["save windows", "save", "hold", "show", "stay", "cancel", "take over"]);
  });

  it("a quit that cannot wait (the system's) ends with what could be written, without a question", async () => {
    const { steps, leave } = setup({ ids: ["a"], saved: false }, [], { holds: false });
    await leave();
    expect(steps).toEqual(["save windows", "save", "hold", "end"]);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});
