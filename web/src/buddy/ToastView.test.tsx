// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingPlatform, TestPage, fakeMediaQueries } from "../app/testPage";
import { dismissToast, showToast, useToasts, type Toast } from "../app/toasts";
import { makeFixture } from "../core/clientFixture";
import { ToastView } from "./ToastView";

function mount() {
  const f = makeFixture();
  const { platform, recorded } = recordingPlatform({
    chats: {
      open: (peer, options) => void recorded.calls.push(`open ${peer} ${JSON.stringify(options)}`),
      buzz: () => {},
      closeAll: () => {},
    },
  });
  const view = render(
    <TestPage client={f.client} platform={platform}>
      <ToastView />
    </TestPage>,
  );
  return { view, recorded };
}

const ids = () => useToasts.getState().items.map((t) => t.id);

describe("the toasts", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(() => {
    for (const id of ids()) dismissToast(id);
    cleanup();
    vi.useRealTimers();
  });

  it("stack in a polite live region that names the product on each toast", () => {
    mount();
    act(() => showToast({ id: "on:bob", handle: "bob", avatar: "preset:dj", title: "Bob", body: "has signed in." }));
    const region = screen.getByRole("status");
    expect(region).toHaveClass("vm-toasts");
    expect(region).toHaveAttribute("aria-live", "polite");
    expect(region).toHaveAttribute("data-dock", "none");
    expect(region).toHaveAttribute("data-tray", "false");
    const toast = screen.getByRole("button", { name: /Bob/ });
    expect(toast).toHaveClass("vm-toast");
    expect(toast.querySelector(".vm-toast-head")?.textContent).toBe(" vorn! MESSENGER");
    expect(toast.querySelector(".vm-toast-title")?.textContent).toBe("Bob");
    expect(toast.textContent).toContain("Bob has signed in.");
    expect(toast.querySelector(".vm-avatar .vm-preset-avatar")).not.toBeNull();
  });

  it.each<[Toast, string[]]>([
    // the toast, what a click opens
    [{ id: "on:bob", handle: "bob", title: "Bob", body: "has signed in." }, ['open bob {"focus":true}']],
    [{ id: "offline", title: "You have 2 offline messages", body: "They arrived while you were signed out." }, []],
  ])("a click on %j opens %j and takes the toast away", async (toast, opened) => {
    const { recorded } = mount();
    act(() => showToast(toast));
    const button = screen.getByRole("button", { name: new RegExp(toast.title) });
    // A toast about no one shows the product's coin instead of a picture.
    expect(button.querySelector(":scope > .vm-avatar")).toEqual(toast.handle ? expect.anything() : null);
    fireEvent.click(button);
    expect(recorded.calls).toEqual(opened);
    expect(ids()).toEqual([]);
  });

  it("stops every pending removal timer when the view goes away", () => {
    vi.useFakeTimers();
    const { view } = mount();
    act(() => {
      showToast({ id: "a", title: "A", body: "" });
      showToast({ id: "b", title: "B", body: "" });
    });
    expect(vi.getTimerCount()).toBeGreaterThanOrEqual(2);
    const before = vi.getTimerCount();
    view.unmount();
    expect(vi.getTimerCount()).toBe(before - 2);
  });
});
