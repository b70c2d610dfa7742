// Periods, limits and media settings of one call.

export const callLimits = {
  /** How long the service rings the peer. */
  ringTimeoutMs: 30_000,
  /** How long a client waits for a ring before it gives up on it. */
  ringGiveUpMs: 35_000,
  /** How long an accepted call may take to connect, before the two gathering waits are added. */
  connectTimeoutMs: 15_000,
  /** How long a dropped connection may take to come back. */
  reconnectGraceMs: 10_000,
  /** The longest wait for ICE gathering before a description is sent. */
  gatherWaitMs: 2000,
  /** Most characters of an SDP text. */
  maxSdpLength: 12_000,
  /** Most seconds reported for one call. */
  maxCallSeconds: 43_200,
  /** Most characters of a peer's handle in a call event. */
  maxPeerLength: 80,
  /** Most characters of a control message on the data channel. */
  maxControlLength: 200,
  /** Events kept while the caller's invite is under way; later ones are lost. */
  maxEarlyEvents: 20,
  /** Remote candidates added from one description. */
  maxRemoteCandidates: 16,
  /** How often the service is asked for what the stream may have lost while the other side is awaited. */
  signalCheckMs: 3000,
  /** Period of the frame-rate statistics. */
  statsIntervalMs: 1000,
} as const;

/** An accepted call that has not connected by then has failed. */
export const connectDeadlineMs = callLimits.connectTimeoutMs + 2 * callLimits.gatherWaitMs;

/** What the video sender and the camera are held to. */
export const videoLimits = { width: 320, height: 240, frameRate: 15, maxBitrate: 300_000 } as const;

/** What the microphone and the camera are asked for. */
export const mediaConstraints = {
  audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 },
  video: { width: videoLimits.width, height: videoLimits.height, aspectRatio: 4 / 3, frameRate: videoLimits.frameRate },
} as const satisfies { audio: MediaTrackConstraints; video: MediaTrackConstraints };

/** The public STUN servers used when the build names none. */
export const defaultStunServers: readonly string[] = ["stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"];

/**
 * The STUN servers of a setting: `stun:` URLs separated by commas or white space. An unset setting
 * gives the defaults, an empty one no server; entries of another scheme are left out and reported.
 */
export function stunServersFrom(setting: string | undefined, report: (message: string) => void = console.error): readonly string[] {
  if (setting === undefined) return defaultStunServers;
  const servers: string[] = [];
  for (const entry of setting.split(/[\s,]+/)) {
    if (entry === "") continue;
    if (/^stun:[^\s]+$/i.test(entry)) servers.push(entry);
    else report(`The STUN server setting holds "${entry}", which is not a stun: URL; it is left out.`);
  }
  return servers;
}

/** The STUN servers of this build (the setting VITE_VORN_STUN_SERVERS); no TURN server is used. */
export const iceServers: readonly string[] = stunServersFrom(
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_VORN_STUN_SERVERS,
);
