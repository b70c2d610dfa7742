import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dismissToast, showToast, useToasts } from "./toasts";

const ids = () => useToasts.getState().items.map((t) => t.id);
const toast = (id: string, title = id) => ({ id, title, body: "has signed in." });

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const id of ids()) dismissToast(id);
    vi.useRealTimers();
  });

  it("keeps the newest three; a fourth pushes out the oldest", () => {
    for (const id of ["a", "b", "c", "d"]) showToast(toast(id));
    expect(ids()).toEqual(["b", "c", "d"]);
    expect(vi.getTimerCount()).toBe(3);
  });

  it("moves a toast shown again with its id to the end, with its new text and a full 5 seconds", () => {
    showToast(toast("a"));
    showToast(toast("b"));
    vi.advanceTimersByTime(4000);
    showToast(toast("a", "again"));
    expect(ids()).toEqual(["b", "a"]);
    expect(useToasts.getState().items[1]?.title).toBe("again");
    vi.advanceTimersByTime(1000);
    expect(ids()).toEqual(["a"]);
    vi.advanceTimersByTime(3999);
    expect(ids()).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([]);
  });

  it("dismisses one toast at once and cancels its timer", () => {
    showToast(toast("a"));
    showToast(toast("b"));
    dismissToast("a");
    expect(ids()).toEqual(["b"]);
    expect(vi.getTimerCount()).toBe(1);
  });
});
