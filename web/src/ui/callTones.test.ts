import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loopTone, playTone } from "./callTones";

/** An audio context that records the notes started and the outputs disconnected. */
class FakeAudio {
  state: AudioContextState = "running";
  currentTime = 10;
  destination = {};
  notes: { type: string; frequency: number; start: number; stop: number }[] = [];
  vibratos: number[] = [];
  ramps: [number, number][] = [];
  outputs: { volume: number; disconnected: boolean }[] = [];
  resume = vi.fn(async () => {
    this.state = "running";
  });

  private param(onSet?: (value: number) => void) {
    return {
      value: 0,
      setValueAtTime(value: number) {
        this.value = value;
        onSet?.(value);
      },
      exponentialRampToValueAtTime: (value: number, at: number) => void this.ramps.push([value, at]),
    };
  }

  createGain() {
    const gain = this.param();
    const node = {
      gain,
      connect: (target: unknown) => {
        if (target === this.destination) this.outputs.push(record);
        return target;
      },
      disconnect: () => {
        record.disconnected = true;
      },
    };
    const record = {
      get volume() {
        return gain.value;
      },
      disconnected: false,
    };
    return node;
  }

  createOscillator() {
    const note = { type: "sine", frequency: 0, start: -1, stop: -1 };
    const frequency = this.param((value) => (note.frequency = value));
    let vibrato = false;
    return {
      set type(value: string) {
        note.type = value;
      },
      frequency,
      connect: (target: { gain?: unknown }) => {
        vibrato = true;
        return target;
      },
      start: (at: number) => {
        note.start = at;
        if (note.type === "triangle") this.notes.push(note);
        else if (vibrato) this.vibratos.push(note.frequency);
      },
      stop: (at: number) => void (note.stop = at),
    };
  }
}

describe("call tones", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  const as = (audio: FakeAudio) => () => audio as unknown as AudioContext;

  it("plays nothing and stops nothing in a page that never made its audio", () => {
    const stop = loopTone("ring", undefined, () => undefined);
    expect(() => stop()).not.toThrow();
    expect(() => playTone("connect", undefined, () => undefined)).not.toThrow();
  });

  it("loops the ring every 2.5 s through one output, and a stop lets the notes under way finish", () => {
    const audio = new FakeAudio();
    const stop = loopTone("ring", undefined, as(audio));
    expect(audio.outputs).toEqual([{ volume: 0.2, disconnected: false }]);
    expect(audio.notes).toEqual([
      { type: "triangle", frequency: 880, start: 10.02, stop: 10.02 + 0.4 + 0.05 },
      { type: "triangle", frequency: 1046, start: 10.52, stop: 10.52 + 0.4 + 0.05 },
    ]);
    expect(audio.vibratos).toEqual([18, 18]);
    expect(audio.ramps).toContainEqual([0.5, 10.04]);
    expect(audio.ramps).toContainEqual([0.0001, 10.42]);

    vi.advanceTimersByTime(2500);
    expect(audio.notes).toHaveLength(4);
    vi.advanceTimersByTime(100);
    stop();
    vi.advanceTimersByTime(1199);
    expect(audio.outputs[0]?.disconnected).toBe(false);
    vi.advanceTimersByTime(1);
    expect(audio.outputs[0]?.disconnected).toBe(true);
    vi.advanceTimersByTime(10_000);
    expect(audio.notes).toHaveLength(4);
  });

  it("resumes a suspended context before the first ring and plays once it runs", async () => {
    const audio = new FakeAudio();
    audio.state = "suspended";
    const stop = loopTone("ringback", 0.06, as(audio));
    expect(audio.notes).toEqual([]);
    await vi.waitFor(() => expect(audio.notes.map((n) => n.frequency)).toEqual([440, 440]));
    expect(audio.resume).toHaveBeenCalledOnce();
    expect(audio.outputs[0]?.volume).toBe(0.06);
    stop();
  });

  it("plays a single tone only while the audio runs, and lets its output go 800 ms later", () => {
    const audio = new FakeAudio();
    audio.state = "suspended";
    playTone("hangup", undefined, as(audio));
    expect(audio.notes).toEqual([]);
    audio.state = "running";
    playTone("hangup", undefined, as(audio));
    expect(audio.notes.map((n) => [n.frequency, n.start])).toEqual([
      [520, 10.02],
      [330, 10.12],
    ]);
    vi.advanceTimersByTime(800);
    expect(audio.outputs[0]?.disconnected).toBe(true);
  });
});
