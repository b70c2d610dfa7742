// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFixture } from "../../core/clientFixture";
import type { Contact } from "../../core/records";
import { offlinePresence } from "../../core/presence";
import { FakeClock } from "../../core/testkit";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../testPage";
import { InCall, type Calls } from "./calls";
import { CallButtons } from "./CallButtons";
import { otherRingId, ringId } from "./callsFixture";
import { RingingBar } from "./RingingBar";
import { RingTracker } from "./rings";

function fakeCalls() {
  const rings = new RingTracker(new FakeClock());
  return {
    rings,
    inCall: new InCall(),
    start: vi.fn<Calls["start"]>(),
    answer: vi.fn<Calls["answer"]>(),
    decline: vi.fn<Calls["decline"]>((ring) => rings.dismiss(ring.callId)),
  };
}

function mount(node: React.ReactNode, calls: Calls | undefined) {
  const { platform } = recordingPlatform(calls ? { calls } : {});
  return render(
    <TestPage client={makeFixture().client} platform={platform}>
      {node}
    </TestPage>,
  );
}

const contact = (state: Contact["state"], calls?: boolean, online = true): Contact => ({
  handle: "ann",
  displayName: "Ann Lee",
  avatar: null,
  group: "Friends",
  state,
  requestMessage: null,
  presence: { ...offlinePresence, online, ...(calls === undefined ? {} : { calls }) },
});

describe("the call buttons", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  it("show nothing in a window without calls", () => {
    mount(<CallButtons peer="ann" contact={contact("accepted", true)} name="Ann Lee" />, undefined);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it.each([
    ["an accepted contact whose program takes no calls", contact("accepted", false), "needs Vorn on a computer"],
    ["an accepted contact without the calls flag", contact("accepted"), "needs Vorn on a computer"],
    ["an offline contact", contact("accepted", undefined, false), "offline"],
    ["a contact who has not answered the request yet", contact("pending_out", true), "they haven't accepted you yet"],
    ["a contact whose request is not answered yet", contact("pending_in", true), "you haven't accepted them yet"],
    ["no contact", null, "not on your Messenger List"],
  ])("are dimmed for %s, saying why, and open nothing", (_, who, why) => {
    const calls = fakeCalls();
    mount(<CallButtons peer="ann" contact={who} name="Ann Lee" />, calls);
    for (const name of ["Call Ann Lee", "Webcam call with Ann Lee"]) {
      const button = screen.getByRole("button", { name });
      expect(button).toHaveAttribute("aria-disabled", "true");
      expect(button).toHaveAttribute("title", `Ann Lee can't take calls now (${why})`);
      fireEvent.click(button);
      expect(screen.queryByRole("alertdialog")).toBeNull();
    }
    expect(calls.start).not.toHaveBeenCalled();
  });

  it.each([
    ["Call Ann Lee", "Voice call Ann Lee", "Call Ann Lee?", "Call", false],
    ["Webcam call with Ann Lee", "Webcam call Ann Lee", "Start a webcam call with Ann Lee?", "Start webcam call", true],
  ])("%s asks first, then rings", (label, tip, question, confirm, video) => {
    const calls = fakeCalls();
    mount(<CallButtons peer="ann" contact={contact("accepted", true)} name="Ann Lee" />, calls);
    const button = screen.getByRole("button", { name: label });
    expect(button).toHaveAttribute("title", tip);
    expect(button).not.toHaveAttribute("aria-disabled");

    fireEvent.click(button);
    let ask = screen.getByRole("alertdialog", { name: label });
    expect(ask).toHaveTextContent(question);
    expect(screen.getByRole("button", { name: confirm })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(calls.start).not.toHaveBeenCalled();

    fireEvent.click(button);
    ask = screen.getByRole("alertdialog", { name: label });
    fireEvent.click(screen.getByRole("button", { name: confirm }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(calls.start.mock.calls).toEqual([["ann", video]]);
  });

  it.each([
    ["a call window is open", (calls: ReturnType<typeof fakeCalls>) => calls.inCall.set(true), "You're in a call"],
    ["a call rings", (calls: ReturnType<typeof fakeCalls>) => void calls.rings.onEvent({ t: "call", ev: "ring", callId: ringId, peer: "bob" }), "A call is ringing"],
  ])("are dimmed while %s, saying so, and come back after it", (_, busy, why) => {
    const calls = fakeCalls();
    mount(<CallButtons peer="ann" contact={contact("accepted", true)} name="Ann Lee" />, calls);
    act(() => busy(calls));
    for (const name of ["Call Ann Lee", "Webcam call with Ann Lee"]) {
      const button = screen.getByRole("button", { name });
      expect(button).toHaveAttribute("aria-disabled", "true");
      expect(button).toHaveAttribute("title", why);
      fireEvent.click(button);
      expect(screen.queryByRole("alertdialog")).toBeNull();
    }
    expect(calls.start).not.toHaveBeenCalled();
    act(() => {
      calls.inCall.set(false);
      calls.rings.dismiss(ringId);
    });
    expect(screen.getByRole("button", { name: "Call Ann Lee" })).not.toHaveAttribute("aria-disabled");
  });
});

describe("the ringing bar", () => {
  beforeEach(() => void fakeMediaQueries());
  afterEach(cleanup);

  it("shows the peer's pending ring, answers it either way, and goes with the ring", () => {
    const calls = fakeCalls();
    mount(<RingingBar peer="ann" name="Ann Lee" />, calls);
    expect(screen.queryByRole("alert")).toBeNull();

    act(() => void calls.rings.onEvent({ t: "call", ev: "ring", callId: ringId, peer: "Ann", video: true }));
    const bar = screen.getByRole("alert");
    expect(bar).toHaveTextContent("Ann Lee wants to show you their webcam…");
    expect(bar.querySelector("b")).toHaveTextContent("Ann Lee");
    expect(bar.querySelector(".vm-camera-icon")).toBeInTheDocument();
    const ring = calls.rings.get("ann");
    fireEvent.click(screen.getByRole("button", { name: "Answer" }));
    fireEvent.click(screen.getByRole("button", { name: "Answer with webcam" }));
    expect(calls.answer.mock.calls).toEqual([
      [ring, false],
      [ring, true],
    ]);

    act(() => void calls.rings.onEvent({ t: "call", ev: "ring", callId: otherRingId, peer: "ann" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Ann Lee is calling you…");
    expect(screen.getByRole("alert").querySelector(".vm-phone-icon")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Ignore" }));
    expect(calls.decline).toHaveBeenCalledWith(expect.objectContaining({ callId: otherRingId }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("ignores another peer's ring and shows nothing without calls", () => {
    const calls = fakeCalls();
    mount(<RingingBar peer="ann" name="Ann Lee" />, calls);
    act(() => void calls.rings.onEvent({ t: "call", ev: "ring", callId: ringId, peer: "bob" }));
    expect(screen.queryByRole("alert")).toBeNull();
    cleanup();
    mount(<RingingBar peer="ann" name="Ann Lee" />, undefined);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
