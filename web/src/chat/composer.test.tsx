// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { MessengerCache } from "../core/cached";
import { contactOf, makeFixture, MemoryCache, messageOf } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import type { Contact, Message } from "../core/records";
import { ok, settle } from "../core/testkit";
import { recordingPlatform, TestPage } from "../app/testPage";
import type { LineProps } from "./lines";
import * as tokenize from "./tokenize";
import { ConversationView } from "./view";
import { stubViewDom } from "./viewTestDom";

// Every time the log renders a line's element, memoised or not, its id goes into `asked`; a text
// line actually drawn asks for the direction of its body.
const asked = vi.hoisted(() => [] as string[]);
vi.mock("./lines", async (importOriginal) => {
  const real = await importOriginal<typeof import("./lines")>();
  return {
    ...real,
    MessageLine: function AskedLine(props: LineProps) {
      asked.push(props.line.id);
      return createElement(real.MessageLine, props);
    },
  };
});
vi.mock("./tokenize", async (importOriginal) => {
  const real = await importOriginal<typeof import("./tokenize")>();
  return { ...real, textDirection: vi.fn(real.textDirection) };
});
const drawn = () => [...new Set(vi.mocked(tokenize.textDirection).mock.calls.map(([body]) => body))];
const forgetRenders = () => {
  asked.length = 0;
  vi.mocked(tokenize.textDirection).mockClear();
};

let objectUrls = 0;
beforeAll(() => {
  Object.assign(URL, { createObjectURL: () => `blob:test/${++objectUrls}`, revokeObjectURL: () => {} });
  stubViewDom();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function conversation({
  peerOnline = true,
  state = "accepted" as Contact["state"],
  window = undefined as EventTarget | undefined,
  lines = [] as Message[],
  cache = undefined as MessengerCache | undefined,
} = {}) {
  const f = makeFixture({ ...(window ? { window } : {}), ...(cache ? { cache } : {}) });
  f.service.contacts = [contactOf("ann", { displayName: "Ann", state, presence: { ...offlinePresence, online: peerOnline } })];
  if (lines.length > 0) {
    f.service.lines = lines;
    f.transport.on("GET", "/history", () => ok({ messages: lines, hasMore: false }));
  }
  f.client.connect();
  // With a cache, the start reads it back first.
  await (cache ? f.client.start() : f.client.signIn());
  const { platform } = recordingPlatform();
  render(
    <TestPage client={f.client} platform={platform}>
      <ConversationView peer="ann" active={true} />
    </TestPage>,
  );
  const field = screen.getByRole("textbox", { name: "Message to Ann" }) as HTMLTextAreaElement;
  const send = screen.getByRole("button", { name: "Send" });
  const sent = () => f.transport.requests.filter((r) => r.method === "POST" && r.path === "/messages").map((r) => (r.body as { content: unknown }).content);
  return { f, field, send, sent };
}

describe("the composer", () => {
  it("sends on Enter, but not while an input method is composing, and Shift+Enter is a new line", async () => {
    const { f, field } = await conversation();
    fireEvent.change(field, { target: { value: "hello :)" } });
    fireEvent.keyDown(field, { key: "Enter", isComposing: true });
    fireEvent.keyDown(field, { key: "Enter", shiftKey: true });
    expect(field.value).toBe("hello :)");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("");
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toContain("hello :)");
  });

  it("sends what the box holds when Enter comes before the render of the text that went in", async () => {
    const { f, field } = await conversation();
    fireEvent.change(field, { target: { value: "one" } });
    // The text is in the box, but no change has reached the composer yet.
    field.value = "one two";
    fireEvent.keyDown(field, { key: "Enter" });
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["one two"]);
    expect(field.value).toBe("");
    field.value = "three";
    fireEvent.keyDown(field, { key: "Enter" });
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["one two", "three"]);
    expect(field.value).toBe("");
  });

  it.each([
    ["signed out of the messenger", "accepted" as const, true],
    ["to someone who is no accepted contact", "pending_out" as const, false],
  ])("sends nothing on Enter %s", async (_, state, signOut) => {
    const { f, field, sent } = await conversation({ state });
    if (signOut) await act(() => f.client.signOut());
    fireEvent.change(field, { target: { value: "hello" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.submit(field.closest("form")!);
    await act(async () => {});
    expect(f.client.conversation("ann").lines).toEqual([]);
    expect(sent()).toEqual([]);
    expect(field.value).toBe("hello");
  });

  it("while reconnecting, each line sent with Enter waits as a line of its own and goes out once back, in order", async () => {
    const target = new EventTarget();
    const { f, field, send, sent } = await conversation({ window: target });
    act(() => void target.dispatchEvent(new Event("offline")));
    expect(f.client.getSnapshot().conn).toBe("reconnecting");
    const texts = ["K-010", "K-011", "K-012"];
    for (const text of texts) {
      // Typing adds to what the box holds.
      fireEvent.change(field, { target: { value: field.value + text } });
      expect(send).toBeEnabled();
      fireEvent.keyDown(field, { key: "Enter" });
      expect(field.value).toBe("");
    }
    const c = f.client.conversation("ann");
    expect(c.lines.map((l) => `${l.body}|${l.pending}`)).toEqual(texts.map((t) => `${t}|sending`));
    expect(sent()).toEqual([]);
    await act(async () => void target.dispatchEvent(new Event("online")));
    await act(settle);
    expect(sent().map((content) => (content as { body: string }).body)).toEqual(texts);
  });

  it("while no send is taken, Enter breaks the line in the box instead, so the next line stays apart", async () => {
    const { f, field } = await conversation();
    await act(() => f.client.signOut());
    fireEvent.change(field, { target: { value: "K-010" } });
    // Not held back: the box puts its line break in.
    expect(fireEvent.keyDown(field, { key: "Enter" })).toBe(true);
    // A blank box takes no line break from Enter.
    fireEvent.change(field, { target: { value: " " } });
    expect(fireEvent.keyDown(field, { key: "Enter" })).toBe(false);
  });

  it("counts code points over the limit and disables Send", async () => {
    const { field, send } = await conversation();
    fireEvent.change(field, { target: { value: "😀".repeat(2001) } });
    expect(screen.getByText("1 characters over the limit")).toBeInTheDocument();
    expect(send).toBeDisabled();
    fireEvent.change(field, { target: { value: "😀".repeat(2000) } });
    expect(screen.queryByText(/over the limit/)).toBeNull();
    expect(send).toBeEnabled();
  });

  it("sends a staged picture without a caption when the text is blank", async () => {
    const { f, field, send } = await conversation();
    const sendPicture = vi.spyOn(f.client, "sendPicture");
    const input = screen.getByTestId("picture-input") as HTMLInputElement;
    const gif = new File(["GIF89a"], "a.gif", { type: "image/gif" });
    vi.stubGlobal("createImageBitmap", async () => ({ width: 3, height: 2, close() {} }));
    fireEvent.change(input, { target: { files: [gif] } });
    await screen.findByText("Picture ready to send", {}, { timeout: 10000 });
    fireEvent.change(field, { target: { value: "   " } });
    expect(send).toBeEnabled();
    fireEvent.click(send);
    expect(sendPicture).toHaveBeenCalledWith("ann", expect.objectContaining({ width: 3, height: 2, animated: true }), "   ");
    expect(f.client.conversation("ann").lines.at(-1)).toMatchObject({ kind: "image", body: "" });
    expect(screen.queryByText("Picture ready to send")).toBeNull();
  });

  it("a picture read back that never finished uploading asks to be chosen again: the chooser opens with its caption in the field, and the picture sent goes in its place", async () => {
    const picture = { id: "pic-gone", width: 4, height: 3, animated: false };
    const line = { ...messageOf("gone", 0, "me", { kind: "image", body: "look", data: { picture } }), pending: "sending" as const };
    const left = { id: "gone", peer: "ann", content: { kind: "image", pictureId: "pic-gone", caption: "look" }, firstAt: 1_700_000_000_000, line };
    const { f, field, send, sent } = await conversation({ cache: new MemoryCache({ v: 1, profile: null, outbox: [left] } as never) });
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
    const input = screen.getByTestId("picture-input") as HTMLInputElement;
    const opened = vi.spyOn(input, "click");
    fireEvent.click(screen.getByRole("button", { name: "Choose it again…" }));
    expect(opened).toHaveBeenCalledOnce();
    expect(field.value).toBe("look");
    vi.stubGlobal("createImageBitmap", async () => ({ width: 4, height: 3, close() {} }));
    fireEvent.change(input, { target: { files: [new File(["GIF89a"], "again.gif", { type: "image/gif" })] } });
    await screen.findByText("Picture ready to send", {}, { timeout: 10000 });
    fireEvent.click(send);
    await act(async () => f.clock.advance(0));
    const images = f.client.conversation("ann").lines.filter((l) => l.kind === "image");
    expect(images.map((l) => [l.id, l.body, l.pending ?? "sent"])).toEqual([["gone", "look", "sent"]]);
    expect(sent()).toEqual([{ kind: "image", pictureId: expect.not.stringMatching(/^pic-gone$/), caption: "look" }]);
  });

  it.each([
    [
      "from the toolbar's chooser",
      (input: HTMLInputElement, _field: HTMLTextAreaElement, file: File) => {
        fireEvent.click(screen.getByRole("button", { name: "Send a picture" }));
        fireEvent.change(input, { target: { files: [file] } });
      },
    ],
    ["pasted into the field", (_input: HTMLInputElement, field: HTMLTextAreaElement, file: File) => void fireEvent.paste(field, { clipboardData: { files: [file] } })],
  ])("a picture %s after the chooser asked for a failed one was left unanswered goes as a new line, the failed line staying", async (_case, pick) => {
    const picture = { id: "pic-gone", width: 4, height: 3, animated: false };
    const line = { ...messageOf("gone", 0, "me", { kind: "image", body: "look", data: { picture } }), pending: "sending" as const };
    const left = { id: "gone", peer: "ann", content: { kind: "image", pictureId: "pic-gone", caption: "look" }, firstAt: 1_700_000_000_000, line };
    const { f, field, send, sent } = await conversation({ cache: new MemoryCache({ v: 1, profile: null, outbox: [left] } as never) });
    const input = screen.getByTestId("picture-input") as HTMLInputElement;
    vi.spyOn(input, "click").mockImplementation(() => {});
    // The chooser opens and the user cancels it: no file comes.
    fireEvent.click(screen.getByRole("button", { name: "Choose it again…" }));
    fireEvent.change(field, { target: { value: "another one" } });
    vi.stubGlobal("createImageBitmap", async () => ({ width: 5, height: 5, close() {} }));
    pick(input, field, new File(["GIF89a"], "other.gif", { type: "image/gif" }));
    await screen.findByText("Picture ready to send", {}, { timeout: 10000 });
    fireEvent.click(send);
    await act(async () => f.clock.advance(0));
    const images = f.client.conversation("ann").lines.filter((l) => l.kind === "image");
    // The line sent is confirmed, so it comes before the failed line, which waits at the end.
    expect(images.map((l) => [l.id === "gone", l.body, l.pending ?? "sent"])).toEqual([
      [false, "another one", "sent"],
      [true, "look", "failed"],
    ]);
    expect(screen.getByRole("button", { name: "Choose it again…" })).toBeInTheDocument();
    expect(sent()).toEqual([{ kind: "image", pictureId: expect.not.stringMatching(/^pic-gone$/), caption: "another one" }]);
  });

  describe("a staged picture the strip no longer shows", () => {
    // Decodes that the test answers itself, one per picture chosen.
    function pictureDecodes() {
      const waiting: { resolve: (size: { width: number; height: number }) => void; reject: (error: Error) => void }[] = [];
      vi.stubGlobal(
        "createImageBitmap",
        () =>
          new Promise<{ width: number; height: number; close(): void }>((resolve, reject) => {
            waiting.push({ resolve: (size) => resolve({ ...size, close() {} }), reject });
          }),
      );
      return waiting;
    }
    const choose = (name: string, type = "image/gif") =>
      fireEvent.change(screen.getByTestId("picture-input"), { target: { files: [new File(["GIF89a"], name, { type })] } });

    async function stageFirst() {
      const decodes = pictureDecodes();
      const setup = await conversation();
      const sendPicture = vi.spyOn(setup.f.client, "sendPicture");
      choose("first.gif");
      await act(async () => decodes[0]!.resolve({ width: 3, height: 2 }));
      expect(screen.getByText(/3 × 2/)).toBeInTheDocument();
      return { ...setup, decodes, sendPicture };
    }

    it("is not sent while a replacement is being prepared, nor once that has failed", async () => {
      const { f, field, decodes, sendPicture } = await stageFirst();
      choose("second.gif");
      expect(screen.getByText("Getting the picture ready…")).toBeInTheDocument();
      fireEvent.change(field, { target: { value: "look" } });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(sendPicture).not.toHaveBeenCalled();
      await act(async () => decodes[1]!.reject(new Error("broken")));
      expect(screen.getByText("That picture can't be opened.")).toBeInTheDocument();
      fireEvent.change(field, { target: { value: "look again" } });
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.click(screen.getByRole("button", { name: "OK" }));
      expect(sendPicture).not.toHaveBeenCalled();
      expect(screen.queryByText("Picture ready to send")).toBeNull();
      expect(f.client.conversation("ann").lines.map((l) => l.kind)).toEqual(["text", "text"]);
    });

    it("is not sent after a rejected file took its place", async () => {
      const { field, sendPicture } = await stageFirst();
      choose("notes.txt", "text/plain");
      expect(await screen.findByText("That isn't a picture. Try a JPEG, PNG, WebP or GIF.")).toBeInTheDocument();
      fireEvent.keyDown(field, { key: "Enter" });
      fireEvent.click(screen.getByRole("button", { name: "OK" }));
      expect(screen.queryByText("Picture ready to send")).toBeNull();
      expect(sendPicture).not.toHaveBeenCalled();
    });

    it("stays the latest choice when an earlier one finishes later", async () => {
      const { decodes, sendPicture, send } = await stageFirst();
      choose("slow.gif");
      // The picture button waits for the preparation; a drop does not.
      const quick = new File(["GIF89a"], "quick.gif", { type: "image/gif" });
      fireEvent.drop(document.querySelector(".vm-im-main")!, { dataTransfer: { types: ["Files"], files: [quick] } });
      await act(async () => decodes[2]!.resolve({ width: 7, height: 5 }));
      await act(async () => decodes[1]!.resolve({ width: 9, height: 9 }));
      expect(screen.getByText(/7 × 5/)).toBeInTheDocument();
      expect(screen.queryByText("Getting the picture ready…")).toBeNull();
      fireEvent.click(send);
      expect(sendPicture).toHaveBeenCalledExactlyOnceWith("ann", expect.objectContaining({ width: 7, height: 5 }), "");
    });
  });

  it("BUZZes on Ctrl+G even to an offline contact, and the second within 10 s adds the note", async () => {
    const { f, field } = await conversation({ peerOnline: false });
    expect(screen.getByRole("button", { name: "BUZZ!" })).toBeDisabled();
    fireEvent.keyDown(field, { key: "g", ctrlKey: true });
    fireEvent.keyDown(field, { key: "G", ctrlKey: true });
    const lines = f.client.conversation("ann").lines;
    expect(lines.filter((l) => l.kind === "buzz")).toHaveLength(1);
    expect(lines.filter((l) => l.note)).toMatchObject([{ note: "error", body: "You can only BUZZ once every 10 seconds." }]);
  });

  it("says a dropped text file isn't a picture", async () => {
    await conversation();
    const main = document.querySelector(".vm-im-main")!;
    const file = new File(["notes"], "notes.txt", { type: "text/plain" });
    fireEvent.dragOver(main, { dataTransfer: { types: ["Files"], files: [file], dropEffect: "none" } });
    expect(screen.getByText("Drop a picture to send it to Ann")).toBeInTheDocument();
    fireEvent.drop(main, { dataTransfer: { types: ["Files"], files: [file] } });
    expect(await screen.findByText("That isn't a picture. Try a JPEG, PNG, WebP or GIF.", {}, { timeout: 10000 })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("status", { name: "" })?.textContent ?? "").not.toContain("isn't a picture");
  });

  it("puts an emoticon with a space in place of the selection and the caret after it", async () => {
    const { field } = await conversation();
    fireEvent.change(field, { target: { value: "ab XX cd" } });
    field.setSelectionRange(3, 5);
    fireEvent.click(screen.getByRole("button", { name: "Emoticons" }));
    fireEvent.click(await screen.findByRole("option", { name: "big grin :D" }, { timeout: 10000 }));
    expect(field.value).toBe("ab :D  cd");
    await waitFor(() => expect(field.selectionStart).toBe(6));
    await act(async () => {});
  });

  it("gives the keyboard back to the message box after a pick, also when the frame comes before the popover's timer", async () => {
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
      queueMicrotask(() => callback(0));
      return 0;
    });
    const { f, field } = await conversation();
    fireEvent.change(field, { target: { value: "so " } });
    const button = screen.getByRole("button", { name: "Emoticons" });
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("option", { name: "happy :)" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 30)));
    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe("so :) ".length);
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(f.client.conversation("ann").lines.map((l) => l.body)).toEqual(["so :)"]);
    // Closed without a pick, the popover hands the keyboard back to its button.
    fireEvent.click(button);
    await screen.findByRole("listbox", { name: "Emoticons" });
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await act(() => new Promise((resolve) => setTimeout(resolve, 30)));
    expect(document.activeElement).toBe(button);
  });
});

describe("a keystroke in the composer", () => {
  const lines = (count: number) => Array.from({ length: count }, (_, i) => messageOf(`l${i + 1}`, i + 1, i % 3 ? "ann" : "me"));
  async function withLog(count: number) {
    const setup = await conversation({ lines: lines(count) });
    await act(async () => {});
    expect(document.querySelectorAll(".vm-line")).toHaveLength(count);
    forgetRenders();
    return setup;
  }

  it("renders no line of the log again over 20 characters, while the box, Send and the typing signal follow", async () => {
    const { f, field, send } = await withLog(30);
    const typing = vi.spyOn(f.client, "typing");
    const stopTyping = vi.spyOn(f.client, "stopTyping");
    expect(send).toBeDisabled();
    for (let n = 1; n <= 20; n++) fireEvent.change(field, { target: { value: "x".repeat(n) } });
    expect(field.value).toBe("x".repeat(20));
    expect(send).toBeEnabled();
    expect(typing).toHaveBeenCalledTimes(20);
    fireEvent.change(field, { target: { value: "😀".repeat(2003) } });
    expect(screen.getByText("3 characters over the limit")).toBeInTheDocument();
    expect(send).toBeDisabled();
    fireEvent.change(field, { target: { value: "" } });
    expect(send).toBeDisabled();
    expect(stopTyping).toHaveBeenCalledOnce();
    expect(asked).toEqual([]);
    expect(drawn()).toEqual([]);
  });

  it("changes nothing on the page past the first keystroke until the box empties, and sends what it holds", async () => {
    const { f, field, send } = await withLog(3);
    const form = field.closest("form")!;
    const changes: string[] = [];
    const watch = new MutationObserver((records) => changes.push(...records.map((r) => `${(r.target as Element).className} ${r.attributeName ?? r.type}`)));
    watch.observe(form.parentElement!, { attributes: true, childList: true, subtree: true, characterData: true });
    const type = async (text: string) => {
      fireEvent.input(field, { target: { value: text } });
      await act(async () => {});
    };
    await type("h");
    expect(changes).toEqual(["vm-btn vm-send disabled"]);
    expect(send).toBeEnabled();
    for (const text of ["he", "hel", "hell", "hello"]) await type(text);
    expect(changes).toHaveLength(1);
    await type("");
    expect(changes).toHaveLength(2);
    expect(send).toBeDisabled();
    await type("bye");
    watch.disconnect();
    fireEvent.click(send);
    expect(f.client.conversation("ann").lines.at(-1)!.body).toBe("bye");
    expect(field.value).toBe("");
    expect(send).toBeDisabled();
  });

  it("keeps the events of typing at the box, hears each edit once, and lets keydown go on to the window", async () => {
    const { f, field } = await withLog(1);
    const typing = vi.spyOn(f.client, "typing");
    const above = document.querySelector(".vm-im")!;
    const heard: string[] = [];
    const kinds = ["keydown", "keypress", "textInput", "beforeinput", "input", "change", "keyup"];
    for (const kind of kinds) above.addEventListener(kind, () => heard.push(kind));
    document.addEventListener("selectionchange", () => heard.push("selectionchange"));
    field.focus();
    fireEvent.keyDown(field, { key: "a" });
    fireEvent.keyPress(field, { key: "a", charCode: 97 });
    field.dispatchEvent(new Event("textInput", { bubbles: true }));
    field.dispatchEvent(new InputEvent("beforeinput", { bubbles: true }));
    fireEvent.input(field, { target: { value: "a" } });
    fireEvent.keyUp(field, { key: "a" });
    document.dispatchEvent(new Event("selectionchange"));
    // The change that follows the edit when the box loses the focus is the same text again.
    fireEvent.change(field, { target: { value: "a" } });
    expect(heard).toEqual(["keydown"]);
    expect(typing).toHaveBeenCalledOnce();
    // Away from the box the page hears its events as before.
    field.blur();
    document.dispatchEvent(new Event("selectionchange"));
    fireEvent.keyUp(above, { key: "b" });
    expect(heard).toEqual(["keydown", "selectionchange", "keyup"]);
  });

  it.each([
    ["arrives from the peer", "l31"],
    ["is the user's own send", "draft"],
  ])("leaves the log alone, but a new line that %s is drawn, and only that one", async (_, body) => {
    const { f, field } = await withLog(30);
    fireEvent.change(field, { target: { value: "draft" } });
    if (body === "draft") fireEvent.keyDown(field, { key: "Enter" });
    else act(() => f.event({ t: "message", peer: "ann", message: messageOf("l31", 31, "ann") }));
    expect(field.value).toBe(body === "draft" ? "" : "draft");
    expect(screen.getByText(body)).toBeInTheDocument();
    expect(asked).toContain(f.client.conversation("ann").lines.at(-1)!.id);
    expect(drawn()).toEqual([body]);
    forgetRenders();
    fireEvent.change(field, { target: { value: "more" } });
    expect(asked).toEqual([]);
  });
});
