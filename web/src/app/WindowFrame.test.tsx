// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFixture } from "../core/clientFixture";
import { buzzingMs, useBuzzing } from "./buzzing";
import { fakeMediaQueries, recordingPlatform, TestPage } from "./testPage";
import { WindowFrame, type WindowFrameProps } from "./WindowFrame";

const reducedMotion = "(prefers-reduced-motion: reduce)";

function frame(props: WindowFrameProps = {}) {
  const { platform, recorded } = recordingPlatform();
  const view = render(
    <TestPage client={makeFixture().client} platform={platform}>
      <WindowFrame title="Ann" label="Conversation with Ann" {...props}>
        <p>body</p>
      </WindowFrame>
    </TestPage>,
  );
  const rerender = (next: WindowFrameProps) =>
    view.rerender(
      <TestPage client={makeFixture().client} platform={platform}>
        <WindowFrame title="Ann" label="Conversation with Ann" {...props} {...next}>
          <p>body</p>
        </WindowFrame>
      </TestPage>,
    );
  return { recorded, rerender, section: () => screen.getByRole("dialog", { name: "Conversation with Ann" }) };
}

describe("the window frame", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  it("is a labelled, non-modal sheet with the title, its buttons and the body", () => {
    const onClose = vi.fn();
    const { section } = frame({ onClose, testId: "chat", active: false });
    expect(section()).toHaveAttribute("aria-modal", "false");
    expect(section()).toHaveClass("vm-win");
    expect(section()).toHaveAttribute("data-sheet", "true");
    expect(section()).toHaveAttribute("data-active", "false");
    expect(section()).toHaveAttribute("data-testid", "chat");
    expect(screen.getByText("Ann")).toHaveClass("vm-title-text");
    expect(screen.getByRole("button", { name: "Minimize" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(screen.getByText("body").parentElement).toHaveClass("vm-body");
  });

  it("shows the wordmark instead of the title, and no Close without onClose", () => {
    frame({ wordmark: true });
    expect(screen.getByText("vorn!")).toBeInTheDocument();
    expect(screen.getByText("MESSENGER")).toBeInTheDocument();
    expect(screen.queryByText("Ann")).toBeNull();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
  });

  it("minimises the native window from the button and a double click, unless the page handles it", async () => {
    const user = userEvent.setup();
    const { recorded } = frame();
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    await user.dblClick(screen.getByText("Ann"));
    expect(recorded.calls.filter((c) => c === "minimize")).toHaveLength(2);
    cleanup();
    const onMinimize = vi.fn();
    const second = frame({ onMinimize });
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    expect(onMinimize).toHaveBeenCalledOnce();
    expect(second.recorded.calls).not.toContain("minimize");
  });

  it("drags the native window from a primary press on the title bar, not from its buttons", () => {
    const onFocus = vi.fn();
    const { recorded } = frame({ onFocus });
    const bar = screen.getByTestId("titlebar");
    fireEvent.pointerDown(bar, { button: 0 });
    fireEvent.pointerDown(bar, { button: 2 });
    fireEvent.pointerDown(screen.getByRole("button", { name: "Minimize" }), { button: 0 });
    expect(recorded.calls.filter((c) => c === "drag")).toHaveLength(1);
    expect(onFocus).toHaveBeenCalledTimes(3);
  });

  it("leaves a right click in the title bar to the shell's application menu, the focus staying in the box", () => {
    frame();
    const bar = screen.getByTestId("titlebar");
    const box = screen.getByText("body").appendChild(document.createElement("textarea"));
    box.focus();
    expect(bar).toHaveAttribute("data-app-menu");
    // A false answer is a prevented default: the right press takes no focus, the left one still may.
    expect(fireEvent.mouseDown(screen.getByText("Ann"), { button: 2 })).toBe(false);
    expect(fireEvent.mouseDown(bar, { button: 0 })).toBe(true);
    // The shell hears of the click only through the web view's context menu request.
    expect(fireEvent.contextMenu(screen.getByText("Ann"))).toBe(true);
    expect(box).toHaveFocus();
  });

  it("closes on Escape unless something inside handled it", () => {
    const onClose = vi.fn();
    frame({ onClose });
    const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    handled.preventDefault();
    screen.getByText("body").dispatchEvent(handled);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("body"), { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe("a BUZZ on the frame", () => {
  let media: ReturnType<typeof fakeMediaQueries>;
  beforeEach(() => {
    media = fakeMediaQueries();
  });
  afterEach(cleanup);

  it("shakes the native window once for a fresh BUZZ, and flashes nothing", async () => {
    const { recorded, section, rerender } = frame();
    rerender({ buzzedAt: Date.now() });
    await waitFor(() => expect(recorded.calls).toContain("shake"));
    expect(section()).toHaveAttribute("data-buzz-flash", "false");
    await act(() => new Promise((resolve) => setTimeout(resolve, buzzingMs + 50)));
    expect(recorded.calls.filter((c) => c === "shake")).toHaveLength(1);
  });

  it("does nothing for a BUZZ more than 2 seconds old", async () => {
    const { recorded, section } = frame({ buzzedAt: Date.now() - 2500 });
    await act(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20))));
    expect(recorded.calls).not.toContain("shake");
    expect(section()).toHaveAttribute("data-buzz-flash", "false");
  });

  // The clock stands still at `at`: a BUZZ is fresh only while it is less than 2000 ms old.
  it.each([
    [0, true],
    [1999, true],
    [2000, false],
    [2001, false],
  ])("treats a BUZZ %i ms old at the next frame as fresh: %s", async (age, fresh) => {
    const at = 1_000_000;
    const now = () => at;
    const { result } = renderHook(() => useBuzzing(at - age, now));
    await act(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 20))));
    expect(result.current).toBe(fresh);
  });

  it.each([
    ["reduced motion is on", true, true],
    ["the shake is turned off", false, false],
  ])("flashes instead of shaking when %s, for 720 ms", async (_, reduced, buzzShake) => {
    media.set(reducedMotion, reduced);
    const { recorded, section, rerender } = frame({ buzzShake });
    const buzzed = performance.now();
    rerender({ buzzedAt: Date.now() });
    await waitFor(() => expect(section()).toHaveAttribute("data-buzz-flash", "true"));
    await waitFor(() => expect(section()).toHaveAttribute("data-buzz-flash", "false"));
    // Timers may run a millisecond early by this clock.
    expect(performance.now() - buzzed).toBeGreaterThanOrEqual(buzzingMs - 2);
    expect(recorded.calls).not.toContain("shake");
  });
});
