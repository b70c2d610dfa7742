// The media half of a call: the microphone and camera tracks, the peer connection with its
// transceivers and control channel, and the exchange of complete descriptions (no trickled candidates).
import type { Clock } from "../clock";
import { preferVp8, splitCandidates, usableCandidates, type Codec, type CandidateRecord } from "./candidates";
import { callLimits, mediaConstraints, videoLimits } from "./constants";
import { gathered, limitSender, peerConfiguration, receivedFps, type CallChannel, type CallPeerConnection, type CallTransceiver } from "./peer";

export interface MediaDeps {
  getMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createPeer(configuration: RTCConfiguration): CallPeerConnection;
  createStream(tracks: MediaStreamTrack[]): MediaStream;
  videoCodecs(): Codec[] | undefined;
  clock: Clock;
  iceServers: readonly string[];
}

/** What the connection tells the signalling half. */
export interface MediaHooks {
  connectionState(state: string): void;
  /** The remote stream, each time a track was added to it. */
  remote(stream: MediaStream): void;
  /** The control channel, once it is set. */
  channel(channel: CallChannel): void;
}

export class CallMedia {
  microphone?: MediaStreamTrack;
  camera?: MediaStreamTrack;
  peer?: CallPeerConnection;
  channel?: CallChannel;
  private audio?: CallTransceiver;
  private video?: CallTransceiver;
  private remote?: MediaStream;
  /** Set once a remote description is being applied: a second one is not. */
  private remoteTaken = false;

  constructor(private deps: MediaDeps) {}

  /** Opens the microphone; a stream without an audio track leaves the call without one. */
  async openMicrophone(): Promise<void> {
    const stream = await this.deps.getMedia({ audio: mediaConstraints.audio });
    this.microphone = stream.getAudioTracks()[0];
  }

  /** Opens the camera; rejects ("no camera") when the stream has no video track. */
  async openCamera(): Promise<void> {
    const stream = await this.deps.getMedia({ video: mediaConstraints.video });
    const track = stream.getVideoTracks()[0];
    if (!track) {
      for (const other of stream.getTracks()) other.stop();
      throw new Error("no camera");
    }
    this.camera?.stop();
    this.camera = track;
  }

  stopCamera(): void {
    this.camera?.stop();
    this.camera = undefined;
  }

  /** A new stream of the microphone and camera tracks there are, or null. */
  localStream(): MediaStream | null {
    const tracks = [this.microphone, this.camera].filter((t): t is MediaStreamTrack => t !== undefined);
    return tracks.length > 0 ? this.deps.createStream(tracks) : null;
  }

  setMicrophoneEnabled(enabled: boolean): void {
    if (this.microphone) this.microphone.enabled = enabled;
  }

  /** Whether the video transceiver exists (the caller's from the start, the callee's once it answers). */
  hasVideoSender(): boolean {
    return this.video !== undefined;
  }

  /** Puts a track (or none) on the video sender when there is one; failures are ignored. */
  async sendVideoTrack(track: MediaStreamTrack | null): Promise<void> {
    try {
      await this.video?.sender.replaceTrack(track);
    } catch {
      // The peer goes on seeing the previous picture or none.
    }
  }

  limitVideoSender(): Promise<void> {
    return limitSender(this.video?.sender, videoLimits.maxBitrate, videoLimits.frameRate);
  }

  async receivedFps(): Promise<number | null> {
    if (!this.peer) return null;
    return receivedFps(await this.peer.getStats());
  }

  /** Creates the peer connection; the caller adds the transceivers and the control channel. */
  connect(role: "caller" | "callee", hooks: MediaHooks): void {
    const peer = this.deps.createPeer(peerConfiguration(this.deps.iceServers));
    this.peer = peer;
    if (role === "caller") {
      this.audio = peer.addTransceiver(this.microphone ?? "audio", { direction: "sendrecv" });
      this.video = peer.addTransceiver(this.camera ?? "video", { direction: "sendrecv" });
      preferVp8(this.video, this.deps.videoCodecs());
      this.channel = peer.createDataChannel("ctl", { ordered: true });
      hooks.channel(this.channel);
    } else {
      peer.ondatachannel = (event) => {
        if (event.channel.label !== "ctl" || this.channel) return;
        this.channel = event.channel;
        hooks.channel(event.channel);
      };
    }
    peer.ontrack = (event) => {
      this.remote ??= this.deps.createStream([]);
      if (!this.remote.getTracks().includes(event.track)) this.remote.addTrack(event.track);
      hooks.remote(this.remote);
    };
    peer.onconnectionstatechange = () => hooks.connectionState(peer.connectionState);
  }

  /** The caller's offer with the candidates gathered in time. */
  async offer(): Promise<string> {
    const peer = this.connected();
    await peer.setLocalDescription(await peer.createOffer());
    return gathered(peer, this.deps.clock, callLimits.gatherWaitMs);
  }

  /** Whether a remote description may still be applied. */
  canTakeRemote(): boolean {
    return this.peer !== undefined && !this.peer.remoteDescription && !this.remoteTaken;
  }

  /** Applies the callee's answer, trying only its usable candidates. */
  async applyAnswer(sdp: string, live: () => boolean): Promise<void> {
    const peer = this.connected();
    this.remoteTaken = true;
    const { bare, candidates } = splitCandidates(sdp);
    await peer.setRemoteDescription({ type: "answer", sdp: bare });
    await this.addCandidates(candidates, live);
  }

  /** Answers the caller's offer: its usable candidates are tried, the own description is answered. */
  async answerOffer(sdp: string, live: () => boolean): Promise<string> {
    const peer = this.connected();
    this.remoteTaken = true;
    const { bare, candidates } = splitCandidates(sdp);
    await peer.setRemoteDescription({ type: "offer", sdp: bare });
    const [audio, video] = peer.getTransceivers();
    if (!audio || !video) throw new Error("unexpected offer");
    audio.direction = "sendrecv";
    video.direction = "sendrecv";
    this.audio = audio;
    this.video = video;
    await audio.sender.replaceTrack(this.microphone ?? null);
    await video.sender.replaceTrack(this.camera ?? null);
    preferVp8(video, this.deps.videoCodecs());
    await peer.setLocalDescription(await peer.createAnswer());
    const own = await gathered(peer, this.deps.clock, callLimits.gatherWaitMs);
    await this.addCandidates(candidates, live);
    return own;
  }

  /** Closes the channel and the connection and stops the tracks; safe to repeat. */
  release(): void {
    this.channel?.close();
    if (this.peer) {
      this.peer.ontrack = null;
      this.peer.ondatachannel = null;
      this.peer.onconnectionstatechange = null;
      this.peer.close();
    }
    this.microphone?.stop();
    this.stopCamera();
  }

  private connected(): CallPeerConnection {
    if (!this.peer) throw new Error("no peer connection");
    return this.peer;
  }

  private async addCandidates(candidates: readonly CandidateRecord[], live: () => boolean): Promise<void> {
    for (const candidate of usableCandidates(candidates, callLimits.maxRemoteCandidates)) {
      if (!live()) return;
      try {
        await this.peer!.addIceCandidate(candidate);
      } catch {
        // A candidate the engine refuses is skipped.
      }
    }
  }
}
