// One call as the call window drives it: the requests it sends, the service's events and the
// connection's states it answers, its timers, and the single end.
import { systemClock, type Clock, type TimerId } from "../clock";
import { MessengerApiError } from "../MessengerApiError";
import { receivableVideoCodecs, type Codec } from "./candidates";
import { callLimits, connectDeadlineMs, iceServers } from "./constants";
import { CallMedia } from "./media";
import { browserStream, type CallChannel, type CallPeerConnection } from "./peer";
import { callEndReport, reduceCallPhase, startingPhase, type CallPhase, type EndReason, type PhaseEvent } from "./phase";
import { parseCallControl, type CallControl, type CallEvent, type CallRequest, type CallSignals, type CurrentCall } from "./signalling";

export type CallRole = "caller" | "callee";

/** What the call window shows of the call. */
export interface CallView {
  role: CallRole;
  peer: string;
  phase: CallPhase;
  myVideo: boolean;
  theirVideo: boolean;
  muted: boolean;
  theirMuted: boolean;
  local: MediaStream | null;
  remote: MediaStream | null;
  fps: number | null;
  notice: string | null;
}

export interface CallDeps {
  /** Sends a request to the service; answers its answer or rejects (a `MessengerApiError` for the service's refusals). */
  request(request: CallRequest): Promise<unknown>;
  signals: CallSignals;
  /**
   * The calls the service holds for this computer now, each with the other side's last description:
   * what the event stream lost in a gap is taken from there. Without it only the stream counts.
   */
  current?(): Promise<CurrentCall[]>;
  getMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  createPeer(configuration: RTCConfiguration): CallPeerConnection;
  /** New media streams; the engine's by default. */
  createStream?(tracks: MediaStreamTrack[]): MediaStream;
  /** The video codecs the engine receives; the engine's by default. */
  videoCodecs?(): Codec[] | undefined;
  clock?: Clock;
  /** STUN servers; the build's setting by default. */
  iceServers?: readonly string[];
}

export type CallOptions =
  | { role: "caller"; peer: string; video: boolean }
  | { role: "callee"; peer: string; video: boolean; callId: string };

export const cameraUnavailable = "Your camera isn't available.";

export class CallController {
  private view: CallView;
  private listeners = new Set<(view: CallView) => void>();
  private readonly clock: Clock;
  private readonly media: CallMedia;
  private callId?: string;
  private timers = new Set<TimerId>();
  private stats?: TimerId;
  private early: CallEvent[] = [];
  private started = false;
  private stopSignals?: () => void;
  /** The callee's accept request is under way. */
  private accepting = false;
  /** An offer that came while the accept was under way, applied once it is answered. */
  private heldOffer?: string;
  private switchingCamera = false;
  private checkingService = false;

  constructor(
    private deps: CallDeps,
    private options: CallOptions,
  ) {
    this.clock = deps.clock ?? systemClock;
    this.media = new CallMedia({
      getMedia: deps.getMedia,
      createPeer: deps.createPeer,
      createStream: deps.createStream ?? browserStream,
      videoCodecs: deps.videoCodecs ?? receivableVideoCodecs,
      clock: this.clock,
      iceServers: deps.iceServers ?? iceServers,
    });
    if (options.role === "callee") this.callId = options.callId;
    this.view = {
      role: options.role,
      peer: options.peer,
      phase: startingPhase,
      myVideo: options.video,
      theirVideo: false,
      muted: false,
      theirMuted: false,
      local: null,
      remote: null,
      fps: null,
      notice: null,
    };
  }

  get(): CallView {
    return this.view;
  }

  subscribe(listener: (view: CallView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Opens the devices and places or answers the call. */
  async start(): Promise<void> {
    if (this.started || this.ended()) return;
    this.started = true;
    this.stopSignals = this.deps.signals((event) => this.onEvent(event));
    try {
      await this.media.openMicrophone();
      if (this.ended()) return this.media.release();
      if (this.options.video) await this.media.openCamera();
    } catch {
      if (this.ended()) return this.media.release();
      if (this.options.role === "callee") this.fire({ op: "decline", callId: this.options.callId });
      return this.end("no-devices");
    }
    if (this.ended()) return this.media.release();
    this.publish({ local: this.media.localStream() });
    try {
      this.media.connect(this.options.role, {
        connectionState: (state) => this.onConnectionState(state),
        remote: (stream) => this.publish({ remote: stream }),
        channel: (channel) => this.bindChannel(channel),
      });
    } catch {
      // An engine that refuses the configuration can't place the call; the devices are let go.
      return this.end("failed");
    }
    if (this.options.role === "caller") await this.invite();
    else await this.accept(this.options.callId);
  }

  hangup(): void {
    if (this.ended()) return;
    const phase = this.view.phase.name;
    if (this.options.role === "caller" && (phase === "starting" || phase === "ringing")) {
      if (this.callId) this.fire({ op: "cancel", callId: this.callId });
    } else if (this.options.role === "callee" && phase === "starting") {
      this.fire({ op: "decline", callId: this.options.callId });
    } else {
      this.sendControl({ t: "hangup" });
    }
    this.end("hung-up");
  }

  dispose(): void {
    this.hangup();
    this.unsubscribe();
    this.listeners.clear();
  }

  setMuted(on: boolean): void {
    if (this.ended() || on === this.view.muted) return;
    this.media.setMicrophoneEnabled(!on);
    this.publish({ muted: on });
    this.sendControl({ t: "mute", on });
  }

  /** Turns the own camera on or off during the call. */
  async setVideo(on: boolean): Promise<void> {
    if (this.ended() || on === this.view.myVideo || this.switchingCamera) return;
    this.switchingCamera = true;
    try {
      if (on) {
        try {
          await this.media.openCamera();
        } catch {
          if (!this.ended()) this.publish({ notice: cameraUnavailable });
          return;
        }
        if (this.ended()) return this.media.stopCamera();
        if (this.media.hasVideoSender()) {
          await this.media.sendVideoTrack(this.media.camera ?? null);
          await this.media.limitVideoSender();
        }
      } else {
        await this.media.sendVideoTrack(null);
        this.media.stopCamera();
      }
      if (this.ended()) return;
      this.publish({ myVideo: on, notice: null, local: this.media.localStream() });
      this.sendControl({ t: "video", on });
    } finally {
      this.switchingCamera = false;
    }
  }

  private unsubscribe(): void {
    const stop = this.stopSignals;
    this.stopSignals = undefined;
    stop?.();
  }

  private ended(): boolean {
    return this.view.phase.name === "ended";
  }

  private publish(change: Partial<CallView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of [...this.listeners]) listener(this.view);
  }

  /** Sends a request whose failure changes nothing. */
  private fire(request: CallRequest): void {
    try {
      this.deps.request(request).catch(() => {});
    } catch {
      // Not retried either.
    }
  }

  private later(ms: number, run: () => void): void {
    const timer = this.clock.setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
  }

  private dispatch(event: PhaseEvent): void {
    const previous = this.view.phase;
    const next = reduceCallPhase(previous, event);
    if (next === previous) return;
    this.publish({ phase: next });
    const report = callEndReport(previous, next);
    if (report && this.callId) this.fire({ op: "end", callId: this.callId, ...report });
  }

  private accepted(): void {
    this.dispatch({ type: "accepted", at: this.clock.now() });
    this.later(connectDeadlineMs, () => {
      if (this.view.phase.name !== "connecting") return;
      // Both descriptions went across and still nothing connected: the networks are in the way. Without
      // the other side's description, it is the other side that stopped answering.
      this.end(this.media.canTakeRemote() ? "lost" : "failed");
    });
    this.checkServiceLater();
  }

  /**
   * While the other side's word is awaited (the callee's accept while ringing, a description while
   * connecting), asks the service now and then for what the event stream may have lost.
   */
  private checkServiceLater(): void {
    if (!this.deps.current) return;
    this.later(callLimits.signalCheckMs, () => void this.checkService());
  }

  private awaitingPeer(): boolean {
    const phase = this.view.phase.name;
    return (phase === "ringing" && this.options.role === "caller") || (phase === "connecting" && this.media.canTakeRemote());
  }

  private async checkService(): Promise<void> {
    if (!this.deps.current || this.checkingService || !this.awaitingPeer()) return;
    this.checkingService = true;
    let calls: CurrentCall[] | undefined;
    try {
      calls = await this.deps.current();
    } catch {
      // Asked again below.
    } finally {
      this.checkingService = false;
    }
    if (this.ended() || !this.awaitingPeer()) return;
    if (calls) {
      const call = calls.find((entry) => entry.callId === this.callId);
      const phase = this.view.phase.name;
      if (!call) {
        // The service holds no such call any more: the other side left it while its word was lost.
        if (phase === "connecting") return this.end("lost");
      } else if (phase === "ringing" && call.state === "accepted") {
        this.onEvent({ t: "call", callId: call.callId, peer: call.peer, ev: "accepted" });
      } else if (phase === "connecting" && call.sdp !== undefined) {
        this.onEvent({ t: "call", callId: call.callId, peer: call.peer, ev: this.options.role === "caller" ? "answer" : "offer", sdp: call.sdp });
      }
    }
    if (this.awaitingPeer()) this.checkServiceLater();
  }

  private async invite(): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.deps.request({ op: "invite", to: this.options.peer, video: this.options.video });
    } catch (error) {
      if (this.ended()) return;
      return this.end("unavailable", error instanceof MessengerApiError ? error.message : null);
    }
    const fields = typeof answer === "object" && answer !== null ? (answer as { callId?: unknown; busy?: unknown }) : {};
    const callId = typeof fields.callId === "string" ? fields.callId : undefined;
    if (this.ended()) {
      if (callId) this.fire({ op: "cancel", callId });
      return;
    }
    if (fields.busy === true) return this.end("busy");
    if (!callId) return this.end("unavailable");
    this.callId = callId;
    this.dispatch({ type: "ringing" });
    this.later(callLimits.ringGiveUpMs, () => {
      if (this.view.phase.name === "ringing") this.end("no-answer");
    });
    this.checkServiceLater();
    for (const event of this.early.splice(0)) this.onEvent(event);
  }

  private async accept(callId: string): Promise<void> {
    this.accepting = true;
    try {
      await this.deps.request({ op: "accept", callId });
    } catch (error) {
      // The service says why, when it does: the call ended, or another computer took it.
      if (!this.ended()) this.end("cancelled", error instanceof MessengerApiError ? error.message : null);
      return;
    } finally {
      this.accepting = false;
    }
    if (this.ended()) return;
    this.accepted();
    const held = this.heldOffer;
    this.heldOffer = undefined;
    if (held !== undefined) await this.answerOffer(held);
  }

  private onEvent(event: CallEvent): void {
    if (this.ended()) return;
    if (!this.callId) {
      if (this.early.length < callLimits.maxEarlyEvents) this.early.push(event);
      return;
    }
    if (event.callId !== this.callId) return;
    const caller = this.options.role === "caller";
    switch (event.ev) {
      case "accepted":
        if (caller && this.view.phase.name === "ringing" && this.media.peer) {
          this.accepted();
          void this.sendOffer();
        }
        return;
      case "answer":
        if (caller && event.sdp !== undefined) void this.applyAnswer(event.sdp);
        return;
      case "offer":
        if (!caller && event.sdp !== undefined) this.takeOffer(event.sdp);
        return;
      case "declined":
      case "busy":
        if (caller) this.end(event.ev);
        return;
      case "timeout":
        return this.end("no-answer");
      case "cancelled":
      case "answered-elsewhere":
        if (!caller) this.end(event.ev);
        return;
      case "ended": {
        const phase = this.view.phase.name;
        // An end that comes while the connection is down follows no hang-up: the other side left.
        return this.end(phase === "connecting" ? "failed" : phase === "reconnecting" ? "lost" : "hung-up");
      }
      case "ring":
        return;
    }
  }

  private takeOffer(sdp: string): void {
    // The caller may send its offer before the service has answered this side's accept.
    if (this.accepting && this.view.phase.name === "starting") {
      this.heldOffer ??= sdp;
      return;
    }
    void this.answerOffer(sdp);
  }

  private async sendOffer(): Promise<void> {
    try {
      const sdp = await this.media.offer();
      if (this.ended() || !this.callId) return;
      await this.deps.request({ op: "offer", callId: this.callId, sdp });
    } catch {
      this.end("failed");
    }
  }

  private async applyAnswer(sdp: string): Promise<void> {
    if (!this.media.canTakeRemote()) return;
    try {
      await this.media.applyAnswer(sdp, () => !this.ended());
    } catch {
      this.end("failed");
    }
  }

  private async answerOffer(sdp: string): Promise<void> {
    if (this.view.phase.name !== "connecting" || !this.media.canTakeRemote()) return;
    try {
      const own = await this.media.answerOffer(sdp, () => !this.ended());
      if (this.ended() || !this.callId) return;
      await this.deps.request({ op: "answer", callId: this.callId, sdp: own });
    } catch {
      this.end("failed");
    }
  }

  private onConnectionState(state: string): void {
    if (this.ended()) return;
    if (state === "connected") {
      this.dispatch({ type: "connected", at: this.clock.now() });
      if (this.view.phase.name !== "connected") return;
      void this.media.limitVideoSender();
      this.startStats();
    } else if (state === "disconnected") {
      this.dispatch({ type: "disconnected", at: this.clock.now() });
      const dropped = this.view.phase;
      this.later(callLimits.reconnectGraceMs, () => {
        if (this.view.phase === dropped) this.end("lost");
      });
    } else if (state === "failed") {
      // A connection that worked and then failed lost its other side; one that never worked is blocked.
      const phase = this.view.phase.name;
      this.end(phase === "connected" || phase === "reconnecting" ? "lost" : "failed");
    }
  }

  private startStats(): void {
    if (this.stats !== undefined) return;
    const tick = () => {
      this.stats = this.clock.setTimeout(tick, callLimits.statsIntervalMs);
      this.media.receivedFps().then(
        (fps) => {
          if (!this.ended() && fps !== this.view.fps) this.publish({ fps });
        },
        () => {},
      );
    };
    this.stats = this.clock.setTimeout(tick, callLimits.statsIntervalMs);
  }

  private bindChannel(channel: CallChannel): void {
    let greeted = false;
    const greet = () => {
      if (greeted || this.ended()) return;
      greeted = true;
      this.sendControl({ t: "video", on: this.view.myVideo });
      if (this.view.muted) this.sendControl({ t: "mute", on: true });
    };
    // The other side's channel may already be open when it arrives.
    channel.onopen = greet;
    if (channel.readyState === "open") greet();
    channel.onmessage = (event) => {
      const control = parseCallControl(event.data);
      if (!control || this.ended()) return;
      if (control.t === "hangup") this.end("hung-up");
      else if (control.t === "mute" && control.on !== this.view.theirMuted) this.publish({ theirMuted: control.on });
      else if (control.t === "video" && control.on !== this.view.theirVideo) this.publish({ theirVideo: control.on });
    };
  }

  private sendControl(control: CallControl): void {
    const channel = this.media.channel;
    if (!channel || channel.readyState !== "open") return;
    try {
      channel.send(JSON.stringify(control));
    } catch {
      // A channel that closes under the send loses the message; the call's end is reported by the service too.
    }
  }

  /** Ends the call once: the end report, every timer, the connection and the devices; `notice` is the service's word on it. */
  private end(why: EndReason, notice: string | null = null): void {
    if (this.ended()) return;
    if (notice !== this.view.notice) this.publish({ notice });
    this.dispatch({ type: "end", why, at: this.clock.now() });
    for (const timer of this.timers) this.clock.clearTimeout(timer);
    this.timers.clear();
    if (this.stats !== undefined) this.clock.clearTimeout(this.stats);
    this.stats = undefined;
    this.early = [];
    this.heldOffer = undefined;
    this.media.release();
    this.unsubscribe();
    this.publish({ local: null, myVideo: false, theirVideo: false, fps: null });
  }
}
