import { afterEach, describe, expect, it, vi } from "vitest";
import { dismissToast, useToasts } from "./toasts";
import { exportChatHistory, exportToastId } from "./exportHistory";
import { toastDownloads } from "./downloads";

function withBridge(invoke: (command: string, args: unknown) => Promise<unknown>) {
  (globalThis as { __vorn?: unknown }).__vorn = { label: "buddy-list", invoke, listen: () => () => {}, emit: async () => {} };
}

const shown = () => useToasts.getState().items.map(({ title, body }) => ({ title, body }));

afterEach(() => {
  for (const toast of useToasts.getState().items) dismissToast(toast.id);
  delete (globalThis as { __vorn?: unknown }).__vorn;
});

describe("exporting the chat history", () => {
  it.each([
    {
      what: "saved",
      answer: () => Promise.resolve({ name: "vorn-messenger-ann.json", path: "/home/ann/Downloads/vorn-messenger-ann.json" }),
      toast: { title: "Chat history saved:", body: "/home/ann/Downloads/vorn-messenger-ann.json" },
    },
    {
      what: "a folder that cannot be written",
      answer: () => Promise.reject({ kind: "os", message: "the download folder /home/ann/Downloads cannot be written: Permission denied" }),
      toast: { title: "Couldn't export your chat history:", body: "the download folder /home/ann/Downloads cannot be written: Permission denied" },
    },
    {
      what: "no session",
      answer: () => Promise.reject({ kind: "unauthorized" }),
      toast: { title: "Couldn't export your chat history:", body: "Sign in to vorn first." },
    },
    {
      what: "a call the shell refuses",
      answer: () => Promise.reject(new Error("Command export_history not allowed by ACL")),
      toast: { title: "Couldn't export your chat history:", body: "Command export_history not allowed by ACL" },
    },
  ])("$what: runs the native export once and says so in one toast", async ({ answer, toast }) => {
    const invoke = vi.fn((_command: string, _args: unknown) => answer());
    withBridge(invoke);
    await exportChatHistory();
    expect(invoke.mock.calls).toEqual([["export_history", {}]]);
    expect(shown()).toEqual([toast]);
    expect(useToasts.getState().items[0]?.id).toBe(exportToastId);
  });
});

describe("the download toasts", () => {
  it("shows each download of the window as it ends, and nothing for a payload of another shape", () => {
    let deliver: (payload: unknown) => void = () => {};
    const stop = toastDownloads({
      listen: (name, handler) => {
        expect(name).toBe("download-outcome");
        deliver = handler;
        return () => {};
      },
      emit: async () => {},
    });
    deliver({ outcome: "saved", name: "vorn-picture-Bob.png", path: "/home/ann/Downloads/vorn-picture-Bob.png" });
    deliver({ outcome: "failed", name: "vorn-picture-Cat.png", message: "Insufficient disk space" });
    deliver({ outcome: "saved", name: "x" });
    expect(shown()).toEqual([
      { title: "Saved:", body: "/home/ann/Downloads/vorn-picture-Bob.png" },
      { title: "Couldn't save vorn-picture-Cat.png:", body: "Insufficient disk space" },
    ]);
    stop();
  });
});
