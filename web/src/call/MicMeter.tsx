// The own microphone's level: a bar following the loudest sample of each animation frame.
import { useEffect, useRef } from "react";

export interface MicMeterProps {
  stream: MediaStream | null;
  muted: boolean;
  /** A new audio context for the meter; the engine's by default. */
  createContext?: () => AudioContext;
}

const engineContext = () => new AudioContext();

export function MicMeter({ stream, muted, createContext = engineContext }: MicMeterProps) {
  const bar = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const track = stream?.getAudioTracks()[0];
    if (!stream || !track) return;
    let ctx: AudioContext | undefined;
    let frame: number | undefined;
    try {
      ctx = createContext();
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 256;
      ctx.createMediaStreamSource(new MediaStream([track])).connect(analyser);
      const samples = new Uint8Array(analyser.fftSize);
      const draw = () => {
        analyser.getByteTimeDomainData(samples);
        let level = 0;
        for (const sample of samples) level = Math.max(level, Math.abs(sample - 128));
        if (bar.current) bar.current.style.width = `${Math.min(100, (level / 64) * 100)}%`;
        frame = requestAnimationFrame(draw);
      };
      frame = requestAnimationFrame(draw);
    } catch {
      if (bar.current) bar.current.style.width = "0%";
    }
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      void ctx?.close().catch(() => {});
    };
  }, [stream, createContext]);
  return (
    <span className="vm-mic-meter" aria-hidden="true">
      <span ref={bar} className="vm-mic-level" hidden={muted} style={{ width: "0%" }} />
    </span>
  );
}
