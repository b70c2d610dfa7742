// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { contactOf, makeFixture, messageOf } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import { ok, settle, status, unreachable } from "../core/testkit";
import { recordingPlatform, TestPage } from "../app/testPage";
import { useWindowManager } from "../app/windowManager";
import { ChatPage } from "./page";
import { stubViewDom } from "./viewTestDom";

beforeAll(stubViewDom);
beforeEach(() => useWindowManager.getState().closeAll());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/**
 * The conversation window's page for Ann, whose last line is unread, in a window that has the desktop's
 * focus or not; answers the fixture and what the window told the buddy list it read.
 */
async function openWindow({ focused, buzzOnOpen }: { focused: boolean; buzzOnOpen: boolean }) {
  vi.spyOn(document, "hasFocus").mockReturnValue(focused);
  const f = makeFixture();
  f.service.contacts = [contactOf("ann", { displayName: "Ann", presence: { ...offlinePresence, online: true } })];
  f.service.lines = [messageOf("m1", 1, "me"), messageOf("m2", 2, "ann")];
  f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 2, lastReadSeq: 1, unread: 1, lastMessageAt: 1 }];
  const told: [number, boolean][] = [];
  const { platform } = recordingPlatform({ reads: (_peer, seq, live) => void told.push([seq, live]) });
  f.client.connect();
  await f.client.signIn();
  render(
    <TestPage client={f.client} platform={platform}>
      <ChatPage peer="ann" buzzOnOpen={buzzOnOpen} close={() => {}} />
    </TestPage>,
  );
  await act(settle);
  await screen.findByText("m2");
  await act(() => f.clock.advance(5000));
  return { f, told, reads: () => f.transport.sent("POST", "/read").map((r) => r.body) };
}

describe("a conversation window reads its peer's lines only while it has the focus", () => {
  it.each([
    ["opened by a new line", false],
    ["opened by a BUZZ", true],
  ])("a window %s without the focus leaves the line unread, here and on the service", async (_case, buzzOnOpen) => {
    const { f, told, reads } = await openWindow({ focused: false, buzzOnOpen });
    expect(f.client.conversation("ann")).toMatchObject({ unread: 1, lastReadSeq: 1 });
    expect(reads()).toEqual([]);
    expect(told.every(([seq, live]) => seq === 1 && !live)).toBe(true);
    expect(useWindowManager.getState().focused).toBeNull();
  });

  it("a window opened with the focus reads the line at once and tells the service", async () => {
    const { f, told, reads } = await openWindow({ focused: true, buzzOnOpen: false });
    expect(f.client.conversation("ann")).toMatchObject({ unread: 0, lastReadSeq: 2 });
    expect(reads()).toEqual([{ with: "ann", seq: 2 }]);
    expect(told.at(-1)).toEqual([2, true]);
  });
});

describe("the conversation's Clear history", () => {
  it("asks through the shell with a button that says Clear, and clears only once answered yes", async () => {
    const asked: [string, Record<string, unknown> | undefined][] = [];
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn((cmd: string, args?: Record<string, unknown>) => {
      if (!cmd.startsWith("plugin:dialog|")) return new Promise<unknown>(() => {});
      asked.push([cmd, args]);
      return new Promise<unknown>((resolve) => (answer = resolve));
    });
    window.__vorn = { label: "chat-ann", invoke, listen: () => () => {}, emit: async () => {} };
    try {
      const { f } = await openWindow({ focused: true, buzzOnOpen: false });
      const user = userEvent.setup();
      await user.click(screen.getByRole("menuitem", { name: "Conversation" }));
      await user.click(await screen.findByRole("menuitem", { name: "Clear history" }));
      await act(settle);
      expect(asked).toEqual([["plugin:dialog|confirm", { message: "Clear your history with ann? Only you stop seeing it.", okLabel: "Clear" }]]);
      const cleared = () => f.transport.sent("POST", "/clear").map((r) => r.body);
      expect(cleared()).toEqual([]);
      answer(true);
      await act(settle);
      expect(cleared()).toEqual([{ with: "ann" }]);
    } finally {
      delete window.__vorn;
    }
  });
});

describe("a conversation window before its client has signed in", () => {
  /** The page for Ann over a client starting with nothing stored to show (a full data folder), `me` answered by `answer`. */
  async function startWindow(answer: "unreachable" | "busy" | "signed-out" | "refused") {
    const f = makeFixture();
    f.service.contacts = [contactOf("ann", { displayName: "Ann" })];
    f.service.lines = [messageOf("m1", 1, "ann")];
    f.service.summaries = [{ id: "conv-ann", peer: "ann", lastSeq: 1, lastReadSeq: 1, unread: 0, lastMessageAt: 1 }];
    if (answer === "unreachable") f.transport.on("GET", "/me", unreachable);
    else if (answer === "busy") f.transport.on("GET", "/me", () => status(503, "The service is busy."));
    else if (answer === "refused") f.transport.on("GET", "/me", () => status(401, "Sign in to vorn first."));
    else f.service.signedIn = false;
    const close = vi.fn();
    const { platform } = recordingPlatform();
    f.client.connect();
    void f.client.start();
    const { container } = render(
      <TestPage client={f.client} platform={platform}>
        <ChatPage peer="ann" buzzOnOpen={false} close={close} />
      </TestPage>,
    );
    await act(settle);
    return { f, close, container };
  }

  it.each([
    { answer: "unreachable" as const, shown: "Can't reach vorn" },
    { answer: "busy" as const, shown: "The service is busy." },
  ])("while the service fails ($answer) it draws a frame saying so that closes the window, then the conversation once signed in", async ({ answer, shown }) => {
    const { f, close } = await startWindow(answer);
    const waiting = screen.getByTestId("chat-waiting");
    expect(waiting).toHaveTextContent(shown);
    expect(waiting).toHaveAccessibleName("Conversation with ann");
    act(() => screen.getByRole("button", { name: "Close" }).click());
    expect(close).toHaveBeenCalledTimes(1);
    // The service answers at the start's next try: the conversation takes the frame's place.
    f.transport.on("GET", "/me", () => ok({ profile: f.service.profile, signedIn: true }));
    await act(() => f.clock.advance(2000));
    await screen.findByText("m1");
    expect(screen.queryByTestId("chat-waiting")).toBeNull();
  });

  // Nothing to wait for: the buddy list, or the sign-out of the account that follows, closes such a window.
  it.each(["signed-out" as const, "refused" as const])("%s, with no try to come, it draws nothing", async (answer) => {
    const { container } = await startWindow(answer);
    expect(screen.queryByTestId("chat-waiting")).toBeNull();
    expect(container.textContent).toBe("");
  });
});
