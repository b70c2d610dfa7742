// The call window's status texts.
import type { CallView, EndReason } from "../core/calls";
import { formatDuration } from "../app/calls/records";

export function callEndText(why: EndReason, name: string, seconds: number | null): string {
  switch (why) {
    case "hung-up":
      return seconds === null ? "Call ended" : `Call ended (${formatDuration(seconds)})`;
    case "cancelled":
      return "Call cancelled";
    case "no-answer":
      return `${name} didn't answer.`;
    case "declined":
      return `${name} declined the call.`;
    case "busy":
      return `${name} is busy.`;
    case "unavailable":
      return `${name} can't take a call right now.`;
    case "answered-elsewhere":
      return "Answered on another computer.";
    case "failed":
      return `Couldn't connect to ${name} directly. One of your networks blocks direct calls.`;
    case "lost":
      return `${name} stopped answering.`;
    case "no-devices":
      return "Vorn Messenger can't use your microphone or camera. Check that they are connected and that no other program is using them.";
  }
}

export function callStatusText(view: CallView, name: string): string {
  const { phase } = view;
  switch (phase.name) {
    case "starting":
      return view.role === "caller" ? "Getting ready…" : "Answering…";
    case "ringing":
      return `Calling ${name}…`;
    case "connecting":
      return "Connecting…";
    case "connected":
      return "";
    case "reconnecting":
      return "Reconnecting…";
    case "ended":
      return callEndText(phase.why, name, phase.seconds);
  }
}
