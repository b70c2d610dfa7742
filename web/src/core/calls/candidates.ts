// Taking a received description apart into its bare text and its ICE candidates, deciding which
// candidates may be tried, and putting VP8 first among the video codecs.

/** One ICE candidate of a description. */
export interface CandidateRecord {
  /** The candidate line without its leading "a=". */
  candidate: string;
  sdpMid: string | null;
  /** The index of its media section, from 0. */
  sdpMLineIndex: number;
}

/** The description without its candidate lines, and the candidates it held in order. */
export function splitCandidates(sdp: string): { bare: string; candidates: CandidateRecord[] } {
  const lines = sdp.split(/\r?\n/);

  // A candidate may come before its section's "a=mid:" line, so the sections' ids are read first.
  const sectionMids: (string | null)[] = [];
  for (const line of lines) {
    if (line.startsWith("m=")) sectionMids.push(null);
    else if (line.startsWith("a=mid:") && sectionMids.length > 0 && sectionMids[sectionMids.length - 1] === null)
      sectionMids[sectionMids.length - 1] = line.slice("a=mid:".length);
  }

  const kept: string[] = [];
  const candidates: CandidateRecord[] = [];
  let index = -1;
  let mid: string | null = null;
  for (const line of lines) {
    if (line.startsWith("m=")) {
      index += 1;
      mid = null;
    } else if (line.startsWith("a=mid:")) {
      mid = line.slice("a=mid:".length);
    }
    if (line.startsWith("a=candidate:")) {
      candidates.push({ candidate: line.slice(2), sdpMid: mid ?? sectionMids[index] ?? null, sdpMLineIndex: Math.max(0, index) });
      continue;
    }
    if (line === "a=end-of-candidates") continue;
    kept.push(line);
  }
  return { bare: kept.join("\r\n"), candidates };
}

/** Whether a candidate names an address and port a call may try: no unspecified or multicast address, no privileged port. */
export function isUsableCandidate(candidate: string): boolean {
  const fields = candidate.split(" ");
  const address = fields[4] ?? "";
  const port = fields[5] ?? "";
  if (address === "" || !/^\d{1,5}$/.test(port)) return false;
  const number = Number(port);
  if (number < 1024 || number > 65_535) return false;
  if (address.startsWith("0.0.0.0")) return false;
  if (/^(22[4-9]|23\d)\./.test(address)) return false;
  return !/^ff[0-9a-f]{2}:/i.test(address);
}

/** The usable candidates of a description to add, at most `limit`, in their order. */
export function usableCandidates(candidates: readonly CandidateRecord[], limit: number): CandidateRecord[] {
  return candidates.filter((c) => isUsableCandidate(c.candidate)).slice(0, limit);
}

export interface Codec {
  mimeType: string;
}

/** What `preferVp8` needs of a transceiver. */
export interface CodecPreferring<C extends Codec = RTCRtpCodec> {
  setCodecPreferences?(codecs: C[]): void;
}

/** The video codecs this engine can receive, when it tells. */
export function receivableVideoCodecs(): RTCRtpCodec[] | undefined {
  const receiver = (globalThis as { RTCRtpReceiver?: { getCapabilities?(kind: string): RTCRtpCapabilities | null } }).RTCRtpReceiver;
  return receiver?.getCapabilities?.("video")?.codecs;
}

/** Puts the VP8 codecs first, the others after them in their order; does nothing when it can't. */
export function preferVp8<C extends Codec>(transceiver: CodecPreferring<C>, codecs: C[] | undefined): void {
  try {
    if (!codecs || codecs.length === 0 || typeof transceiver.setCodecPreferences !== "function") return;
    const isVp8 = (codec: C) => codec.mimeType.toLowerCase() === "video/vp8";
    transceiver.setCodecPreferences([...codecs.filter(isVp8), ...codecs.filter((c) => !isVp8(c))]);
  } catch {
    // An engine that refuses the order keeps its own.
  }
}
