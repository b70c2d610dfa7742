// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { listenChats, type ChatsMessage } from "../app/bus";
import { busNetwork, fakeOpener, ringId, signalFeed } from "../app/calls/callsFixture";
import { createCallManager } from "../app/calls";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../app/testPage";
import { contactOf, makeFixture } from "../core/clientFixture";
import { offlinePresence } from "../core/presence";
import { settle } from "../core/testkit";
import { createChatWindowCalls } from "./page";
import { ConversationView } from "./view";
import { stubViewDom } from "./viewTestDom";

beforeAll(() => {
  stubViewDom();
});
beforeEach(() => void fakeMediaQueries());
afterEach(cleanup);

/**
 * A conversation window with ann, opened for `ring` when given, on one bus with the buddy list's call
 * manager; the service's events reach both.
 */
async function conversation({ ring = null, calls = true }: { ring?: { callId: string; video: boolean } | null; calls?: boolean } = {}) {
  const f = makeFixture();
  f.service.contacts = [contactOf("ann", { displayName: "Ann", presence: { ...offlinePresence, online: true, calls } })];
  f.client.connect();
  await f.client.signIn();
  const network = busNetwork();
  const feed = signalFeed();
  const posted: ChatsMessage[] = [];
  const buddyBus = network.window("buddy-list");
  listenChats(buddyBus, (message) => void posted.push(message));
  const { opener, shown } = fakeOpener();
  createCallManager({
    opener,
    bus: buddyBus,
    api: { call: async () => {}, calls: async () => ({ calls: [] }) },
    subscribe: feed.subscribe,
    chats: { openRinging: () => {} },
    notifier: { notify: () => {} },
    name: (peer) => peer,
    search: "",
  });
  const bridge = createChatWindowCalls({ peer: "ann", bus: network.window("chat-ann"), subscribe: feed.subscribe, ring });
  const { platform } = recordingPlatform({ calls: bridge });
  render(
    <TestPage client={f.client} platform={platform}>
      <ConversationView peer="ann" active={true} />
    </TestPage>,
  );
  return { feed, posted, shown, bridge };
}

const ringingBar = () => screen.queryByRole("alert");

describe("the conversation window's calls", { timeout: 20000 }, () => {
  it.each([
    ["a webcam ring", { callId: ringId, video: true }, "Ann wants to show you their webcam…"],
    ["a voice ring", { callId: ringId, video: false }, "Ann is calling you…"],
    ["a ring id that is no UUID", { callId: "123", video: true }, null],
    ["no ring", null, null],
  ])("show the ringing bar above the log for %s the window was opened with", async (_name, ring, text) => {
    await conversation({ ring });
    const bar = ringingBar();
    if (text === null) return expect(bar).toBeNull();
    expect(bar).toHaveTextContent(text);
    expect(bar?.nextElementSibling).toHaveAttribute("role", "log");
  });

  it.each([
    ["Answer", { t: "call", peer: "ann", video: false, callId: ringId }, `call.html?peer=ann&video=0&callId=${ringId}`],
    ["Answer with webcam", { t: "call", peer: "ann", video: true, callId: ringId }, `call.html?peer=ann&video=1&callId=${ringId}`],
    ["Ignore", { t: "call-decline", callId: ringId }, null],
  ])("hand %s to the buddy list and drop the bar", async (button, message, address) => {
    const c = await conversation({ ring: { callId: ringId, video: true } });
    fireEvent.click(within(ringingBar()!).getByRole("button", { name: button }));
    await act(settle);
    expect(c.posted).toEqual([message]);
    expect(c.shown.map((s) => s.address)).toEqual(address ? [address] : []);
    expect(ringingBar()).toBeNull();
  });

  it("show a ring the service sends while the window is open, and drop it when the caller cancels", async () => {
    const c = await conversation();
    act(() => c.feed.send({ ev: "ring", peer: "ann", video: false }));
    expect(ringingBar()).toHaveTextContent("Ann is calling you…");
    act(() => c.feed.send({ ev: "cancelled", peer: "ann" }));
    expect(ringingBar()).toBeNull();
  });

  it.each([
    ["Call Ann", "Call", false],
    ["Webcam call with Ann", "Start webcam call", true],
  ])("place a call from the toolbar's %s button once it is confirmed", async (label, confirm, video) => {
    const c = await conversation();
    const tools = screen.getByRole("toolbar", { name: "Conversation tools" });
    fireEvent.click(within(tools).getByRole("button", { name: label }));
    fireEvent.click(await screen.findByRole("button", { name: confirm }));
    await act(settle);
    expect(c.posted).toEqual([{ t: "call", peer: "ann", video }]);
    expect(c.shown.map((s) => s.address)).toEqual([`call.html?peer=ann&video=${video ? 1 : 0}`]);
  });

  it("dim the toolbar's call buttons when the contact's program takes no calls", async () => {
    const c = await conversation({ calls: false });
    const tools = screen.getByRole("toolbar", { name: "Conversation tools" });
    const button = within(tools).getByRole("button", { name: "Call Ann" });
    expect(button).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(button);
    await act(settle);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(c.posted).toEqual([]);
  });
});
