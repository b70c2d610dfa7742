// Helpers for tests that use the development service (its own and the web client's): start the real
// service process on a free port, make HTTPS requests that trust its CA, drive the control
// endpoint, and read the event stream record by record.
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import { request as httpsRequest, type RequestOptions } from "node:https";
import type { IncomingHttpHeaders, IncomingMessage } from "node:http";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const devserviceRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export interface Answer {
    status: number;
    headers: IncomingHttpHeaders;
    text: string;
    bytes: Buffer;
    json: any; // the body parsed as JSON, or undefined
}

export interface RequestInit {
    token?: string;
    json?: unknown;
    body?: Buffer | string;
    headers?: Record<string, string>;
}

export interface StartOptions {
    args?: string[]; // more command-line options, e.g. ["--keepalive-ms", "50"]
    env?: Record<string, string>;
    startTimeoutMs?: number;
    // A command the service is started through, given the node command line after it, e.g.
    // ["bash", "-c", 'ulimit -f 16 && exec "$@"', "limited"] for a file-size limit.
    wrapper?: string[];
}

export interface DevService {
    origin: string;
    port: number;
    controlKey: string;
    ca: Buffer;
    process: ChildProcess;
    stderr(): string; // what the service wrote to stderr so far
    request(method: string, path: string, init?: RequestInit): Promise<Answer>;
    control(method: string, path: string, json?: unknown): Promise<Answer>;
    token(user: string): Promise<string>;
    events(token: string): Promise<EventReader>;
    stop(): Promise<void>;
}

// Starts `node src/main.ts --port 0 --quiet` and answers once it has printed its origin and key.
export async function startDevService(opts: StartOptions = {}): Promise<DevService> {
    const loader = pathToFileURL(createRequire(import.meta.url).resolve("tsx")).href;
    const command = [process.execPath, "--import", loader, join(devserviceRoot, "src", "main.ts"), "--port", "0", "--quiet", ...(opts.args ?? [])];
    const [program, ...args] = [...(opts.wrapper ?? []), ...command];
    const child = spawn(program!, args, {
        cwd: devserviceRoot,
        env: { ...process.env, ...opts.env },
        stdio: ["ignore", "pipe", "pipe"],
    });
    let stderr = "";
    child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    const { origin, controlKey } = await new Promise<{ origin: string; controlKey: string }>((ok, fail) => {
        let out = "";
        const timer = setTimeout(() => fail(new Error(`devservice did not start:\n${stderr}`)), opts.startTimeoutMs ?? 20_000);
        child.once("exit", (code) => {
            clearTimeout(timer);
            fail(new Error(`devservice exited with ${code}:\n${stderr}`));
        });
        child.stdout!.on("data", (chunk: Buffer) => {
            out += chunk.toString();
            const listening = /^listening (\S+)\n/.exec(out);
            const key = /\ncontrol-key (\S+)\n/.exec(out);
            if (listening && key) {
                clearTimeout(timer);
                ok({ origin: listening[1]!, controlKey: key[1]! });
            }
        });
    });
    const ca = readFileSync(join(opts.env?.VORN_DEV_CERTS ?? join(devserviceRoot, "certs"), "ca.pem"));
    const service: DevService = {
        origin,
        port: Number(new URL(origin).port),
        controlKey,
        ca,
        process: child,
        stderr: () => stderr,
        request: (method, path, init) => send(origin, ca, method, path, init),
        control: (method, path, json) =>
            send(origin, ca, method, `/_control${path}`, { json, headers: { "x-control-key": controlKey } }),
        async token(user) {
            const answer = await service.control("POST", "/token", { user });
            if (answer.status !== 200) throw new Error(`no token for ${user}: ${answer.text}`);
            return answer.json.token as string;
        },
        events: (token) => EventReader.open(origin, ca, token),
        stop: () =>
            new Promise<void>((done) => {
                if (child.exitCode !== null || child.signalCode !== null) return done();
                child.once("exit", () => done());
                child.kill("SIGTERM");
            }),
    };
    return service;
}

// One HTTPS request to the service, trusting its CA; the body is read whole.
export function send(origin: string, ca: Buffer, method: string, path: string, init: RequestInit = {}): Promise<Answer> {
    const headers: Record<string, string> = { ...init.headers };
    let body: Buffer | undefined;
    if (init.json !== undefined) {
        body = Buffer.from(JSON.stringify(init.json));
        headers["content-type"] ??= "application/json";
    } else if (init.body !== undefined) body = Buffer.from(init.body);
    if (init.token !== undefined) headers.authorization = `Bearer ${init.token}`;
    if (body) headers["content-length"] = String(body.length);
    return new Promise((ok, fail) => {
        const req = httpsRequest(new URL(path, origin), { method, headers, ca, agent: false } satisfies RequestOptions, (res) => {
            const chunks: Buffer[] = [];
            res.on("data", (chunk: Buffer) => chunks.push(chunk));
            res.on("error", fail);
            res.on("end", () => {
                const bytes = Buffer.concat(chunks);
                const text = bytes.toString("utf8");
                let json: unknown;
                try {
                    json = text ? JSON.parse(text) : undefined;
                } catch {
                    json = undefined;
                }
                ok({ status: res.statusCode ?? 0, headers: res.headers, text, bytes, json });
            });
        });
        req.on("error", fail);
        req.end(body);
    });
}

export type StreamItem = { event: string; data: string } | { comment: string } | { end: true };

// Reads GET /api/events as records ({event, data}), comment lines ({comment}) and its end ({end}).
export class EventReader {
    private items: StreamItem[] = [];
    private wake?: () => void;
    private line = "";
    private name = "";
    private data: string[] = [];

    private constructor(
        readonly status: number,
        readonly headers: IncomingHttpHeaders,
        private res: IncomingMessage,
    ) {
        res.setEncoding("utf8");
        res.on("data", (chunk: string) => this.push(chunk));
        const end = () => this.add({ end: true });
        res.on("end", end);
        res.on("error", end);
        res.on("close", end);
    }

    static open(origin: string, ca: Buffer, token: string): Promise<EventReader> {
        return new Promise((ok, fail) => {
            const headers = { authorization: `Bearer ${token}`, accept: "text/event-stream" };
            const req = httpsRequest(new URL("/api/events", origin), { headers, ca, agent: false }, (res) =>
                ok(new EventReader(res.statusCode ?? 0, res.headers, res)),
            );
            req.on("error", fail);
            req.end();
        });
    }

    private add(item: StreamItem): void {
        if ("end" in item && this.items.some((i) => "end" in i)) return;
        this.items.push(item);
        this.wake?.();
    }

    private push(chunk: string): void {
        this.line += chunk;
        for (let at = this.line.indexOf("\n"); at >= 0; at = this.line.indexOf("\n")) {
            const line = this.line.slice(0, at).replace(/\r+$/, "");
            this.line = this.line.slice(at + 1);
            if (line === "") {
                if (this.data.length) this.add({ event: this.name || "message", data: this.data.join("\n") });
                this.data = [];
                this.name = "";
            } else if (line.startsWith(":")) this.add({ comment: line.slice(1).trim() });
            else {
                const colon = line.indexOf(":");
                const field = colon < 0 ? line : line.slice(0, colon);
                const value = colon < 0 ? "" : line.slice(colon + 1).replace(/^ /, "");
                if (field === "data") this.data.push(value);
                else if (field === "event") this.name = value;
            }
        }
    }

    // The next item, waiting at most `timeoutMs` for it.
    async next(timeoutMs = 5000): Promise<StreamItem> {
        const deadline = Date.now() + timeoutMs;
        while (this.items.length === 0) {
            const left = deadline - Date.now();
            if (left <= 0) throw new Error("no event-stream item in time");
            await new Promise<void>((ok) => {
                const timer = setTimeout(ok, left);
                this.wake = () => {
                    clearTimeout(timer);
                    ok();
                };
            });
            this.wake = undefined;
        }
        return this.items.shift()!;
    }

    // The next record (comments skipped); a "messenger" record's data comes back parsed.
    async record(timeoutMs = 5000): Promise<{ event: string; data: string; json?: any }> {
        for (;;) {
            const item = await this.next(timeoutMs);
            if ("end" in item) throw new Error("the event stream ended");
            if ("comment" in item) continue;
            let json: unknown;
            try {
                json = JSON.parse(item.data);
            } catch {
                json = undefined;
            }
            return { ...item, json };
        }
    }

    close(): void {
        this.res.destroy();
    }
}
