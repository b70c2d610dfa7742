// Test doubles for the client core: a clock that moves only when told, and a scripted service.
import type { Transport, TransportResponse } from "./api";
import type { Clock } from "./clock";

interface Timer {
  id: number;
  at: number;
  run: () => void;
}

/** Lets every promise chain that is ready run to its next wait. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) await new Promise<void>((resolve) => setImmediate(resolve));
}

export class FakeClock implements Clock {
  time = 1_700_000_000_000;
  /** How far the wall clock was set away from the elapsed time. */
  private wallShift = 0;
  private timers: Timer[] = [];
  private nextId = 1;

  now(): number {
    return this.time;
  }

  elapsed(): number {
    return this.time - this.wallShift;
  }

  /** Sets the wall clock `ms` forward (back when negative), as a user does: timers and elapsed time go on as they were. */
  setWall(ms: number): void {
    this.time += ms;
    this.wallShift += ms;
    for (const timer of this.timers) timer.at += ms;
  }

  setTimeout(run: () => void, ms: number): number {
    const timer = { id: this.nextId++, at: this.time + Math.max(0, ms), run };
    this.timers.push(timer);
    return timer.id;
  }

  clearTimeout(id: unknown): void {
    this.timers = this.timers.filter((t) => t.id !== id);
  }

  /** How many timers wait. */
  pending(): number {
    return this.timers.length;
  }

  /** Moves the time forward, running each timer that falls due in order and settling after each. */
  async advance(ms: number): Promise<void> {
    const target = this.time + ms;
    await settle();
    for (;;) {
      const due = this.timers.filter((t) => t.at <= target).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.time = due.at;
      due.run();
      await settle();
    }
    this.time = target;
    await settle();
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function defer<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface Request {
  method: string;
  path: string;
  body: unknown;
  at: number;
}

type Answer = TransportResponse | Promise<TransportResponse>;
type Handler = (request: Request) => Answer;

/** A transport answering from handlers chosen by method and path prefix; the latest handler wins. */
export class ScriptedTransport implements Transport {
  readonly requests: Request[] = [];
  private handlers: { method: string; prefix: string; handler: Handler }[] = [];

  constructor(private clock: Clock) {}

  on(method: string, prefix: string, handler: Handler): this {
    this.handlers.unshift({ method, prefix, handler });
    return this;
  }

  /** Answers the next matching request with a promise the test settles; later ones fall through. */
  once(method: string, prefix: string): Deferred<TransportResponse> {
    const waiting = defer<TransportResponse>();
    const entry = {
      method,
      prefix,
      handler: () => {
        this.handlers = this.handlers.filter((h) => h !== entry);
        return waiting.promise;
      },
    };
    this.handlers.unshift(entry);
    return waiting;
  }

  sent(method: string, prefix: string): Request[] {
    return this.requests.filter((r) => r.method === method && r.path.startsWith(prefix));
  }

  request(method: string, path: string, body?: unknown): Promise<TransportResponse> {
    const request = { method, path, body, at: this.clock.now() };
    this.requests.push(request);
    const found = this.handlers.find((h) => h.method === method && path.startsWith(h.prefix));
    if (!found) return Promise.resolve({ status: 404, data: { error: { message: `no handler for ${method} ${path}` } } });
    try {
      return Promise.resolve(found.handler(request));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  upload(path: string, blob: Blob, progress?: (fraction: number) => void): Promise<TransportResponse> {
    const answer = this.request("UPLOAD", path, blob);
    return answer.then((response) => {
      progress?.(1);
      return response;
    });
  }
}

export const ok = (data: unknown = null): TransportResponse => ({ status: 200, data });
export const status = (code: number, message?: string): TransportResponse => ({
  status: code,
  data: message ? { error: { message } } : null,
});
/** What the transport does when the service cannot be reached. */
export const unreachable = (): never => {
  throw new Error("unreachable");
};
