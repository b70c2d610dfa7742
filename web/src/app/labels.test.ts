import { describe, expect, it } from "vitest";
import {
  callUrl,
  chatLabel,
  chatUrl,
  dialogLabel,
  dialogUrl,
  readCallAddress,
  readChatAddress,
  lastingChatSearch,
  readDialogAddress,
} from "./labels";
import type { Dialog } from "./dialogs";

describe("window labels", () => {
  it.each([
    [" Ann.B ", "chat-ann_2e_b"],
    ["Anna.B", "chat-anna_2e_b"],
    ["x_y", "chat-x_5f_y"],
    ["a b", "chat-a_20_b"],
    ["grin😀", "chat-grin_1f600_"],
    ["ünï", "chat-_fc_n_ef_"],
    ["", "chat-"],
  ])("the conversation with %j is %s", (peer, label) => {
    expect(chatLabel(peer)).toBe(label);
  });

  it.each<[Dialog, string]>([
    [{ kind: "request", handle: "x_y" }, "dialog-request-x_5f_y"],
    [{ kind: "about" }, "dialog-about"],
    [{ kind: "add" }, "dialog-add"],
    [{ kind: "add", handle: "" }, "dialog-add"],
    [{ kind: "add", handle: "Bob" }, "dialog-add-bob"],
    [{ kind: "denied", handle: "😀", message: "no" }, "dialog-denied-_1f600_"],
    [{ kind: "prefs", section: "privacy" }, "dialog-prefs"],
    [{ kind: "picture", src: "/api/messenger/pictures/1", from: "Ann", width: 4, height: 3 }, "dialog-picture"],
  ])("the dialog %j is %s", (dialog, label) => {
    expect(dialogLabel(dialog)).toBe(label);
  });
});

describe("page addresses", () => {
  const awkward = "a&b=c#d%e f+g?h";

  it("keeps every character of a peer, a call id and a theme", () => {
    const url = chatUrl({ peer: awkward, theme: "da&rk", buzz: true, ring: { callId: "c#1%", video: true } });
    expect(url.startsWith("chat.html?peer=")).toBe(true);
    expect(url).not.toContain("#");
    expect(readChatAddress(url.slice(url.indexOf("?")))).toEqual({
      peer: awkward,
      theme: "da&rk",
      buzz: true,
      ring: { callId: "c#1%", video: true },
    });
  });

  it("writes the parameters in order and leaves out the ones not asked for", () => {
    expect(chatUrl({ peer: "ann" })).toBe("chat.html?peer=ann");
    expect(chatUrl({ peer: "ann", theme: "dark", buzz: true })).toBe("chat.html?peer=ann&theme=dark&buzz=1");
    expect(chatUrl({ peer: "ann", ring: { callId: "c1", video: false } })).toBe("chat.html?peer=ann&ring=c1&ringVideo=0");
    expect(callUrl({ peer: "ann", video: true, callId: "c1", theme: "vanilla" })).toBe("call.html?peer=ann&video=1&callId=c1&theme=vanilla");
  });

  it("round-trips a dialog whose texts hold &, =, # and %", () => {
    const dialog: Dialog = { kind: "denied", handle: awkward, message: "100% = no & #sorry" };
    const url = dialogUrl(dialog, "dark");
    expect(readDialogAddress(url.slice(url.indexOf("?")))).toEqual(dialog);
    expect(new URLSearchParams(url.slice(url.indexOf("?"))).get("theme")).toBe("dark");
  });

  it.each([
    ["no parameter", "?theme=dark"],
    ["text that is no JSON", "?d=%7Bkind"],
    ["an unknown kind", `?d=${encodeURIComponent(JSON.stringify({ kind: "nope" }))}`],
    ["a request without its handle", `?d=${encodeURIComponent(JSON.stringify({ kind: "request" }))}`],
  ])("reads no dialog from %s", (_, search) => {
    expect(readDialogAddress(search)).toBeNull();
  });

  it.each([
    ["a BUZZ", chatUrl({ peer: "ann", theme: "dark", buzz: true }), "?peer=ann&theme=dark"],
    ["a ringing call", chatUrl({ peer: awkward, ring: { callId: "c1", video: true } }), `?${new URLSearchParams({ peer: awkward })}`],
    ["both", chatUrl({ peer: "ann", buzz: true, ring: { callId: "c1", video: false } }), "?peer=ann"],
    ["nothing once-only", chatUrl({ peer: "ann", theme: "vanilla" }), "?peer=ann&theme=vanilla"],
  ])("a conversation's address opened by %s keeps only what lasts", (_, url, lasting) => {
    const search = lastingChatSearch(url.slice(url.indexOf("?")));
    expect(search).toBe(lasting);
    expect(readChatAddress(search)).toMatchObject({ buzz: false, ring: null });
  });

  it("reads no conversation or call without a peer", () => {
    expect(readChatAddress("?theme=dark")).toBeNull();
    expect(readChatAddress("?peer=%20")).toBeNull();
    expect(readCallAddress("?video=1")).toBeNull();
    expect(readCallAddress(callUrl({ peer: awkward, video: false }).slice(9))).toEqual({ peer: awkward, video: false, callId: null, theme: null });
  });
});
