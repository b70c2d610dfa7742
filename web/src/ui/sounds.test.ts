import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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

describe("the page's audio context at rest", () => {
  // A stand-in for the engine's context: its state changes when asked, as the engine's does once its
  // promise settles; it records the sounds started through it.
  class RestingAudio {
    state: AudioContextState = "running";
    currentTime = 1;
    destination = {};
    played = 0;
    suspend = vi.fn(async () => void (this.state = "suspended"));
    resume = vi.fn(async () => void (this.state = "running"));
    private param = () => ({ value: 0, setValueAtTime: () => {}, exponentialRampToValueAtTime: () => {}, linearRampToValueAtTime: () => {} });
    createGain = () => ({ gain: this.param(), connect: (next: unknown) => next, disconnect: () => {} });
    createOscillator = () => ({ type: "", frequency: this.param(), connect: (next: unknown) => next, start: () => void this.played++, stop: () => {} });
  }

  let made: RestingAudio[];

  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    made = [];
    vi.stubGlobal(
      "AudioContext",
      class extends RestingAudio {
        constructor() {
          super();
          made.push(this);
        }
      },
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("rests once nothing asked for it for a while, and the next sound wakes it and is heard", async () => {
    const sounds = await import("./sounds");
    expect(sounds.unlockAudio()).toBe(true);
    const ctx = made[0]!;
    await vi.advanceTimersByTimeAsync(sounds.audioRestMs - 1);
    expect(ctx.suspend).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.state).toBe("suspended");
    // Resting, the page still counts as one that can play, and the sound follows the wake-up.
    expect(sounds.soundCanPlay()).toBe(true);
    expect(sounds.playSound("ding")).toBe(true);
    expect(ctx.played).toBe(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.state).toBe("running");
    expect(ctx.played).toBeGreaterThan(0);
    // The sound put the rest off by as long again.
    await vi.advanceTimersByTimeAsync(sounds.audioRestMs - 1);
    expect(ctx.suspend).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(ctx.suspend).toHaveBeenCalledTimes(2);
  });

  it("stays awake while held (a ring that repeats) and rests a while after the release", async () => {
    const sounds = await import("./sounds");
    sounds.unlockAudio();
    const ctx = made[0]!;
    const release = sounds.holdAudio();
    await vi.advanceTimersByTimeAsync(sounds.audioRestMs * 3);
    expect(ctx.suspend).not.toHaveBeenCalled();
    release();
    release();
    await vi.advanceTimersByTimeAsync(sounds.audioRestMs);
    expect(ctx.state).toBe("suspended");
  });

  it("leaves a context it did not put to rest alone: a suspended one that never ran plays nothing", async () => {
    const sounds = await import("./sounds");
    sounds.unlockAudio();
    const ctx = made[0]!;
    ctx.state = "suspended";
    expect(sounds.soundCanPlay()).toBe(false);
    expect(sounds.playSound("ding")).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(ctx.played).toBe(0);
  });
});

describe("unlockAudioSoon", () => {
  let made: number;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    made = 0;
    vi.stubGlobal(
      "AudioContext",
      class {
        state: AudioContextState = "running";
        resume = vi.fn(async () => {});
        constructor() {
          made++;
        }
      },
    );
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const later = (fn: () => void, ms: number) => void setTimeout(fn, ms);

  it.each([
    // how the engine's output readies, and when the context is made (ms after the press)
    ["ready at once", () => Promise.resolve([]), 0],
    ["not listed (the engine refuses)", () => Promise.reject(new Error("no devices")), 0],
    ["never answered", () => new Promise(() => {}), 2000],
  ] as const)("makes the context off the press's task when the engine's output is %s", async (_, warm, at) => {
    const sounds = await import("./sounds");
    const first = sounds.unlockAudioSoon({ warm, later });
    const second = sounds.unlockAudioSoon({ warm, later });
    // The press's own task makes nothing.
    expect(made).toBe(0);
    await vi.advanceTimersByTimeAsync(Math.max(0, at - 1));
    if (at > 0) expect(made).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(made).toBe(1);
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    // Sounds play after it, as after any unlock; a later unlock makes no second context.
    expect(sounds.soundCanPlay()).toBe(true);
    expect(await sounds.unlockAudioSoon({ warm, later })).toBe(true);
    expect(made).toBe(1);
  });
});
