// Injected failures for tests: the next requests to a path answer a given status and body, hang
// without an answer, stall in the middle of their body, lose their connection, answer a body of
// a given size with or without its length declared, or are handled as usual with their answer held
// back until the test releases it (an answer that was true when made and arrives late).
import type { ServerResponse } from "node:http";
import { HttpError, type Context } from "./http.ts";

export type FaultMode = "respond" | "hang" | "stall-body" | "drop" | "sized" | "hold";

export interface Fault {
    id: number;
    path: string; // exact path, or a prefix ending in "*"
    method?: string;
    mode: FaultMode;
    status: number;
    body?: unknown; // text is sent as is, anything else as JSON; absent: {error: {message}}
    contentType?: string;
    headers: Record<string, string>;
    size: number; // "sized": the body's length in bytes
    declareLength: boolean; // "sized": whether content-length is sent (else the body is chunked)
    remaining: number; // 0: until cleared
}

const maxSizedBody = 64 * 1024 * 1024;

export class Faults {
    private faults: Fault[] = [];
    private nextId = 1;
    private hanging = new Set<ServerResponse>();
    private held: (() => void)[] = [];

    add(options: Record<string, unknown>): Fault {
        const path = options.path;
        if (typeof path !== "string" || !path.startsWith("/")) throw new HttpError(400, "path must start with /.");
        const mode = (options.mode ?? "respond") as FaultMode;
        if (!["respond", "hang", "stall-body", "drop", "sized", "hold"].includes(mode))
            throw new HttpError(400, "mode must be respond, hang, stall-body, drop, sized or hold.");
        const size = options.size ?? 0;
        if (typeof size !== "number" || !Number.isInteger(size) || size < 0 || size > maxSizedBody)
            throw new HttpError(400, `size must be a whole number of bytes up to ${maxSizedBody}.`);
        const declareLength = options.declareLength ?? true;
        if (typeof declareLength !== "boolean") throw new HttpError(400, "declareLength must be true or false.");
        const status = options.status ?? (mode === "stall-body" || mode === "sized" ? 200 : 503);
        if (typeof status !== "number" || !Number.isInteger(status) || status < 100 || status > 999)
            throw new HttpError(400, "status must be an HTTP status.");
        const times = options.times ?? 1;
        if (typeof times !== "number" || !Number.isInteger(times) || times < 0)
            throw new HttpError(400, "times must be a whole number (0: until cleared).");
        const fault: Fault = {
            id: this.nextId++,
            path,
            method: typeof options.method === "string" ? options.method.toUpperCase() : undefined,
            mode,
            status,
            body: options.body,
            contentType: typeof options.contentType === "string" ? options.contentType : undefined,
            headers: (options.headers as Record<string, string> | undefined) ?? {},
            size,
            declareLength,
            remaining: times,
        };
        this.faults.push(fault);
        return fault;
    }

    // Takes the first fault that applies to the request, counting it down.
    take(method: string, path: string): Fault | undefined {
        const index = this.faults.findIndex(
            (f) =>
                (f.method === undefined || f.method === method) &&
                (f.path.endsWith("*") ? path.startsWith(f.path.slice(0, -1)) : f.path === path),
        );
        if (index < 0) return undefined;
        const fault = this.faults[index]!;
        if (fault.remaining > 0 && --fault.remaining === 0) this.faults.splice(index, 1);
        return fault;
    }

    list(): Fault[] {
        return [...this.faults];
    }

    clear(): void {
        this.faults = [];
        for (const res of this.hanging) res.socket?.destroy();
        this.hanging.clear();
        this.release();
    }

    // "hold": the request goes on to its route; the end of its answer waits for `release` (the head
    // goes out with it, as nothing is written before the end).
    holdAnswer(res: ServerResponse): void {
        const end = res.end.bind(res) as (...args: unknown[]) => ServerResponse;
        res.end = ((...args: unknown[]) => {
            this.held.push(() => end(...args));
            return res;
        }) as typeof res.end;
    }

    // The answers waiting for `release`.
    get heldCount(): number {
        return this.held.length;
    }

    // Sends the first `count` held answers (all without a count), in the order they were made;
    // answers how many.
    release(count = this.held.length): number {
        const answers = this.held.splice(0, count);
        for (const send of answers) send();
        return answers.length;
    }

    apply(ctx: Context, fault: Fault): void {
        const { res } = ctx;
        switch (fault.mode) {
            case "drop":
                ctx.req.socket.destroy();
                return;
            case "hang":
                this.hold(res);
                return;
            case "stall-body": {
                const body = bodyOf(fault);
                res.writeHead(fault.status, {
                    "content-type": body.type,
                    "content-length": String(body.bytes.length + 4096),
                    ...fault.headers,
                });
                res.write(body.bytes.subarray(0, Math.ceil(body.bytes.length / 2)));
                this.hold(res);
                return;
            }
            case "sized": {
                res.writeHead(fault.status, {
                    ...ctx.extraHeaders,
                    "content-type": fault.contentType ?? "image/png",
                    ...(fault.declareLength ? { "content-length": String(fault.size) } : {}),
                    ...fault.headers,
                });
                writeFilled(res, fault.size);
                return;
            }
            case "respond": {
                const body = bodyOf(fault);
                res.writeHead(fault.status, {
                    ...ctx.extraHeaders,
                    ...(body.bytes.length > 0 || fault.body === undefined ? { "content-type": body.type } : {}),
                    "content-length": String(body.bytes.length),
                    ...fault.headers,
                });
                res.end(body.bytes);
                return;
            }
        }
    }

    private hold(res: ServerResponse): void {
        this.hanging.add(res);
        res.on("close", () => this.hanging.delete(res));
    }
}

// Writes `size` bytes in pieces, waiting for the socket to drain, so big bodies stay small in memory.
function writeFilled(res: ServerResponse, size: number): void {
    const piece = Buffer.alloc(Math.min(size, 256 * 1024), 0x5a);
    let left = size;
    const more = () => {
        while (left > 0) {
            const part = left >= piece.length ? piece : piece.subarray(0, left);
            left -= part.length;
            if (!res.write(part)) return void res.once("drain", more);
        }
        res.end();
    };
    res.on("close", () => (left = 0));
    more();
}

function bodyOf(fault: Fault): { type: string; bytes: Buffer } {
    if (fault.body === undefined)
        return {
            type: "application/json; charset=utf-8",
            bytes: Buffer.from(JSON.stringify({ error: { message: `Injected failure (${fault.status})` } })),
        };
    if (typeof fault.body === "string")
        return { type: fault.contentType ?? "text/plain; charset=utf-8", bytes: Buffer.from(fault.body, "utf8") };
    return { type: fault.contentType ?? "application/json; charset=utf-8", bytes: Buffer.from(JSON.stringify(fault.body)) };
}
