import { describe, expect, it } from "vitest";
import type { MessengerSignal } from "../native";
import { callSignals, isSdp, parseCallControl, parseCallEvent, type CallEvent } from "./signalling";

const callId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";
const ring = { t: "call", callId, peer: "ann", ev: "ring", video: true };

describe("the SDP rule", () => {
  it.each([
    ["CR LF lines", sdp, true],
    ["LF lines", "v=0\no=- 1 2 IN IP4 127.0.0.1\n", true],
    ["12000 characters", "v=0\n" + "a".repeat(11_996), true],
    ["12001 characters", "v=0\n" + "a".repeat(11_997), false],
    ["no v=0 first", "o=- 1 2\r\nv=0\r\n", false],
    ["v=0 without a line break", "v=0 o=-", false],
    ["a tab", "v=0\r\na=x\ty\r\n", false],
    ["a non-ASCII letter", "v=0\r\ns=café\r\n", false],
    ["a NUL", "v=0\r\ns=\u0000\r\n", false],
  ])("%s", (_, text, ok) => {
    expect(isSdp(text)).toBe(ok);
  });
});

describe("parseCallEvent", () => {
  it("answers only the known fields", () => {
    expect(parseCallEvent({ ...ring, extra: 1, at: 5 })).toEqual(ring);
    expect(parseCallEvent({ t: "call", callId, peer: "bob", ev: "offer", sdp })).toEqual({ t: "call", callId, peer: "bob", ev: "offer", sdp });
  });

  it.each<[string, Record<string, unknown>]>([
    ["another kind of event", { ...ring, t: "message" }],
    ["a call id that is no UUID", { ...ring, callId: "123" }],
    ["a missing call id", { t: "call", peer: "ann", ev: "ring" }],
    ["an empty peer", { ...ring, peer: "" }],
    ["a peer over 80 characters", { ...ring, peer: "a".repeat(81) }],
    ["an unknown ev", { ...ring, ev: "hold" }],
    ["a video that is no boolean", { ...ring, video: "yes" }],
    ["an SDP without v=0", { t: "call", callId, peer: "ann", ev: "offer", sdp: "o=- 1 2\r\n" }],
    ["an SDP that is no text", { t: "call", callId, peer: "ann", ev: "offer", sdp: 5 }],
  ])("refuses %s", (_, event) => {
    expect(parseCallEvent(event)).toBeUndefined();
  });

  it("takes a peer of 80 characters, counted as code points", () => {
    expect(parseCallEvent({ ...ring, peer: "a".repeat(80) })?.peer).toHaveLength(80);
    expect(parseCallEvent({ ...ring, peer: "😀".repeat(80) })).toBeDefined();
  });

  it.each([null, 5, "call", []])("refuses %j", (value) => {
    expect(parseCallEvent(value)).toBeUndefined();
  });
});

describe("callSignals", () => {
  it("hands on only valid call events of event signals, and stops", () => {
    let send: (signal: MessengerSignal) => void = () => {};
    let stopped = false;
    const got: CallEvent[] = [];
    const stop = callSignals((callback) => {
      send = callback;
      return () => (stopped = true);
    })((event) => got.push(event));
    send({ type: "connected" });
    send({ type: "event", event: { t: "message", message: {} } });
    send({ type: "event", event: { ...ring, peer: "x".repeat(81) } });
    send({ type: "event", event: ring });
    expect(got).toEqual([ring]);
    stop();
    expect(stopped).toBe(true);
  });
});

describe("parseCallControl", () => {
  const padded = (length: number) => {
    const base = '{"t":"mute","on":true,"pad":""}';
    return base.replace('""', `"${"x".repeat(length - base.length)}"`);
  };

  it.each<[string, unknown, unknown]>([
    ["hang-up", '{"t":"hangup"}', { t: "hangup" }],
    ["mute", '{"t":"mute","on":true}', { t: "mute", on: true }],
    ["video off", '{"t":"video","on":false}', { t: "video", on: false }],
    ["200 characters", padded(200), { t: "mute", on: true }],
    ["201 characters", padded(201), undefined],
    ["not JSON", "mute", undefined],
    ["an unknown kind", '{"t":"hold"}', undefined],
    ["mute without on", '{"t":"mute"}', undefined],
    ["video with a text on", '{"t":"video","on":"yes"}', undefined],
    ["JSON that is no object", "[1,2]", undefined],
    ["no text", { t: "hangup" }, undefined],
  ])("%s", (_, text, control) => {
    expect(parseCallControl(text)).toEqual(control);
  });
});
