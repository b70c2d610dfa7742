// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFixture, messageOf } from "../core/clientFixture";
import type { Message } from "../core/records";
import { recordingPlatform, TestPage } from "../app/testPage";
import { fitPicture, MessageLine } from "./lines";
import { createLocalUrl, releaseLocalUrl } from "./preparePicture";

afterEach(cleanup);

function show(line: Message, self = false) {
  const { platform } = recordingPlatform({ mediaUrl: (path) => `media:${path}` });
  render(
    <TestPage client={makeFixture().client} platform={platform}>
      <MessageLine line={line} self={self} name="ann" peer="Ann" timestamps={false} />
    </TestPage>,
  );
}

describe("MessageLine", () => {
  it("draws a text line with a style it cannot read in the default style", () => {
    show(messageOf("a", 1, "ann", { body: "hello", data: { style: { font: "tahoma", size: 30 } as never } }));
    const msg = screen.getByText("hello").closest(".vm-msg") as HTMLElement;
    expect(msg.style.fontSize).toBe("10pt");
    expect(msg.style.fontFamily).toContain("Tahoma");
    expect(msg.style.getPropertyValue("--c-l")).toBe("#111111");
  });

  it("marks an emoticon-only line big, lays Hebrew out right to left, and names emoticons with their code", () => {
    show(messageOf("a", 1, "ann", { body: ":-)  (y)" }));
    expect(document.querySelector(".vm-line")).toHaveAttribute("data-big", "true");
    expect(screen.getByRole("img", { name: "happy" })).toHaveAttribute("data-tip", "happy  :-)");
    cleanup();
    show(messageOf("b", 2, "ann", { body: "שלום :)" }));
    expect(document.querySelector(".vm-msg")).toHaveAttribute("dir", "rtl");
    expect(document.querySelector(".vm-line")).not.toHaveAttribute("data-big");
  });

  it.each([
    ["an unknown kind", messageOf("a", 1, "ann", { kind: "sticker" })],
    ["a picture line without a picture", messageOf("a", 1, "ann", { kind: "image" })],
  ])("draws %s as a line this version can't show", (_, line) => {
    show(line);
    expect(screen.getByText("sent something this version of vorn can't show yet. Reload to update.")).toBeInTheDocument();
  });

  // A record the service sent without its data draws as well as it can and never takes the log down.
  it.each<[string, string, unknown, string]>([
    ["a text line without data", "text", undefined, "hi there"],
    ["a text line with null data", "text", null, "hi there"],
    ["a call line with null data", "call", null, "sent something this version of vorn can't show yet. Reload to update."],
    ["a picture line with null data", "image", null, "sent something this version of vorn can't show yet. Reload to update."],
  ])("draws %s", (_, kind, data, shown) => {
    show(messageOf("a", 1, "ann", { kind, body: "hi there", data: data as never }));
    expect(document.querySelector(".vm-line")).toHaveTextContent(shown);
  });

  it.each<[string, Record<string, unknown>, boolean, string]>([
    ["an ended webcam call", { outcome: "ended", video: true, seconds: 75 }, true, "🎥 Webcam call, 1:15"],
    ["a call the peer missed, on the caller's line", { outcome: "missed", video: false }, true, "📞 Voice call: no answer"],
    ["a call the user missed", { outcome: "missed", video: true }, false, "🎥 Missed webcam call from Ann"],
    ["a call the user declined", { outcome: "declined", video: false }, false, "📞 You declined the call"],
    ["a call the user was busy for", { outcome: "busy", video: false }, false, "📞 Missed call from Ann (you were in a call)"],
  ])("reads the record of %s", (_, call, self, text) => {
    show(messageOf("a", 1, self ? "me" : "ann", { kind: "call", body: "", data: { call } as never }), self);
    expect(document.querySelector(".vm-call-line")).toHaveTextContent(text);
  });

  it("never shows a local address a line from the service carries, and shows the page's own", () => {
    const picture = { id: "p1", width: 480, height: 360, animated: false, local: "blob:elsewhere/1" };
    show(messageOf("a", 1, "ann", { kind: "image", body: "", data: { picture } }));
    expect(screen.getByRole("img", { name: "Picture from ann" })).toHaveAttribute("src", "media:/api/messenger/pictures/p1");
    cleanup();
    const own = createLocalUrl(new Blob(["x"], { type: "image/png" }));
    show(messageOf("b", 0, "me", { kind: "image", body: "", pending: "sending", progress: 0.5, data: { picture: { ...picture, local: own } } }), true);
    const img = screen.getByRole("img", { name: "Picture from ann" });
    expect(img).toHaveAttribute("src", own);
    expect(img).toHaveAttribute("width", "240");
    expect(screen.getByText("Sending picture… 50%")).toBeInTheDocument();
    releaseLocalUrl(own);
  });

  it.each([
    ["a text", "text", "offline", "Not sent: offline"],
    ["a BUZZ", "buzz", "Not sent: you were offline too long.", "Not sent: you were offline too long."],
    ["a text that waited too long", "text", "Not sent: you were offline too long.", "Not sent: you were offline too long."],
  ])("offers to send %s that failed again", async (_name, kind, error, shown) => {
    const retried: string[] = [];
    const { platform } = recordingPlatform({});
    render(
      <TestPage client={makeFixture().client} platform={platform}>
        <MessageLine line={messageOf("a", 0, "me", { kind, pending: "failed", error, body: kind === "buzz" ? "" : "hi" })} self name="ann" peer="Ann" timestamps={false} onRetry={(id) => retried.push(id)} />
      </TestPage>,
    );
    expect(document.querySelector(".vm-note")!.textContent!.replace(/\s*Try again$/, "")).toBe(shown);
    screen.getByRole("button", { name: "Try again" }).click();
    expect(retried).toEqual(["a"]);
  });
});

// Stands for the engine's observer: `show` brings an element on screen and `hide` takes it off.
class ScreenWatcher {
  static all: ScreenWatcher[] = [];
  readonly watched = new Set<Element>();
  constructor(private readonly report: IntersectionObserverCallback) {
    ScreenWatcher.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  static watching(): Element[] {
    return ScreenWatcher.all.flatMap((w) => [...w.watched]);
  }
  static show(el: Element, on = true) {
    for (const w of ScreenWatcher.all)
      if (w.watched.has(el)) act(() => w.report([{ target: el, isIntersecting: on } as IntersectionObserverEntry], w as never));
  }
  static hide(el: Element) {
    ScreenWatcher.show(el, false);
  }
}

describe("the emoticons of a line", () => {
  // The motions running in each element, as the engine would tell them.
  let moving = new Set<Element>();
  beforeEach(() => {
    vi.stubGlobal("IntersectionObserver", ScreenWatcher);
    moving = new Set();
    Element.prototype.getAnimations = function (this: Element) {
      return moving.has(this) ? [{} as Animation] : [];
    };
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (Element.prototype as Partial<Element>).getAnimations;
  });

  function line(id: string, body: string, settled: boolean, kind = "text") {
    const picture = { id: "p1", width: 48, height: 36, animated: false };
    return <MessageLine key={id} line={messageOf(id, 1, "ann", { body, kind, ...(kind === "image" ? { data: { picture } } : {}) })} self={false} name="ann" peer="Ann" timestamps={false} settled={settled} />;
  }
  function showLines(...lines: React.ReactNode[]) {
    const { platform } = recordingPlatform({ mediaUrl: (path) => `media:${path}` });
    const page = render(
      <TestPage client={makeFixture().client} platform={platform}>
        {lines}
      </TestPage>,
    );
    return { page, lines: [...document.querySelectorAll(".vm-line")] };
  }

  it("rest until the line comes on screen, whether it came with an older page or new, and only lines with emoticons are watched", () => {
    const { lines } = showLines(line("a", "old :) one", true), line("b", "old, plain", true), line("c", "new :D", false), line("d", "a caption (y)", true, "image"), line("e", "new, plain", false));
    const [older, plain, fresh, picture, freshPlain] = lines;
    expect(ScreenWatcher.watching()).toEqual([older, fresh, picture]);
    for (const el of lines) expect(el).not.toHaveAttribute("data-shown");

    ScreenWatcher.show(older!);
    expect(older).toHaveAttribute("data-shown");
    for (const el of [fresh, picture]) expect(el).not.toHaveAttribute("data-shown");
    ScreenWatcher.show(fresh!);
    ScreenWatcher.show(picture!);
    for (const el of [fresh, picture]) expect(el).toHaveAttribute("data-shown");
    for (const el of [plain, freshPlain]) expect(el).not.toHaveAttribute("data-shown");
  });

  it("start again when the line comes back after leaving before they were done, and rest once done", () => {
    const { lines } = showLines(line("a", "new :)", false));
    const [el] = lines;
    ScreenWatcher.show(el!);
    moving.add(el!);
    ScreenWatcher.hide(el!);
    expect(el).not.toHaveAttribute("data-shown");
    expect(ScreenWatcher.watching()).toEqual([el]);

    ScreenWatcher.show(el!);
    expect(el).toHaveAttribute("data-shown");
    moving.delete(el!);
    ScreenWatcher.hide(el!);
    expect(el).toHaveAttribute("data-shown");
    expect(ScreenWatcher.watching()).toEqual([]);
  });

  it("are not waited for any longer once the line is gone", () => {
    const { page } = showLines(line("a", "old :)", true));
    expect(ScreenWatcher.watching()).toHaveLength(1);
    page.unmount();
    expect(ScreenWatcher.watching()).toEqual([]);
  });
});

describe("fitPicture", () => {
  it.each([
    [480, 360, 240, 180],
    [100, 50, 100, 50],
    [4000, 10, 240, 24],
    [10, 10, 24, 24],
  ])("%i x %i fits as %i x %i", (w, h, width, height) => expect(fitPicture(w, h)).toEqual({ width, height }));
});
