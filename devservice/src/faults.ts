// Injected failures for tests: the next requests to a path answer a given status and body, hang
// without an answer, stall in the middle of their body, or lose their connection.
import type { ServerResponse } from "node:http";
import { HttpError, type Context } from "./http.ts";

export type FaultMode = "respond" | "hang" | "stall-body" | "drop";

export interface Fault {
    id: number;
    path: string; // exact path, or a prefix ending in "*"
    method?: string;
    mode: FaultMode;
    status: number;
    body?: unknown; // text is sent as is, anything else as JSON; absent: {error: {message}}
    contentType?: string;
    headers: Record<string, string>;
    remaining: number; // 0: until cleared
}

export class Faults {
    private faults: Fault[] = [];
    private nextId = 1;
    private hanging = new Set<ServerResponse>();

    add(options: Record<string, unknown>): Fault {
        const path = options.path;
        if (typeof path !== "string" || !path.startsWith("/")) throw new HttpError(400, "path must start with /.");
        const mode = (options.mode ?? "respond") as FaultMode;
        if (!["respond", "hang", "stall-body", "drop"].includes(mode))
            throw new HttpError(400, "mode must be respond, hang, stall-body or drop.");
        const status = options.status ?? (mode === "stall-body" ? 200 : 503);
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
