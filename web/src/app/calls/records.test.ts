import { describe, expect, it } from "vitest";
import { callRecordText, formatDuration } from "./records";

describe("call durations", () => {
  it.each([
    [0, "0:00"],
    [5, "0:05"],
    [59.9, "0:59"],
    [75, "1:15"],
    [600, "10:00"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [43_200, "12:00:00"],
    [-4, "0:00"],
    [Number.NaN, "0:00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("call record lines", () => {
  it.each([
    [{ outcome: "ended", video: false, seconds: 3725 }, true, "Voice call, 1:02:05"],
    [{ outcome: "ended", video: true, seconds: 75 }, false, "Webcam call, 1:15"],
    [{ outcome: "ended", video: false }, true, "Voice call, 0:00"],
    [{ outcome: "missed", video: true }, true, "Webcam call: no answer"],
    [{ outcome: "missed", video: true }, false, "Missed webcam call from Ann"],
    [{ outcome: "missed", video: false }, false, "Missed voice call from Ann"],
    [{ outcome: "declined", video: false }, true, "Ann declined the call"],
    [{ outcome: "declined", video: true }, false, "You declined the call"],
    [{ outcome: "busy", video: false }, true, "Ann was busy"],
    [{ outcome: "busy", video: false }, false, "Missed call from Ann (you were in a call)"],
    [{ outcome: "failed", video: true }, true, "Call failed: couldn't connect directly"],
    [{ outcome: "failed", video: false }, false, "Call failed: couldn't connect directly"],
    [{ outcome: "exploded", video: false }, true, undefined],
  ])("%o (own line %s) reads %s", (record, self, text) => {
    expect(callRecordText(record, self, "Ann")).toBe(text);
  });
});
