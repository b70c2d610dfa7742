import { describe, expect, it } from "vitest";
import { isUsableCandidate, preferVp8, splitCandidates, usableCandidates } from "./candidates";
import { description, hostCandidate } from "./fakePeer";

const at = (address: string, port: number | string) => `candidate:1 1 udp 2122260223 ${address} ${port} typ host`;

describe("splitCandidates", () => {
  it("takes the candidates out with their section and keeps every other line", () => {
    const { bare, candidates } = splitCandidates(description([hostCandidate(1), hostCandidate(2)]));
    expect(candidates).toEqual([
      { candidate: hostCandidate(1), sdpMid: "0", sdpMLineIndex: 0 },
      { candidate: hostCandidate(2), sdpMid: "0", sdpMLineIndex: 0 },
    ]);
    expect(bare).toBe(description());
    expect(bare).not.toContain("a=end-of-candidates");
    expect(bare.split("\r\n")).toContain("m=video 9 UDP/TLS/RTP/SAVPF 96");
  });

  it("gives a candidate before its section's mid line that section's id", () => {
    const sdp = ["v=0", "m=audio 9 RTP 0", "a=candidate:1 1 udp 1 10.0.0.1 5000 typ host", "a=mid:audio", "m=video 9 RTP 96", "a=candidate:2 1 udp 1 10.0.0.2 5001 typ host", "a=mid:cam", ""].join("\n");
    const { bare, candidates } = splitCandidates(sdp);
    expect(candidates.map((c) => [c.sdpMid, c.sdpMLineIndex])).toEqual([["audio", 0], ["cam", 1]]);
    expect(bare).toBe(["v=0", "m=audio 9 RTP 0", "a=mid:audio", "m=video 9 RTP 96", "a=mid:cam", ""].join("\r\n"));
  });

  it("gives a candidate without any section index 0 and no id", () => {
    expect(splitCandidates("v=0\r\na=candidate:1 1 udp 1 10.0.0.1 5000 typ host\r\n").candidates).toEqual([
      { candidate: "candidate:1 1 udp 1 10.0.0.1 5000 typ host", sdpMid: null, sdpMLineIndex: 0 },
    ]);
  });
});

describe("isUsableCandidate", () => {
  it.each([
    ["a private IPv4 address", at("192.168.1.20", 50_000), true],
    ["a host name on port 50000", at("0a1b2c3d-1111-2222-3333-444455556666.local", 50_000), true],
    ["an IPv6 address", at("2001:db8::1", 50_000), true],
    ["port 1024", at("10.0.0.1", 1024), true],
    ["port 65535", at("10.0.0.1", 65_535), true],
    ["port 80", at("10.0.0.1", 80), false],
    ["port 1023", at("10.0.0.1", 1023), false],
    ["port 65536", at("10.0.0.1", 65_536), false],
    ["a port that is no number", at("10.0.0.1", "5e4"), false],
    ["0.0.0.0", at("0.0.0.0", 50_000), false],
    ["230.1.2.3", at("230.1.2.3", 50_000), false],
    ["224.0.0.1", at("224.0.0.1", 50_000), false],
    ["239.255.255.250", at("239.255.255.250", 50_000), false],
    ["240.0.0.1 (not multicast)", at("240.0.0.1", 50_000), true],
    ["ff02::1", at("ff02::1", 50_000), false],
    ["FF0E::1 in capitals", at("FF0E::1", 50_000), false],
    ["an empty address", "candidate:1 1 udp 2122260223  50000 typ host", false],
    ["a line too short", "candidate:1 1 udp", false],
  ])("%s", (_, candidate, usable) => {
    expect(isUsableCandidate(candidate)).toBe(usable);
  });

  it("keeps the first 16 of 20 usable candidates, after leaving out the unusable ones", () => {
    const records = [at("0.0.0.0", 50_000), ...Array.from({ length: 20 }, (_, i) => hostCandidate(i))].map((candidate) => ({
      candidate,
      sdpMid: "0",
      sdpMLineIndex: 0,
    }));
    expect(usableCandidates(records, 16).map((r) => r.candidate)).toEqual(Array.from({ length: 16 }, (_, i) => hostCandidate(i)));
  });
});

describe("preferVp8", () => {
  const codec = (mimeType: string, clockRate = 90_000) => ({ mimeType, clockRate });

  it.each([
    ["VP8 moves first", ["video/H264", "video/VP8", "video/VP9"], ["video/VP8", "video/H264", "video/VP9"]],
    ["every VP8 entry, in order", ["video/rtx", "video/VP8", "video/H264", "video/vp8"], ["video/VP8", "video/vp8", "video/rtx", "video/H264"]],
    ["already first", ["video/VP8", "video/AV1"], ["video/VP8", "video/AV1"]],
    ["no VP8 keeps the order", ["video/VP9", "video/H264"], ["video/VP9", "video/H264"]],
  ])("%s", (_, given, order) => {
    const set: string[][] = [];
    preferVp8({ setCodecPreferences: (codecs) => set.push(codecs.map((c) => c.mimeType)) }, given.map((m) => codec(m)));
    expect(set).toEqual([order]);
  });

  it("does nothing without codecs or without codec preferences, and ignores a refusal", () => {
    const set: unknown[] = [];
    preferVp8({ setCodecPreferences: (codecs) => set.push(codecs) }, []);
    preferVp8({ setCodecPreferences: (codecs) => set.push(codecs) }, undefined);
    preferVp8({}, [codec("video/VP8")]);
    expect(set).toEqual([]);
    expect(() =>
      preferVp8({ setCodecPreferences: () => { throw new Error("InvalidModificationError"); } }, [codec("video/VP8")]),
    ).not.toThrow();
  });
});
