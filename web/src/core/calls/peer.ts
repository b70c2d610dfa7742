// What a call needs of the engine's WebRTC objects. The engine's own objects fit these shapes
// (`browserPeer` proves it to the compiler), and tests hand in fakes of them.
import type { Clock } from "../clock";
import type { CodecPreferring } from "./candidates";

export interface CallChannel {
  readonly label: string;
  readonly readyState: string;
  send(text: string): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface SenderParameters {
  encodings?: { maxBitrate?: number; maxFramerate?: number }[];
}

export interface CallSender {
  readonly track: MediaStreamTrack | null;
  replaceTrack(track: MediaStreamTrack | null): Promise<void>;
  getParameters(): SenderParameters;
  setParameters(parameters: SenderParameters): Promise<void>;
}

export interface CallTransceiver extends CodecPreferring {
  direction: RTCRtpTransceiverDirection;
  readonly sender: CallSender;
}

export interface StatsReport {
  forEach(callback: (entry: Record<string, unknown>) => void): void;
}

export interface CallPeerConnection {
  readonly connectionState: string;
  readonly iceGatheringState: string;
  readonly localDescription: { readonly sdp: string } | null;
  readonly remoteDescription: { readonly sdp: string } | null;
  onconnectionstatechange: ((event: Event) => void) | null;
  onicegatheringstatechange: ((event: Event) => void) | null;
  ontrack: ((event: RTCTrackEvent) => void) | null;
  ondatachannel: ((event: RTCDataChannelEvent) => void) | null;
  addTransceiver(trackOrKind: MediaStreamTrack | string, init?: RTCRtpTransceiverInit): CallTransceiver;
  getTransceivers(): CallTransceiver[];
  createDataChannel(label: string, init?: RTCDataChannelInit): CallChannel;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  getStats(): Promise<StatsReport>;
  close(): void;
}

/** The engine's peer connection. */
export function browserPeer(configuration: RTCConfiguration): CallPeerConnection {
  return new RTCPeerConnection(configuration);
}

/** A new media stream of the engine holding the tracks. */
export function browserStream(tracks: MediaStreamTrack[]): MediaStream {
  return new MediaStream(tracks);
}

/** The peer connection's configuration: each STUN server on its own, one transport for all media. */
export function peerConfiguration(servers: readonly string[]): RTCConfiguration {
  return { iceServers: servers.map((urls) => ({ urls })), bundlePolicy: "max-bundle" };
}

/**
 * Answers the local description's SDP once ICE gathering is complete, or after `waitMs` with the
 * candidates gathered by then; rejects when there is no local description.
 */
export function gathered(peer: CallPeerConnection, clock: Clock, waitMs: number): Promise<string> {
  const take = () => {
    const sdp = peer.localDescription?.sdp;
    if (!sdp) throw new Error("no local description");
    return sdp;
  };
  if (peer.iceGatheringState === "complete") return Promise.resolve().then(take);
  return new Promise<string>((resolve, reject) => {
    const done = () => {
      clock.clearTimeout(timer);
      if (peer.onicegatheringstatechange === onChange) peer.onicegatheringstatechange = null;
      try {
        resolve(take());
      } catch (error) {
        reject(error);
      }
    };
    const onChange = () => {
      if (peer.iceGatheringState === "complete") done();
    };
    const timer = clock.setTimeout(done, waitMs);
    peer.onicegatheringstatechange = onChange;
  });
}

/** The frame rate of the received video in a statistics report, to the nearest whole number, or null. */
export function receivedFps(report: StatsReport): number | null {
  let fps: number | null = null;
  report.forEach((entry) => {
    if (entry.type === "inbound-rtp" && entry.kind === "video" && typeof entry.framesPerSecond === "number")
      fps = Math.round(entry.framesPerSecond);
  });
  return fps;
}

/** Holds the video sender to the call's bit rate and frame rate; failures leave it as it was. */
export async function limitSender(sender: CallSender | undefined, maxBitrate: number, maxFramerate: number): Promise<void> {
  try {
    if (!sender?.track) return;
    const parameters = sender.getParameters();
    if (!parameters.encodings || parameters.encodings.length === 0) return;
    for (const encoding of parameters.encodings) {
      encoding.maxBitrate = maxBitrate;
      encoding.maxFramerate = maxFramerate;
    }
    await sender.setParameters(parameters);
  } catch {
    // The engine keeps its own limits.
  }
}
