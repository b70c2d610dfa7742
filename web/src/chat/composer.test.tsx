// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { contactOf, makeFixture } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import { recordingPlatform, TestPage } from "../app/testPage";
import { ConversationView } from "./view";

beforeAll(() => {
  Object.assign(URL, { createObjectURL: () => "blob:test/1", revokeObjectURL: () => {} });
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  Element.prototype.scrollTo ??= function () {};
});
afterEach(cleanup);

async function conversation({ peerOnline = true } = {}) {
  const f = makeFixture();
  f.service.contacts = [contactOf("ann", { displayName: "Ann", presence: { ...offlinePresence, online: peerOnline } })];
  f.client.connect();
  await f.client.signIn();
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
});
