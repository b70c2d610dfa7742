import { describe, expect, it, vi } from "vitest";
import { buzzSoundUrl, loadBuzzSound, synthSound, type SoundName } from "./sounds";

/** An audio context that writes down the sources it is asked to make and when they start and stop. */
function recordingContext() {
  const sources: { kind: string; type?: string; start?: number; stop?: number; frequency: string[]; samples?: number }[] = [];
  const param = (log: string[] = []) => ({
    value: 0,
    setValueAtTime: (v: number, t: number) => void log.push(`set ${v}@${t.toFixed(3)}`),
    exponentialRampToValueAtTime: (v: number, t: number) => void log.push(`exp ${v}@${t.toFixed(3)}`),
    linearRampToValueAtTime: (v: number, t: number) => void log.push(`lin ${v}@${t.toFixed(3)}`),
  });
  const node = () => ({ connect: (next: unknown) => next, disconnect: () => {} });
  const ctx = {
    currentTime: 1,
    sampleRate: 48000,
    destination: node(),
    createGain: () => ({ ...node(), gain: param() }),
    createBiquadFilter: () => ({ ...node(), type: "", frequency: param(), Q: param() }),
    createOscillator: () => {
      const record = { kind: "osc", frequency: [] as string[] } as (typeof sources)[number];
      sources.push(record);
      return {
        ...node(),
        set type(t: string) {
          record.type = t;
        },
        frequency: param(record.frequency),
        start: (t: number) => void (record.start = t),
        stop: (t: number) => void (record.stop = t),
      };
    },
    createBuffer: (_c: number, length: number) => ({ getChannelData: () => new Float32Array(length), length }),
    createBufferSource: () => {
      const record = { kind: "noise", frequency: [] } as (typeof sources)[number];
      sources.push(record);
      return {
        ...node(),
        set buffer(b: { length: number }) {
          record.samples = b.length;
        },
        start: (t: number) => void (record.start = t),
      };
    },
  };
  return { ctx: ctx as unknown as BaseAudioContext, sources };
}

describe("synthSound", () => {
  vi.useFakeTimers();
  it.each<[SoundName, { osc: number; noise: number; lastStop: number }]>([
    ["ding", { osc: 4, noise: 0, lastStop: 1.02 + 0.09 + 0.6 + 0.05 }],
    ["door-open", { osc: 2, noise: 1, lastStop: 1.02 + 0.06 + 0.55 + 0.05 }],
    ["door-close", { osc: 3, noise: 2, lastStop: 1.02 + 0.32 + 0.25 + 0.05 }],
    ["buzz", { osc: 2, noise: 0, lastStop: 1.02 + 0.8 }],
  ])("%s starts 20 ms from now and is made of its parts", (sound, expected) => {
    const { ctx, sources } = recordingContext();
    synthSound(ctx, sound);
    const oscillators = sources.filter((s) => s.kind === "osc");
    expect(oscillators).toHaveLength(expected.osc);
    expect(sources.filter((s) => s.kind === "noise")).toHaveLength(expected.noise);
    expect(Math.min(...sources.map((s) => s.start!))).toBeCloseTo(1.02, 6);
    expect(Math.max(...oscillators.map((s) => s.stop!))).toBeCloseTo(expected.lastStop, 6);
  });

  it("glides the BUZZ square wave from 155 to 128 Hz and sizes noise to the burst", () => {
    const buzz = recordingContext();
    synthSound(buzz.ctx, "buzz");
    expect(buzz.sources[0]).toMatchObject({ type: "square", frequency: ["set 155@1.020", "lin 128@1.720"] });
    const door = recordingContext();
    synthSound(door.ctx, "door-open");
    expect(door.sources.find((s) => s.kind === "noise")!.samples).toBe(Math.floor(48000 * 0.05));
    expect(door.sources.find((s) => s.type === "sawtooth")!.frequency).toEqual(["set 220@1.080", "exp 520@1.630"]);
  });
});

describe("loadBuzzSound", () => {
  it("reads the file once and decodes it; a failed read lets the next BUZZ read it again", async () => {
    const bytes = new Uint8Array([0xff, 0xfb, 0x90]).buffer;
    const decoded = { duration: 0.65 } as AudioBuffer;
    const decodeAudioData = vi.fn(async (data: ArrayBuffer) => {
      expect(data).toBe(bytes);
      return decoded;
    });
    const ctx = { decodeAudioData } as unknown as BaseAudioContext;
    const read = vi.fn<(url: string) => Promise<ArrayBuffer>>().mockRejectedValueOnce(new Error("no answer")).mockResolvedValue(bytes);

    await expect(loadBuzzSound(ctx, read)).resolves.toBeUndefined();
    await expect(loadBuzzSound(ctx, read)).resolves.toBe(decoded);
    await expect(loadBuzzSound(ctx, read)).resolves.toBe(decoded);
    expect(read.mock.calls).toEqual([[buzzSoundUrl], [buzzSoundUrl]]);
    expect(decodeAudioData).toHaveBeenCalledTimes(1);
  });
});
