// Time and timers, injected so that tests run the client on a clock of their own.
export type TimerId = unknown;

export interface Clock {
  /** Milliseconds since the Unix epoch: the computer's clock, which the user may set. */
  now(): number;
  /** Milliseconds of a clock that only moves forward (not set with the computer's), for ages within a run. */
  elapsed(): number;
  setTimeout(run: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  elapsed: () => performance.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof globalThis.setTimeout>),
};
