import { describe, expect, it } from "vitest";
import { FakeClock } from "../testkit";
import { defaultStunServers, stunServersFrom } from "./constants";
import { asTrack, FakePeer, FakeSender, FakeTrack } from "./fakePeer";
import { gathered, limitSender, peerConfiguration, receivedFps } from "./peer";

describe("the STUN server setting", () => {
  it.each<[string, string | undefined, readonly string[], number]>([
    ["unset gives the defaults", undefined, defaultStunServers, 0],
    ["empty gives none", "", [], 0],
    ["commas and spaces separate", "stun:a.example:3478, stun:b.example:19302", ["stun:a.example:3478", "stun:b.example:19302"], 0],
    ["other schemes are left out and reported", "turn:relay.example stun:a.example https://x", ["stun:a.example"], 2],
  ])("%s", (_, setting, servers, reports) => {
    const reported: string[] = [];
    expect(stunServersFrom(setting, (m) => reported.push(m))).toEqual(servers);
    expect(reported).toHaveLength(reports);
  });

  it("puts each server on its own and bundles all media on one transport", () => {
    expect(peerConfiguration(["stun:a.example", "stun:b.example"])).toEqual({
      iceServers: [{ urls: "stun:a.example" }, { urls: "stun:b.example" }],
      bundlePolicy: "max-bundle",
    });
    expect(defaultStunServers).toHaveLength(2);
    expect(defaultStunServers.every((s) => s.startsWith("stun:"))).toBe(true);
  });
});

describe("waiting for ICE gathering", () => {
  /** A peer that is gathering for its offer, and what the wait for it has answered so far. */
  async function gathering() {
    const clock = new FakeClock();
    const peer = new FakePeer({});
    await peer.setLocalDescription({ type: "offer", sdp: "v=0\r\n" });
    let sdp: string | undefined;
    void gathered(peer, clock, 2000).then((s) => (sdp = s));
    return { clock, peer, sdp: () => sdp };
  }

  it("answers as soon as gathering completes", async () => {
    const { clock, peer, sdp } = await gathering();
    await clock.advance(300);
    expect(sdp()).toBeUndefined();
    peer.completeGathering();
    await clock.advance(0);
    expect(sdp()).toBe("v=0\r\n");
    expect(clock.pending()).toBe(0);
    expect(peer.onicegatheringstatechange).toBeNull();
  });

  it("gives up waiting after 2000 ms, not later", async () => {
    const { clock, sdp } = await gathering();
    await clock.advance(1999);
    expect(sdp()).toBeUndefined();
    await clock.advance(1);
    expect(sdp()).toBe("v=0\r\n");
  });

  it("answers at once when already complete, and fails without a local description", async () => {
    const clock = new FakeClock();
    const done = new FakePeer({});
    await done.setLocalDescription({ type: "answer", sdp: "v=0\r\nx\r\n" });
    done.iceGatheringState = "complete";
    await expect(gathered(done, clock, 2000)).resolves.toBe("v=0\r\nx\r\n");
    const none = new FakePeer({});
    none.iceGatheringState = "complete";
    await expect(gathered(none, clock, 2000)).rejects.toThrow("no local description");
  });
});

describe("statistics and sender limits", () => {
  it.each<[string, Record<string, unknown>[], number | null]>([
    ["the inbound video's rate, rounded", [{ type: "inbound-rtp", kind: "video", framesPerSecond: 14.6 }], 15],
    ["audio and outbound reports don't count", [{ type: "inbound-rtp", kind: "audio", framesPerSecond: 50 }, { type: "outbound-rtp", kind: "video", framesPerSecond: 15 }], null],
    ["a video report without a rate", [{ type: "inbound-rtp", kind: "video" }], null],
    ["the last report with a rate wins", [{ type: "inbound-rtp", kind: "video", framesPerSecond: 10 }, { type: "inbound-rtp", kind: "video", framesPerSecond: 12 }, { type: "inbound-rtp", kind: "video" }], 12],
  ])("%s", (_, entries, fps) => {
    expect(receivedFps({ forEach: (callback) => entries.forEach(callback) })).toBe(fps);
  });

  it("sets every encoding's rates, only when the sender has a track and encodings", async () => {
    const sender = new FakeSender();
    sender.parameters = { encodings: [{}, { maxBitrate: 1_000_000 }] };
    await limitSender(sender, 300_000, 15);
    expect(sender.written).toEqual([]);
    sender.track = asTrack(new FakeTrack("video"));
    await limitSender(sender, 300_000, 15);
    expect(sender.written).toEqual([{ encodings: [{ maxBitrate: 300_000, maxFramerate: 15 }, { maxBitrate: 300_000, maxFramerate: 15 }] }]);
    sender.parameters = { encodings: [] };
    await limitSender(sender, 300_000, 15);
    expect(sender.written).toHaveLength(1);
    sender.setParameters = async () => {
      throw new Error("InvalidStateError");
    };
    sender.parameters = { encodings: [{}] };
    await expect(limitSender(sender, 300_000, 15)).resolves.toBeUndefined();
  });
});
