// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { contactOf, makeFixture, messageOf, type Fixture } from "../core/clientFixture";
import { limits } from "../core/limits";
import { offlinePresence } from "../core/presence";
import type { Contact, Message } from "../core/records";
import { ok, settle, status } from "../core/testkit";
import { recordingPlatform, TestPage } from "../app/testPage";
import { useWindowManager } from "../app/windowManager";
import { ConversationView, logPages, useOlderLines, type LogPage } from "./view";

// Every line drawn, by id, through a counting wrapper around the line component (as memoised as it);
// the test page's strict mode draws each twice, so the tests look at which lines were drawn.
const drawn = vi.hoisted(() => [] as string[]);
vi.mock("./lines", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./lines")>();
  const { createElement, memo } = await import("react");
  const MessageLine = memo(function CountedLine(props: import("./lines").LineProps) {
    drawn.push(props.line.id);
    return createElement(actual.MessageLine, props);
  });
  return { ...actual, MessageLine };
});

/** The size watchers made, each with what it watches now and how many times it was asked to. */
const sizeWatchers: { watched: Set<Element>; asked: number }[] = [];
class RecordingResizeObserver {
  readonly record = { watched: new Set<Element>(), asked: 0 };
  constructor() {
    sizeWatchers.push(this.record);
  }
  observe(target: Element) {
    this.record.watched.add(target);
    this.record.asked++;
  }
  unobserve(target: Element) {
    this.record.watched.delete(target);
  }
  disconnect() {
    this.record.watched.clear();
  }
}

// Each line is this many pixels high in the fake layout; the log shows 100 pixels of them.
const lineHeight = 30;
const logHeight = 100;

let visibility: DocumentVisibilityState = "visible";
beforeAll(() => {
  Object.assign(URL, { createObjectURL: () => "blob:test/1", revokeObjectURL: () => {} });
  globalThis.ResizeObserver = RecordingResizeObserver as unknown as typeof ResizeObserver;
  Element.prototype.scrollTo ??= function () {};
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
beforeEach(() => {
  drawn.length = 0;
  sizeWatchers.length = 0;
  visibility = "visible";
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  useWindowManager.setState({ dialogs: [] });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const online = { ...offlinePresence, online: true };

interface Setup {
  peer?: string;
  contact?: Contact | null;
  lines?: Message[];
  unread?: { lastReadSeq: number; unread: number };
  hasMore?: boolean;
  active?: boolean;
  window?: EventTarget;
  /** What the ignore list answers; null makes it fail. */
  ignored?: string[] | null;
  /** Hears what the window tells the buddy list it read. */
  reads?: (peer: string, seq: number, live: boolean) => void;
}

/** A conversation view over a signed-in client, with a log that lays its lines out `lineHeight` apart. */
async function view({ peer = "ann", contact = contactOf("ann", { displayName: "Ann", presence: online }), lines = [], unread, hasMore = false, active = true, window, ignored, reads }: Setup = {}) {
  const f = makeFixture(window ? { window } : {});
  if (ignored !== undefined) f.transport.on("GET", "/ignore", () => (ignored ? ok({ ignored }) : status(500)));
  f.service.contacts = contact ? [contact] : [];
  f.service.lines = lines;
  const lastSeq = lines.at(-1)?.seq ?? 0;
  if (unread) f.service.summaries = [{ id: "conv-ann", peer, lastSeq, lastReadSeq: unread.lastReadSeq, unread: unread.unread, lastMessageAt: 1 }];
  f.transport.on("GET", "/history", () => ok({ messages: lines, hasMore }));
  f.client.connect();
  await f.client.signIn();
  const { platform } = recordingPlatform(reads ? { reads } : {});
  const page = (isActive: boolean) => (
    <TestPage client={f.client} platform={platform}>
      <ConversationView peer={peer} active={isActive} />
    </TestPage>
  );
  // The window has the keyboard focus exactly while it is the active one, as on a desktop.
  let focused = active;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  const shown = render(page(active));
  const log = layOut(screen.getByRole("log"));
  // The first history page is in before a test looks.
  await act(settle);
  return {
    f,
    log,
    activate: (isActive: boolean) => {
      focused = isActive;
      shown.rerender(page(isActive));
    },
    unmount: () => shown.unmount(),
  };
}

/** Gives the log the geometry jsdom lacks: its height follows its lines, scrolling fires `scroll`. */
function layOut(log: HTMLElement) {
  let top = 0;
  const height = () => Math.max(logHeight, log.querySelectorAll(".vm-line").length * lineHeight);
  const clamp = (value: number) => Math.max(0, Math.min(value, height() - logHeight));
  Object.defineProperties(log, {
    scrollHeight: { configurable: true, get: height },
    clientHeight: { configurable: true, get: () => logHeight },
    scrollTop: { configurable: true, get: () => top, set: (value: number) => void (top = clamp(value)) },
  });
  log.scrollTo = ((options: ScrollToOptions) => {
    top = clamp(options.top ?? 0);
    fireEvent.scroll(log);
  }) as typeof log.scrollTo;
  return {
    /** Scrolls by hand to `distance` pixels above the bottom. */
    toDistance(distance: number) {
      top = height() - logHeight - distance;
      fireEvent.scroll(log);
    },
    toTop(value: number) {
      top = value;
      fireEvent.scroll(log);
    },
    distance: () => height() - logHeight - top,
    top: () => top,
  };
}

const numbered = (from: number, to: number, sender = (seq: number) => (seq % 3 === 0 ? "me" : "ann")) =>
  Array.from({ length: to - from + 1 }, (_, i) => messageOf(`l${from + i}`, from + i, sender(from + i)));

function arrives(f: Fixture, seq: number) {
  act(() => f.event({ t: "message", peer: "ann", message: messageOf(`l${seq}`, seq, "ann") }));
}

const unreadOf = (f: Fixture) => f.client.conversation("ann").unread;
const readRequests = (f: Fixture) => f.transport.sent("POST", "/read").map((r) => r.body);
const jumpButton = () => screen.queryByRole("button", { name: "New messages ↓" });

describe("the new divider and read marks", () => {
  const opened = () => view({ lines: [messageOf("l1", 1, "ann"), messageOf("l2", 2, "me"), messageOf("l3", 3, "me"), messageOf("l4", 4, "ann"), messageOf("l5", 5, "ann"), messageOf("l6", 6, "ann")], unread: { lastReadSeq: 2, unread: 3 }, active: false });

  it("stands before the peer's first unread line, and the lines are read only once the window is active", async () => {
    const { f, activate } = await opened();
    const divider = screen.getByRole("separator", { name: "New messages" });
    expect(divider).toHaveTextContent("new");
    // The user's own line after the mark is no news to them.
    expect(divider.nextElementSibling).toHaveTextContent("l4");
    expect(unreadOf(f)).toBe(3);
    activate(true);
    expect(unreadOf(f)).toBe(0);
    await act(() => f.clock.advance(400));
    expect(readRequests(f)).toEqual([{ with: "ann", seq: 6 }]);
    // Reading leaves the divider where it was.
    expect(screen.getByRole("separator", { name: "New messages" }).nextElementSibling).toHaveTextContent("l4");
  });

  it("waits for a hidden document to become visible", async () => {
    visibility = "hidden";
    const { f, activate } = await opened();
    activate(true);
    expect(unreadOf(f)).toBe(3);
    visibility = "visible";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(unreadOf(f)).toBe(0);
  });

  it("keeps the log at its bottom for a line that comes in the background, though the divider is drawn before the engine tells of the scroll to the line, and reads it once the window is active", async () => {
    const { f, activate } = await view({ lines: numbered(1, 10), unread: { lastReadSeq: 10, unread: 0 }, active: false });
    // An engine that tells of a scroll at its next frame, by when the divider drawn since adds to the log's height.
    const box = screen.getByRole("log");
    const dividerHeight = 24;
    const height = () => Math.max(logHeight, box.querySelectorAll(".vm-line").length * lineHeight + box.querySelectorAll(".vm-divider").length * dividerHeight);
    const clamp = (value: number) => Math.max(0, Math.min(value, height() - logHeight));
    let top = box.scrollTop;
    expect(top).toBe(height() - logHeight);
    const untold: HTMLElement[] = [];
    Object.defineProperties(box, {
      scrollHeight: { configurable: true, get: height },
      scrollTop: { configurable: true, get: () => top, set: (value: number) => void (top = clamp(value)) },
    });
    box.scrollTo = ((options: ScrollToOptions) => {
      top = clamp(options.top ?? 0);
      untold.push(box);
    }) as typeof box.scrollTo;
    const nextFrame = () => act(() => untold.splice(0).forEach((target) => fireEvent.scroll(target)));

    arrives(f, 11);
    expect(screen.getByRole("separator", { name: "New messages" }).nextElementSibling).toHaveTextContent("l11");
    nextFrame();
    nextFrame();
    expect(height() - logHeight - top).toBe(0);
    expect(unreadOf(f)).toBe(1);
    activate(true);
    expect(unreadOf(f)).toBe(0);
    await act(() => f.clock.advance(400));
    expect(readRequests(f)).toEqual([{ with: "ann", seq: 11 }]);
  });

  it("appears for lines that come while the window is in the background, and goes with a send", async () => {
    const { f, activate } = await view({ lines: numbered(1, 3), unread: { lastReadSeq: 3, unread: 0 }, active: false });
    expect(screen.queryByRole("separator")).toBeNull();
    arrives(f, 4);
    arrives(f, 5);
    expect(screen.getByRole("separator", { name: "New messages" }).nextElementSibling).toHaveTextContent("l4");
    activate(true);
    expect(unreadOf(f)).toBe(0);
    const field = screen.getByRole("textbox", { name: "Message to Ann" });
    fireEvent.change(field, { target: { value: "back" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.queryByRole("separator")).toBeNull();
  });
});

describe("what the window tells the buddy list it reads", () => {
  it("reads live while active, shown and at the bottom, up to the last line read; no longer once up the log, in the background, hidden or gone", async () => {
    const told: string[] = [];
    const { f, log, activate, unmount } = await view({ lines: numbered(1, 10), unread: { lastReadSeq: 10, unread: 0 }, reads: (peer, seq, live) => void told.push(`${peer} ${seq} ${live ? "live" : "not"}`) });
    expect(told).toEqual(["ann 10 live"]);
    arrives(f, 11);
    expect(told.at(-1)).toBe("ann 11 live");
    log.toDistance(60);
    arrives(f, 12);
    expect(told.slice(-1)).toEqual(["ann 11 not"]);
    log.toDistance(0);
    expect(told.at(-1)).toBe("ann 12 live");
    activate(false);
    expect(told.at(-1)).toBe("ann 12 not");
    activate(true);
    visibility = "hidden";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(told.slice(-2)).toEqual(["ann 12 live", "ann 12 not"]);
    visibility = "visible";
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    // A line read just before the window goes: the service hears the read at once, not 400 ms later.
    arrives(f, 13);
    expect(readRequests(f).at(-1)).not.toEqual({ with: "ann", seq: 13 });
    unmount();
    expect(told.slice(-2)).toEqual(["ann 13 live", "ann 13 not"]);
    expect(readRequests(f).at(-1)).toEqual({ with: "ann", seq: 13 });
  });
});

describe("what does not follow the log", () => {
  it("stays as it is while lines and typing marks come, and follows the contact and the user's style", async () => {
    const { f } = await view({ lines: numbered(1, 3) });
    const changes: string[] = [];
    const watcher = new MutationObserver((records) => changes.push(...records.map((r) => `${(r.target as Element).className ?? r.target.nodeName} ${r.type} ${r.attributeName ?? ""}`)));
    for (const part of [".vm-im-head", ".vm-im-side", ".vm-composer"]) watcher.observe(document.querySelector(part)!, { subtree: true, childList: true, attributes: true, characterData: true });
    act(() => f.event({ t: "typing", handle: "ann", typing: true }));
    expect(screen.getByText("Ann is typing…")).toBeInTheDocument();
    arrives(f, 4);
    act(() => f.event({ t: "typing", handle: "ann", typing: false }));
    await act(settle);
    expect(screen.getByRole("log")).toHaveTextContent("l4");
    expect(changes).toEqual([]);
    watcher.disconnect();
    // The peer going offline reaches the side panel and the BUZZ button.
    const buzz = screen.getByRole("button", { name: "BUZZ!" });
    expect(buzz).toBeEnabled();
    act(() => f.event({ t: "presence", handle: "ann", presence: offlinePresence, at: Date.now() }));
    expect(buzz).toBeDisabled();
    expect(document.querySelector(".vm-side-presence")).toHaveTextContent("Offline");
    // A send takes the style the user chose since.
    act(() => f.client.updatePrefs({ style: { font: "tahoma", size: 12, color: "black", bold: true, italic: false, underline: false } }));
    const field = screen.getByRole("textbox", { name: "Message to Ann" });
    expect(field).toHaveStyle({ fontWeight: "700" });
    fireEvent.change(field, { target: { value: "bold now" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(settle);
    const sent = f.transport.sent("POST", "/messages").map((r) => r.body as { content: { body: string; style?: { bold?: boolean } } });
    expect(sent.map(({ content }) => [content.body, content.style?.bold])).toEqual([["bold now", true]]);
  });
});

describe("scrolling the log", () => {
  it.each([
    [23, true],
    [24, false],
  ])("%i px above the bottom counts as at the bottom: %s", async (distance, atBottom) => {
    const { f, log } = await view({ lines: numbered(1, 10) });
    expect(log.distance()).toBe(0);
    log.toDistance(distance);
    arrives(f, 11);
    if (atBottom) {
      expect(log.distance()).toBe(0);
      expect(jumpButton()).toBeNull();
      expect(unreadOf(f)).toBe(0);
    } else {
      // The lines on screen stay where they were and the new one waits, unread.
      expect(log.distance()).toBe(distance + lineHeight);
      expect(jumpButton()).toHaveAttribute("title", "Jump to the newest message");
      expect(unreadOf(f)).toBe(1);
    }
  });

  it("jumps to the newest line from the button, and reaching the bottom by hand hides the button too", async () => {
    const { f, log } = await view({ lines: numbered(1, 10) });
    log.toDistance(90);
    arrives(f, 11);
    fireEvent.click(jumpButton()!);
    expect(log.distance()).toBe(0);
    expect(jumpButton()).toBeNull();
    expect(unreadOf(f)).toBe(0);
    log.toDistance(90);
    arrives(f, 12);
    expect(jumpButton()).not.toBeNull();
    log.toDistance(0);
    expect(jumpButton()).toBeNull();
    expect(unreadOf(f)).toBe(0);
  });

  it("keeps the user's own send in view when they had scrolled up", async () => {
    const { log } = await view({ lines: numbered(1, 10) });
    log.toDistance(120);
    const field = screen.getByRole("textbox", { name: "Message to Ann" });
    fireEvent.change(field, { target: { value: "mine" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(log.distance()).toBe(0);
    expect(jumpButton()).toBeNull();
  });

  it("loads 50 older lines within 40 px of the top, once while they load, and keeps the lines on screen in place", async () => {
    const { f, log } = await view({ lines: numbered(31, 50), hasMore: true });
    const older = f.transport.once("GET", "/history?with=ann&before=31");
    const asked = () => f.transport.sent("GET", "/history?with=ann&before=").map((r) => r.path);
    log.toTop(40);
    expect(asked()).toEqual([]);
    log.toTop(39);
    log.toTop(12);
    expect(asked()).toEqual(["/history?with=ann&before=31&limit=50"]);
    expect(screen.getByTitle("Load earlier messages")).toHaveTextContent("Loading…");
    await act(async () => older.resolve(ok({ messages: numbered(1, 30), hasMore: false })));
    expect(log.top()).toBe(12 + 30 * lineHeight);
    expect(screen.queryByTitle("Load earlier messages")).toBeNull();
  });
});

describe("a long history", () => {
  const watcherOfLog = () => sizeWatchers.find((w) => w.watched.has(screen.getByRole("log")))!;

  it("draws only the lines of each older page, watches nothing more for them, and keeps the reader's place page after page", async () => {
    const { f, log } = await view({ lines: numbered(151, 170), hasMore: true });
    expect(new Set(drawn).size).toBe(20);
    const watcher = watcherOfLog();
    let place = log.top();
    for (const [from, to, more] of [[101, 150, true], [51, 100, true], [1, 50, false]] as const) {
      drawn.length = 0;
      const asked = watcher.asked;
      const older = f.transport.once("GET", `/history?with=ann&before=${to + 1}`);
      log.toTop(place = 10);
      await act(async () => older.resolve(ok({ messages: numbered(from, to), hasMore: more })));
      expect(new Set(drawn)).toEqual(new Set(numbered(from, to).map((l) => l.id)));
      // The box of the lines is watched already: a page adds nothing to watch.
      expect(watcher.asked - asked).toBe(0);
      // Older lines go before the ones on screen, which stay where they were.
      expect(log.top()).toBe(place + 50 * lineHeight);
    }
    const lines = [...document.querySelectorAll(".vm-log .vm-line")];
    expect(lines).toHaveLength(170);
    expect(lines[0]).toHaveTextContent("l1");
    // The log and the box of all its lines are watched, whatever the length of the history.
    expect(watcher.watched).toEqual(new Set([screen.getByRole("log"), document.querySelector(".vm-log > .vm-log-lines")]));
    // Each older page is a page of the log of its own, which the engine leaves undrawn off screen.
    const pageSizes = () => [...document.querySelectorAll(".vm-log-lines > .vm-log-page")].map((page) => page.querySelectorAll(".vm-line").length);
    expect(pageSizes()).toEqual([50, 50, 50, 20]);
    // The older pages came in above the reader, already in place; the first page and a new line at
    // the bottom come in with their motion, and no line's setting changes once it is drawn.
    arrives(f, 171);
    expect(pageSizes()).toEqual([50, 50, 50, 21]);
    const settled = (from: number, to: number) =>
      [...document.querySelectorAll(".vm-log .vm-line")].slice(from - 1, to).map((l) => l.hasAttribute("data-settled"));
    expect(settled(1, 150)).toEqual(Array(150).fill(true));
    expect(settled(151, 171)).toEqual(Array(21).fill(false));
  });

  describe("the log's pages", () => {
    const pending = (id: string) => messageOf(id, 0, "me", { pending: "sending" });
    /** The pages of the last of `logs`, each log drawn after the one before it, five lines a page. */
    const drawnAfter = (logs: Message[][]) => {
      let held = new Map<string, string>();
      let pages: LogPage[] = [];
      for (const lines of logs) {
        pages = logPages(lines, held, 5);
        held = new Map(pages.flatMap((page) => page.lines.map((line) => [line.id, page.key] as const)));
      }
      return pages.map((page) => `${page.key}: ${page.lines[0]!.id}-${page.lines.at(-1)!.id}`);
    };

    it.each<[string, Message[][], string[]]>([
      ["a log drawn at once is cut every five lines", [numbered(1, 12)], ["l1: l1-l5", "l6: l6-l10", "l11: l11-l12"]],
      ["an older page put in front begins a page, and the pages behind keep theirs", [numbered(5, 14), numbered(1, 14)], ["l1: l1-l4", "l5: l5-l9", "l10: l10-l14"]],
      ["a page grows to five with new lines, then the next begins", [numbered(1, 1), numbered(1, 11)], ["l1: l1-l5", "l6: l6-l10", "l11: l11-l11"]],
      ["a page begun before keeps its first line, and the next begins five lines after it", [numbered(3, 4), numbered(1, 4), numbered(1, 9)], ["l1: l1-l2", "l3: l3-l7", "l8: l8-l9"]],
      ["a line still being sent begins no page", [numbered(1, 5), [...numbered(1, 5), pending("p1"), pending("p2")]], ["l1: l1-p2"]],
      ["a confirmed line that comes before lines still being sent joins their page, and the next after them begins one", [[...numbered(1, 5), pending("p1")], [...numbered(1, 6), pending("p1")], [...numbered(1, 6), messageOf("p1", 7, "me"), ...numbered(8, 8)]], ["l1: l1-p1", "l8: l8-l8"]],
      ["the user's own line, the sixth of a page, stays in it when the service confirms it", [numbered(1, 5), [...numbered(1, 5), pending("l6")], numbered(1, 7)], ["l1: l1-l6", "l7: l7-l7"]],
      ["lines let go at the top leave the first page its key", [numbered(1, 12), numbered(3, 13)], ["l1: l3-l5", "l6: l6-l10", "l11: l11-l13"]],
      ["a line that comes inside a full page joins it", [numbered(1, 10), [...numbered(1, 3), messageOf("n", 3.5, ""), ...numbered(4, 10)]], ["l1: l1-l5", "l6: l6-l10"]],
      ["a line let go and loaded again begins a page of its own, under a key no page has", [numbered(1, 7), numbered(2, 7), numbered(1, 7)], ["l1': l1-l1", "l1: l2-l5", "l6: l6-l7"]],
    ])("%s", (_, logs, expected) => expect(drawnAfter(logs)).toEqual(expected));

    it("never moves a line to another page as older pages and new lines come", () => {
      let held = new Map<string, string>();
      let lines = numbered(100, 119);
      const pageOf = () => {
        held = new Map(logPages(lines, held).flatMap((page) => page.lines.map((line) => [line.id, page.key] as const)));
        return held;
      };
      const before = pageOf();
      lines = [...numbered(50, 99), ...lines, ...numbered(120, 160)];
      const after = pageOf();
      for (const [id, page] of before) expect(after.get(id)).toBe(page);
      expect(new Set(after.values()).size).toBe(3);
    });
  });

  it("counts only lines that come before the drawn ones, none of a log replaced as a whole", () => {
    const held = { lines: numbered(40, 60) };
    const { result, rerender } = renderHook(() => useOlderLines(held.lines));
    held.lines = numbered(1, 60);
    rerender();
    expect(result.current.size).toBe(39);
    held.lines = numbered(200, 220);
    rerender();
    held.lines = [...numbered(180, 199), ...numbered(200, 221)];
    rerender();
    expect(result.current.size).toBe(59);
    expect(result.current.has("l200")).toBe(false);
  });

  it("does not draw the lines again for the conversation's other fields, the composer or a new line", async () => {
    const { f } = await view({ lines: numbered(1, 30) });
    drawn.length = 0;
    act(() => f.event({ t: "typing", handle: "ann", typing: true }));
    expect(document.querySelector(".vm-status-bar")).toHaveTextContent("Ann is typing…");
    fireEvent.change(screen.getByRole("textbox", { name: "Message to Ann" }), { target: { value: "half a thought" } });
    arrives(f, 31);
    expect(new Set(drawn)).toEqual(new Set(["l31"]));
  });
});

describe("lines let go and lines kept", () => {
  const lineTexts = () => [...document.querySelectorAll(".vm-log .vm-line")].map((line) => line.textContent ?? "");
  const pages = () => [...document.querySelectorAll(".vm-log-lines > .vm-log-page")];

  it("keeps the lines a reader up the log is reading when a new one comes, and after a cut offers them again", async () => {
    const { f, log } = await view({ lines: numbered(1, 600) });
    log.toTop(3000);
    arrives(f, 601);
    expect(lineTexts()).toHaveLength(601);
    expect(lineTexts()[0]).toContain("l1");
    expect(log.top()).toBe(3000);
    expect(jumpButton()).not.toBeNull();
    expect(screen.queryByTitle("Load earlier messages")).toBeNull();

    // Back at the newest line, the next line lets the oldest go; they can be loaded again.
    fireEvent.click(jumpButton()!);
    arrives(f, 602);
    expect(lineTexts()).toHaveLength(600);
    expect(lineTexts()[0]).toContain("l3");
    expect(log.distance()).toBe(0);
    const older = f.transport.once("GET", "/history?with=ann&before=3");
    fireEvent.click(screen.getByTitle("Load earlier messages"));
    await act(async () => older.resolve(ok({ messages: numbered(1, 2), hasMore: false })));
    expect(lineTexts()).toHaveLength(602);
    expect(lineTexts()[0]).toContain("l1");
    expect(screen.queryByTitle("Load earlier messages")).toBeNull();
  });

  it("at the ceiling of a held log, lines let go above the reader leave what they read where it was", async () => {
    const ceiling = limits.linesHeld;
    Object.assign(limits, { linesHeld: 60 });
    try {
      // Where the engine would put each part of the log: its lines `lineHeight` apart, scrolled.
      vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
        const box = document.querySelector(".vm-log")!;
        const all = [...box.querySelectorAll(".vm-line")];
        const first = this.matches(".vm-line") ? this : this.querySelector(".vm-line");
        const top = (first ? all.indexOf(first) : all.length) * lineHeight - box.scrollTop;
        return new DOMRect(0, top, 100, lineHeight);
      });
      const { f, log } = await view({ lines: numbered(1, 60) });
      log.toTop(200);
      const onScreen = lineTexts()[200 / lineHeight];
      arrives(f, 61);
      expect(lineTexts()[0]).toContain("l2");
      expect(log.top()).toBe(200 - lineHeight);
      expect(lineTexts()[log.top() / lineHeight]).toBe(onScreen);
      expect(jumpButton()).not.toBeNull();
    } finally {
      Object.assign(limits, { linesHeld: ceiling });
    }
  });

  it("at 600 lines a new line draws only itself: the first page keeps its key", async () => {
    const { f } = await view({ lines: numbered(1, 600) });
    const first = pages()[0];
    drawn.length = 0;
    arrives(f, 601);
    expect(lineTexts()[0]).toContain("l2");
    expect(new Set(drawn)).toEqual(new Set(["l601"]));
    expect(pages()[0]).toBe(first);
  });

  it("keeps the user's own line, the 51st of its page, in that page when the service confirms it", async () => {
    const { f } = await view({ lines: numbered(1, 50) });
    const answer = f.transport.once("POST", "/messages");
    const field = screen.getByRole("textbox", { name: "Message to Ann" });
    fireEvent.change(field, { target: { value: "mine" } });
    fireEvent.keyDown(field, { key: "Enter" });
    const sent = screen.getByText("mine").closest(".vm-line");
    expect(sent).toHaveAttribute("data-pending");
    const { id } = f.transport.sent("POST", "/messages")[0]!.body as { id: string };
    await act(async () => answer.resolve(ok({ message: messageOf(id, 51, "me", { body: "mine" }) })));
    expect(screen.getByText("mine").closest(".vm-line")).toBe(sent);
    expect(pages().map((page) => page.querySelectorAll(".vm-line").length)).toEqual([51]);
  });
});

describe("people not on the list", () => {
  const aliasView = (ignored: string[] | null) => view({ peer: "bob@work", contact: null, ignored });
  const statusBar = () => document.querySelector(".vm-status-bar");
  const bar = () => document.querySelector(".vm-not-on-list");

  it.each<[string, Setup, string, string, string]>([
    ["a request to the user", { contact: contactOf("ann", { displayName: "Ann", state: "pending_in" }) }, "Ann wants to add you. Accept to start chatting.", "Review request…", "ann isn't on your Messenger List."],
    ["the user's own request", { contact: contactOf("ann", { displayName: "", state: "pending_out" }) }, "Waiting for ann to accept your request.", "Cancel request", "ann isn't on your Messenger List."],
    ["no contact at all", { peer: "Kim", contact: null }, "Kim isn't on your Messenger List yet.", "Add to Messenger List…", "Kim isn't on your Messenger List."],
  ])("offers the next step for %s", async (_, setup, text, button, status) => {
    await view(setup);
    expect(bar()).toHaveTextContent(text);
    expect(screen.getByRole("button", { name: button })).toBeEnabled();
    expect(statusBar()).toHaveTextContent(status);
  });

  it("opens the request and add dialogs from their bars", async () => {
    await view({ contact: contactOf("ann", { state: "pending_in" }) });
    fireEvent.click(screen.getByRole("button", { name: "Review request…" }));
    expect(useWindowManager.getState().dialogs).toEqual([{ kind: "request", handle: "ann" }]);
    cleanup();
    await view({ peer: "Kim", contact: null });
    fireEvent.click(screen.getByRole("button", { name: "Add to Messenger List…" }));
    expect(useWindowManager.getState().dialogs.at(-1)).toEqual({ kind: "add", handle: "Kim" });
  });

  it("cancels the user's request with the button held down while it runs, and gives it back after a failure", async () => {
    const { f } = await view({ contact: contactOf("ann", { state: "pending_out" }) });
    const answer = f.transport.once("DELETE", "/contacts/ann");
    const cancel = screen.getByRole("button", { name: "Cancel request" });
    fireEvent.click(cancel);
    expect(cancel).toBeDisabled();
    await act(async () => answer.resolve(status(500, "try later")));
    expect(cancel).toBeEnabled();
  });

  it.each<[string, string[] | null, string]>([
    ["not ignored", [], "bob is no longer on work's list, so work can't write to them."],
    ["ignored", ["Bob@Work"], "You're ignoring bob for work: what they write to it doesn't reach you."],
    ["unknown (the list did not come)", null, "bob is no longer on work's list, so work can't write to them."],
  ])("tells an alias conversation that is %s", async (_, ignored, text) => {
    const { f } = await aliasView(ignored);
    expect(bar()).toHaveTextContent(text);
    expect(statusBar()).toHaveTextContent("bob isn't on work's list.");
    expect(document.querySelector(".vm-im-side")).toHaveTextContent("Not on work's list");
    expect(f.transport.sent("GET", "/ignore")).toHaveLength(1);
  });

  it("stops ignoring with its button, held down while it runs", async () => {
    const { f } = await aliasView(["bob@work"]);
    const answer = f.transport.once("POST", "/ignore");
    const stop = screen.getByRole("button", { name: "Stop ignoring" });
    fireEvent.click(stop);
    expect(stop).toBeDisabled();
    expect(f.transport.sent("POST", "/ignore").map((r) => r.body)).toEqual([{ handle: "bob@work", ignore: false }]);
    await act(async () => answer.resolve({ status: 204, data: null }));
    expect(stop).toBeEnabled();
  });

  it("hides the bar and says so while the connection comes back", async () => {
    const target = new EventTarget();
    await view({ peer: "Kim", contact: null, window: target });
    act(() => void target.dispatchEvent(new Event("offline")));
    expect(bar()).toBeNull();
    expect(statusBar()).toHaveTextContent("Reconnecting…");
  });
});
