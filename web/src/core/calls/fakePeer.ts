// Test doubles of the engine's media and WebRTC objects, recording what a call does with them.
import type { CallChannel, CallPeerConnection, CallSender, CallTransceiver, SenderParameters, StatsReport } from "./peer";

export class FakeTrack {
  enabled = true;
  stopped = false;
  constructor(readonly kind: "audio" | "video", readonly id = `${kind}-${Math.random().toString(36).slice(2)}`) {}
  stop(): void {
    this.stopped = true;
  }
}

export const asTrack = (track: FakeTrack) => track as unknown as MediaStreamTrack;

export class FakeStream {
  constructor(readonly tracks: MediaStreamTrack[] = []) {}
  getTracks = () => [...this.tracks];
  getAudioTracks = () => this.tracks.filter((t) => t.kind === "audio");
  getVideoTracks = () => this.tracks.filter((t) => t.kind === "video");
  addTrack = (track: MediaStreamTrack) => void this.tracks.push(track);
}

export const fakeStream = (tracks: MediaStreamTrack[]) => new FakeStream(tracks) as unknown as MediaStream;

export class FakeSender implements CallSender {
  track: MediaStreamTrack | null = null;
  parameters: SenderParameters = { encodings: [{}] };
  written: SenderParameters[] = [];
  replaceTrack = async (track: MediaStreamTrack | null) => void (this.track = track);
  getParameters = () => structuredClone(this.parameters);
  setParameters = async (parameters: SenderParameters) => void this.written.push(parameters);
}

export class FakeTransceiver implements CallTransceiver {
  readonly sender = new FakeSender();
  preferences?: { mimeType: string }[];
  constructor(
    readonly kind: string,
    public direction: RTCRtpTransceiverDirection,
  ) {}
  setCodecPreferences(codecs: RTCRtpCodec[]): void {
    this.preferences = codecs;
  }
}

export class FakeChannel implements CallChannel {
  readyState = "connecting";
  sent: unknown[] = [];
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  constructor(readonly label: string) {}
  send(text: string): void {
    if (this.readyState !== "open") throw new Error("not open");
    this.sent.push(JSON.parse(text));
  }
  close(): void {
    this.readyState = "closed";
  }
  open(): void {
    this.readyState = "open";
    this.onopen?.(new Event("open"));
  }
  receive(text: string): void {
    this.onmessage?.({ data: text } as MessageEvent);
  }
}

/** A description as an engine writes one: a session part and an audio and a video section. */
export function description(candidates: string[] = [], ending = "\r\n"): string {
  const lines = ["v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0"];
  lines.push(...candidates.map((c) => `a=${c}`));
  if (candidates.length > 0) lines.push("a=end-of-candidates");
  lines.push("m=video 9 UDP/TLS/RTP/SAVPF 96", "a=mid:1");
  return lines.join(ending) + ending;
}

export const hostCandidate = (n: number, address = "192.168.1.20") => `candidate:${n} 1 udp 2122260223 ${address} ${50_000 + n} typ host`;

export class FakePeer implements CallPeerConnection {
  connectionState = "new";
  iceGatheringState = "new";
  localDescription: { sdp: string; type: string } | null = null;
  remoteDescription: { sdp: string; type: string } | null = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;
  onicegatheringstatechange: ((event: Event) => void) | null = null;
  ontrack: ((event: RTCTrackEvent) => void) | null = null;
  ondatachannel: ((event: RTCDataChannelEvent) => void) | null = null;
  transceivers: FakeTransceiver[] = [];
  channels: FakeChannel[] = [];
  added: RTCIceCandidateInit[] = [];
  closed = false;
  /** Candidates the engine refuses. */
  refuse: (candidate: RTCIceCandidateInit) => boolean = () => false;
  /** What the own descriptions hold. */
  ownSdp = description([hostCandidate(90, "10.0.0.9")]);
  failRemote = false;
  /** Gathering completes as soon as a local description is set. */
  instantGathering = false;
  stats: Record<string, unknown>[] = [];

  constructor(readonly configuration: RTCConfiguration) {}

  addTransceiver(trackOrKind: MediaStreamTrack | string, init?: RTCRtpTransceiverInit): FakeTransceiver {
    const kind = typeof trackOrKind === "string" ? trackOrKind : trackOrKind.kind;
    const transceiver = new FakeTransceiver(kind, init?.direction ?? "sendrecv");
    if (typeof trackOrKind !== "string") transceiver.sender.track = trackOrKind;
    this.transceivers.push(transceiver);
    return transceiver;
  }
  getTransceivers = () => [...this.transceivers];
  createDataChannel(label: string): FakeChannel {
    const channel = new FakeChannel(label);
    this.channels.push(channel);
    return channel;
  }
  createOffer = async () => ({ type: "offer" as const, sdp: this.ownSdp });
  createAnswer = async () => ({ type: "answer" as const, sdp: this.ownSdp });
  async setLocalDescription(description: RTCSessionDescriptionInit): Promise<void> {
    this.localDescription = { type: description.type!, sdp: description.sdp! };
    this.iceGatheringState = this.instantGathering ? "complete" : "gathering";
  }
  async setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void> {
    if (this.failRemote) throw new Error("refused description");
    this.remoteDescription = { type: description.type!, sdp: description.sdp! };
    // The engine makes a transceiver for each media section of an offer.
    if (description.type === "offer" && this.transceivers.length === 0) {
      this.addTransceiver("audio", { direction: "recvonly" });
      this.addTransceiver("video", { direction: "recvonly" });
    }
  }
  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    if (this.refuse(candidate)) throw new Error("refused candidate");
    this.added.push(candidate);
  }
  getStats = async (): Promise<StatsReport> => ({ forEach: (callback) => this.stats.forEach(callback) });
  close(): void {
    this.closed = true;
    this.connectionState = "closed";
  }

  completeGathering(): void {
    this.iceGatheringState = "complete";
    this.onicegatheringstatechange?.(new Event("icegatheringstatechange"));
  }
  changeState(state: string): void {
    this.connectionState = state;
    this.onconnectionstatechange?.(new Event("connectionstatechange"));
  }
  remoteTrack(track: FakeTrack): void {
    this.ontrack?.({ track: asTrack(track) } as RTCTrackEvent);
  }
  remoteChannel(channel: FakeChannel): void {
    this.ondatachannel?.({ channel } as unknown as RTCDataChannelEvent);
  }
}
