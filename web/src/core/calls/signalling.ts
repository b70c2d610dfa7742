// What the two sides of a call say: the requests to the service, the service's call events and the
// control messages on the call's own data channel.
import { z } from "../../native/schema";
import type { SignalListener } from "../adapters";
import { uuidSchema } from "../handles";
import type { Unlisten } from "../native";
import { callLimits } from "./constants";

/** The body of POST /call, as the sending code builds it. */
export type CallRequest =
  | { op: "invite"; to: string; video: boolean }
  | { op: "cancel"; callId: string }
  | { op: "accept"; callId: string }
  | { op: "decline"; callId: string; busy?: boolean }
  | { op: "offer"; callId: string; sdp: string }
  | { op: "answer"; callId: string; sdp: string }
  | { op: "end"; callId: string; outcome: CallOutcome; seconds: number };

export type CallOutcome = "ended" | "failed";

/** Whether a text is an SDP the calls exchange: short, starting with "v=0" and a line break, printable ASCII and line breaks only. */
export function isSdp(text: string): boolean {
  return text.length <= callLimits.maxSdpLength && /^v=0\r?\n/.test(text) && /^[\x20-\x7e\r\n]*$/.test(text);
}

export const sdpSchema = z.string().refine(isSdp, { message: "not an SDP" });

const peerSchema = z.string().refine((text) => {
  const length = [...text].length;
  return length >= 1 && length <= callLimits.maxPeerLength;
}, { message: "must be 1 to 80 characters" });

export const callEventKinds = [
  "ring",
  "cancelled",
  "timeout",
  "accepted",
  "answered-elsewhere",
  "declined",
  "busy",
  "offer",
  "answer",
  "ended",
] as const;

export const callEventSchema = z.object({
  t: z.literal("call"),
  callId: uuidSchema,
  peer: peerSchema,
  ev: z.enum(callEventKinds),
  video: z.boolean().optional(),
  sdp: sdpSchema.optional(),
});

/** A call event of the service (a messenger event with `t` "call"). */
export type CallEvent = z.infer<typeof callEventSchema>;

/** The event with its known fields only, or undefined when it breaks a rule. */
export function parseCallEvent(value: unknown): CallEvent | undefined {
  const parsed = callEventSchema.safeParse(value);
  return parsed.success ? parsed.data : undefined;
}

/** Subscribing to the call events of the service; answers the stop operation. */
export type CallSignals = (listener: (event: CallEvent) => void) => Unlisten;

/** The call events among a window's signals: valid call events carried by "event" signals. */
export function callSignals(subscribe: SignalListener): CallSignals {
  return (listener) =>
    subscribe((signal) => {
      if (signal.type !== "event") return;
      const event = parseCallEvent(signal.event);
      if (event) listener(event);
    });
}

const currentCallSchema = z.object({
  callId: uuidSchema,
  peer: peerSchema,
  video: z.boolean(),
  role: z.enum(["caller", "callee"]),
  state: z.enum(["ringing", "accepted"]),
  /** The other side's last description. */
  sdp: sdpSchema.optional(),
});

/**
 * A call the service holds for this computer now: a ring to the user that nobody answered yet, or a
 * call this computer placed or took, with the description the other side sent last. It tells a
 * window what the event stream may have lost in a gap.
 */
export type CurrentCall = z.infer<typeof currentCallSchema>;

/** The well-formed calls of the service's answer; any other entry is left out. */
export function parseCurrentCalls(answer: { calls: unknown[] }): CurrentCall[] {
  const calls: CurrentCall[] = [];
  for (const entry of answer.calls) {
    const parsed = currentCallSchema.safeParse(entry);
    if (parsed.success) calls.push(parsed.data);
  }
  return calls;
}

export const callControlSchema = z.discriminatedUnion("t", [
  z.object({ t: z.literal("hangup") }),
  z.object({ t: z.literal("mute"), on: z.boolean() }),
  z.object({ t: z.literal("video"), on: z.boolean() }),
]);

/** A message on the call's data channel. */
export type CallControl = z.infer<typeof callControlSchema>;

/** The control message a text holds, or undefined for a text that is too long, not JSON or of another shape. */
export function parseCallControl(text: unknown): CallControl | undefined {
  if (typeof text !== "string" || text.length > callLimits.maxControlLength) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  const parsed = callControlSchema.safeParse(value);
  return parsed.success ? parsed.data : undefined;
}
