// The texts of call records, the lines the service writes into both users' conversations.

/** `data.call` of a message of kind "call", shown as the service sends it. */
export interface CallRecord {
  outcome: string;
  video?: boolean;
  seconds?: number;
}

/** m:ss, or h:mm:ss from an hour on; fractions are cut and negative values count as 0. */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.trunc(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.trunc(s / 3600);
  const m = Math.trunc((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

/** The line's text; `self` when the line is the user's own. Nothing for an outcome it does not know. */
export function callRecordText(record: CallRecord, self: boolean, name: string): string | undefined {
  const kind = record.video ? "Webcam call" : "Voice call";
  switch (record.outcome) {
    case "ended":
      return `${kind}, ${formatDuration(record.seconds ?? 0)}`;
    case "missed":
      return self ? `${kind}: no answer` : `Missed ${record.video ? "webcam" : "voice"} call from ${name}`;
    case "declined":
      return self ? `${name} declined the call` : "You declined the call";
    case "busy":
      return self ? `${name} was busy` : `Missed call from ${name} (you were in a call)`;
    case "failed":
      return "Call failed: couldn't connect directly";
    default:
      return undefined;
  }
}
