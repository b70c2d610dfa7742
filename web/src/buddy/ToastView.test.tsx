// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingPlatform, TestPage, fakeMediaQueries } from "../app/testPage";
import { dismissToast, showToast, useToasts, type Toast } from "../app/toasts";
import { makeFixture } from "../core/clientFixture";
import { mergeShown, ToastView, type ShownToast } from "./ToastView";
import { toastExitMs } from "./toastMotion";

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

  describe("moving", () => {
    // The engine's animations, recorded by element; the slots stack from the bottom up, 60 px apart.
    let made: { element: Element; frames: Keyframe[]; options: KeyframeAnimationOptions; animation: Animation }[];
    const saved = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetTop");
    beforeEach(() => {
      made = [];
      Element.prototype.animate = function (this: Element, frames: Keyframe[] | PropertyIndexedKeyframes | null, options?: number | KeyframeAnimationOptions) {
        const animation = { onfinish: null, cancel: () => {} } as unknown as Animation;
        made.push({ element: this, frames: frames as Keyframe[], options: options as KeyframeAnimationOptions, animation });
        return animation;
      };
      Object.defineProperty(HTMLElement.prototype, "offsetTop", {
        configurable: true,
        get(this: HTMLElement) {
          if (!this.classList.contains("vm-toast-slot")) return 0;
          const slots = [...this.parentElement!.children];
          return 600 - (slots.length - slots.indexOf(this)) * 60;
        },
      });
    });
    afterEach(() => {
      delete (Element.prototype as Partial<Element>).animate;
      if (saved) Object.defineProperty(HTMLElement.prototype, "offsetTop", saved);
    });

    const titles = () => [...document.querySelectorAll(".vm-toast-title")].map((t) => t.textContent);
    const of = (title: string, which: "button" | "slot") => {
      const button = screen.getByRole("button", { name: new RegExp(title) });
      const element = which === "button" ? button : button.parentElement!;
      return made.filter((m) => m.element === element);
    };

    it("slides the oldest out in its place when a fourth comes, springs the new one in and moves the others up from where they were", () => {
      mount();
      act(() => {
        for (const name of ["A", "B", "C"]) showToast({ id: name, title: name, body: "" });
      });
      expect(of("C", "button").at(-1)!.frames[0]).toMatchObject({ transform: "translateX(0px) translateY(40px) scale(0.9)", opacity: 0 });
      act(() => showToast({ id: "D", title: "D", body: "" }));
      // A left the store but is still drawn, at the top, sliding 60 px right while it fades.
      expect(ids()).toEqual(["B", "C", "D"]);
      expect(titles()).toEqual(["A", "B", "C", "D"]);
      const exit = of("A", "button").at(-1)!;
      expect(exit.frames.at(-1)).toMatchObject({ opacity: 0 });
      expect(String(exit.frames.at(-1)!.transform)).toMatch(/^translateX\(60px\)/);
      // The stack grew at the bottom: every slot above moved up by one place, starting where it was
      // drawn (60 px lower) and springing up.
      for (const title of ["A", "B", "C"]) expect(of(title, "slot").at(-1)!.frames[0]).toMatchObject({ transform: "translateX(0px) translateY(60px) scale(1)" });
      const moves = made.length;
      act(() => exit.animation.onfinish!.call(exit.animation, {} as AnimationPlaybackEvent));
      expect(titles()).toEqual(["B", "C", "D"]);
      // The top one going moves nothing below it.
      expect(made.length).toBe(moves);
    });

    it("shows the toasts that were there when the view came without springing them in", () => {
      showToast({ id: "early", title: "Early", body: "" });
      mount();
      expect(of("Early", "button")).toEqual([]);
      act(() => showToast({ id: "late", title: "Late", body: "" }));
      expect(of("Late", "button").at(-1)!.frames[0]).toMatchObject({ transform: "translateX(0px) translateY(40px) scale(0.9)", opacity: 0 });
      expect(of("Late", "button").at(-1)!.options.duration).toBeGreaterThan(toastExitMs);
    });
  });
});

describe("mergeShown", () => {
  const t = (id: string) => ({ id, title: id, body: "" });
  const shown = (entries: string) => entries.split(" ").filter(Boolean).map((e): ShownToast => ({ toast: t(e.replace("~", "")), leaving: e.startsWith("~") }));
  it.each([
    // drawn before, the store now, drawn after (~ slides out)
    ["", "a", "a"],
    ["a b c", "b c d", "~a b c d"],
    ["a b c", "a c", "a ~b c"],
    ["a b c", "b c a", "b c a"],
    ["~a b c", "b c d", "~a b c d"],
    ["~a b", "a b", "a b"],
  ])("drawn %j, store %j: draws %j", (before, items, after) => {
    expect(mergeShown(shown(before), items.split(" ").map(t))).toEqual(shown(after));
  });
});
