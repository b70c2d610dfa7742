// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeFixture } from "../core/clientFixture";
import type { CallPhase, CallView, EndReason } from "../core/calls";
import { fakeMediaQueries, recordingPlatform, TestPage } from "../app/testPage";
import { CallWindow, callCloseDelayMs, crtKey, type CallSession } from "./CallWindow";
import { callEndText, callStatusText } from "./texts";

const tones = vi.hoisted(() => ({ log: [] as string[] }));
vi.mock("../ui/callTones", () => ({
  loopTone: (name: string, volume: number) => {
    tones.log.push(`loop ${name} ${volume}`);
    return () => void tones.log.push(`stop ${name}`);
  },
  playTone: (name: string) => void tones.log.push(`play ${name}`),
}));

class FakeSession implements CallSession {
  view: CallView = {
    role: "caller",
    peer: "ann",
    phase: { name: "starting" },
    myVideo: false,
    theirVideo: false,
    muted: false,
    theirMuted: false,
    local: null,
    remote: null,
    fps: null,
    notice: null,
  };
  private listeners = new Set<(view: CallView) => void>();
  hangup = vi.fn(() => this.set({ phase: { name: "ended", why: this.view.phase.name === "ringing" ? "cancelled" : "hung-up", seconds: null } }));
  setMuted = vi.fn((on: boolean) => this.set({ muted: on }));
  setVideo = vi.fn((on: boolean) => this.set({ myVideo: on }));
  get = () => this.view;
  subscribe = (listener: (view: CallView) => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  set(changes: Partial<CallView>) {
    act(() => {
      this.view = { ...this.view, ...changes };
      for (const listener of [...this.listeners]) listener(this.view);
    });
  }
  phase(phase: CallPhase) {
    this.set({ phase });
  }
}

function callWindow(role: "caller" | "callee" = "caller") {
  const session = new FakeSession();
  session.view = { ...session.view, role };
  const close = vi.fn();
  const resize = vi.fn();
  let nativeClose: (() => void) | undefined;
  const closeRequests = (handler: () => void) => {
    nativeClose = handler;
    return () => void (nativeClose = undefined);
  };
  const { platform } = recordingPlatform();
  const view = render(
    <TestPage client={makeFixture().client} platform={platform}>
      <CallWindow session={session} peer="ann" close={close} resize={resize} closeRequests={closeRequests} />
    </TestPage>,
  );
  return { session, close, resize, view, nativeClose: () => act(() => nativeClose?.()) };
}

const status = () => screen.getByRole("status");
const connected = (connectedAt: number): CallPhase => ({ name: "connected", acceptedAt: connectedAt - 1000, connectedAt });

describe("the call window's texts", () => {
  it.each<[EndReason, number | null, string]>([
    ["hung-up", null, "Call ended"],
    ["hung-up", 75, "Call ended (1:15)"],
    ["hung-up", 3725, "Call ended (1:02:05)"],
    ["cancelled", null, "Call cancelled"],
    ["no-answer", null, "Ann didn't answer."],
    ["declined", null, "Ann declined the call."],
    ["busy", null, "Ann is busy."],
    ["unavailable", null, "Ann can't take a call right now."],
    ["answered-elsewhere", null, "Answered on another computer."],
    ["failed", 0, "Couldn't connect to Ann directly. One of your networks blocks direct calls."],
    ["lost", 40, "Ann stopped answering."],
    ["no-devices", null, "Vorn Messenger can't use your microphone or camera. Check that they are connected and that no other program is using them."],
  ])("%s (%s s) ends with %s", (why, seconds, text) => {
    expect(callEndText(why, "Ann", seconds)).toBe(text);
  });

  it.each<[CallView["role"], CallPhase, string]>([
    ["caller", { name: "starting" }, "Getting ready…"],
    ["callee", { name: "starting" }, "Answering…"],
    ["caller", { name: "ringing" }, "Calling Ann…"],
    ["callee", { name: "connecting", acceptedAt: 1 }, "Connecting…"],
    ["caller", connected(5), ""],
    ["caller", { name: "reconnecting", acceptedAt: 1, connectedAt: 2, since: 3 }, "Reconnecting…"],
    ["caller", { name: "ended", why: "busy", seconds: null }, "Ann is busy."],
  ])("a %s in %o reads %s", (role, phase, text) => {
    expect(callStatusText({ role, phase } as CallView, "Ann")).toBe(text);
  });
});

describe("the call window", () => {
  beforeEach(() => {
    fakeMediaQueries();
    tones.log = [];
    localStorage.clear();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each<[EndReason, string]>([
    ["unavailable", "Ann is calling you."],
    ["cancelled", "That call has ended."],
  ])("ends a call the service refused (%s) with the service's words alone", (why, words) => {
    const { session } = callWindow();
    session.set({ phase: { name: "ended", why, seconds: null }, notice: words });
    expect(status().textContent).toBe(words);
  });

  it("walks a placed call through its phases with its texts, title, size and tones", () => {
    const { session, resize } = callWindow();
    expect(status()).toHaveTextContent("Getting ready…");
    expect(document.title).toBe("ann - Voice Call");
    expect(screen.getByRole("button", { name: /Webcam/ })).toBeDisabled();
    expect(resize).toHaveBeenLastCalledWith(false);

    session.phase({ name: "ringing" });
    expect(status()).toHaveTextContent("Calling ann…");
    expect(screen.getByRole("button", { name: /Cancel/ })).toHaveAttribute("title", "Stop calling");
    expect(tones.log).toEqual(["loop ringback 0.06"]);

    session.phase({ name: "connecting", acceptedAt: Date.now() });
    expect(tones.log).toEqual(["loop ringback 0.06", "stop ringback"]);
    session.phase(connected(Date.now()));
    act(() => void vi.advanceTimersByTime(75_000));
    expect(status()).toHaveTextContent("1:15");
    session.phase({ name: "reconnecting", acceptedAt: 0, connectedAt: 0, since: 0 });
    session.phase(connected(Date.now()));
    expect(tones.log.filter((t) => t === "play connect")).toHaveLength(1);

    session.set({ theirMuted: true, notice: "Your camera isn't available." });
    expect(status()).toHaveTextContent(/ · ann muted Your camera isn't available\.$/);

    session.set({ theirVideo: true });
    expect(document.title).toBe("ann's Webcam");
    expect(resize).toHaveBeenLastCalledWith(true);
    expect(screen.getByLabelText("ann's webcam")).toBeInTheDocument();
    session.set({ theirVideo: false });
    expect(resize).toHaveBeenLastCalledWith(false);
    expect(screen.queryByLabelText("ann's webcam")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Hang Up/ }));
    expect(session.hangup).toHaveBeenCalledOnce();
    expect(status()).toHaveTextContent("Call ended");
    expect(tones.log.at(-1)).toBe("play hangup");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("closes itself 5 s after the end, and at once when closed after the end", () => {
    const ending = callWindow();
    ending.session.phase({ name: "ended", why: "declined", seconds: null });
    expect(status()).toHaveTextContent("ann declined the call.");
    act(() => void vi.advanceTimersByTime(callCloseDelayMs - 1));
    expect(ending.close).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(ending.close).toHaveBeenCalledOnce();
    cleanup();

    const closing = callWindow();
    closing.session.phase({ name: "ended", why: "busy", seconds: null });
    closing.nativeClose();
    expect(closing.close).toHaveBeenCalledOnce();
    closing.view.unmount();
    act(() => void vi.advanceTimersByTime(callCloseDelayMs));
    expect(closing.close).toHaveBeenCalledOnce();
  });

  it.each<[string, CallPhase]>([
    ["while it rings", { name: "ringing" }],
    ["while it runs", connected(1000)],
  ])("ends the call as Hang up does and closes at once when the window manager closes the window %s", (_, phase) => {
    const { session, close, nativeClose } = callWindow();
    session.phase(phase);
    nativeClose();
    expect(session.hangup).toHaveBeenCalledOnce();
    expect(close).toHaveBeenCalledOnce();
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("asks before a running call is closed from its frame", () => {
    const { session, close } = callWindow();
    session.phase({ name: "ringing" });
    const ask = () => fireEvent.click(screen.getByRole("button", { name: "Close" }));
    ask();
    const confirmation = screen.getByRole("alertdialog", { name: "End the call?" });
    expect(confirmation).toHaveTextContent("End the call with ann?");
    fireEvent.click(screen.getByRole("button", { name: "Keep talking" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(session.hangup).not.toHaveBeenCalled();

    ask();
    fireEvent.click(screen.getByRole("button", { name: "End call" }));
    expect(session.hangup).toHaveBeenCalledOnce();
    expect(status()).toHaveTextContent("Call cancelled");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(close).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(callCloseDelayMs));
    expect(close).toHaveBeenCalledOnce();
  });

  it("mutes, turns the webcam on with its options, and keeps the old TV look across windows", () => {
    const { session } = callWindow("callee");
    session.phase({ name: "connecting", acceptedAt: 0 });
    expect(status()).toHaveTextContent("Connecting…");
    fireEvent.click(screen.getByRole("button", { name: "Mute" }));
    expect(session.setMuted).toHaveBeenCalledWith(true);
    expect(screen.getByRole("button", { name: "Unmute" })).toHaveAttribute("aria-pressed", "true");

    fireEvent.click(screen.getByRole("button", { name: /Webcam/ }));
    expect(session.setVideo).toHaveBeenCalledWith(true);
    expect(screen.getByLabelText("Your webcam")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: "Show my webcam" }));
    expect(screen.queryByLabelText("Your webcam")).toBeNull();
    expect(screen.getByText("ann has no webcam on")).toBeInTheDocument();

    session.set({ theirVideo: true, fps: 14 });
    expect(screen.getByText("Webcam: 14 fps")).toBeInTheDocument();
    expect(document.querySelector(".vm-call-stage")).not.toHaveAttribute("data-crt");
    fireEvent.click(screen.getByRole("checkbox", { name: "Old TV look" }));
    expect(localStorage.getItem(crtKey)).toBe("1");
    expect(document.querySelector(".vm-call-stage")).toHaveAttribute("data-crt");
    cleanup();

    const again = callWindow();
    again.session.set({ myVideo: true });
    expect(screen.getByRole("checkbox", { name: "Old TV look" })).toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Show my webcam" })).toBeChecked();
  });
});
