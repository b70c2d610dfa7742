// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { startCallPage } from "./startCallPage";

describe("the call page's start", () => {
  afterEach(() => {
    delete window.__vorn;
    history.replaceState(null, "", "/call.html");
  });

  it.each([
    ["?peer=ann&video=0&callId=123", "a call id that is no UUID"],
    ["?video=1", "no peer"],
    ["?peer=%20&video=1", "a blank peer"],
  ])("with %s (%s) destroys its window at once and asks nothing else", async (search) => {
    const invoke = vi.fn(async () => undefined);
    const listen = vi.fn(() => () => {});
    window.__vorn = { label: "call", invoke, listen, emit: vi.fn(async () => {}) };
    history.replaceState(null, "", `/call.html${search}`);
    await startCallPage();
    expect(invoke.mock.calls).toEqual([["plugin:window|destroy", {}]]);
    expect(listen).not.toHaveBeenCalled();
  });

  it("outside the desktop shell closes the page", async () => {
    const close = vi.spyOn(window, "close").mockImplementation(() => {});
    history.replaceState(null, "", "/call.html?peer=ann&video=1");
    await startCallPage();
    expect(close).toHaveBeenCalledOnce();
  });
});
