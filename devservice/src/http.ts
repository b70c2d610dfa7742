// Small HTTP toolkit for the service: a router over path patterns, body readers with limits and the
// one error shape every route answers with.
import type { IncomingMessage, ServerResponse } from "node:http";

export const limits = {
    jsonBody: 1024 * 1024,
    formBody: 64 * 1024,
    uploadBody: 10 * 1024 * 1024,
} as const;

// A failure a route reports to its caller; answered as {error: {message}} with `status`.
export class HttpError extends Error {
    override name = "HttpError";
    constructor(
        readonly status: number,
        message: string,
        readonly headers: Record<string, string> = {},
    ) {
        super(message);
    }
}

export interface Context {
    req: IncomingMessage;
    res: ServerResponse;
    method: string;
    path: string; // raw path, not decoded
    query: URLSearchParams;
    params: Record<string, string>; // decoded path parameters
    // Set by the service for /api requests once the bearer token is checked.
    auth?: import("./sessions.ts").Session;
    // Extra headers the service adds to the answer (token rotation).
    extraHeaders: Record<string, string>;
}

export type Handler = (ctx: Context) => Promise<void> | void;

interface Route {
    method: string;
    segments: string[];
    handler: Handler;
}

// Matches "/a/:name/b" patterns; each path segment is percent-decoded before it is matched.
export class Router {
    private routes: Route[] = [];

    add(method: string, pattern: string, handler: Handler): this {
        this.routes.push({ method, segments: pattern.split("/").slice(1), handler });
        return this;
    }

    // Answers the handler for the request, or an HttpError of 404 or 405.
    find(method: string, path: string): { handler: Handler; params: Record<string, string> } {
        const parts = path.split("/").slice(1);
        let decoded: string[];
        try {
            decoded = parts.map((part) => decodeURIComponent(part));
        } catch {
            throw new HttpError(400, "The path isn't valid.");
        }
        let pathMatched = false;
        for (const route of this.routes) {
            const params = match(route.segments, decoded);
            if (!params) continue;
            pathMatched = true;
            if (route.method === method || (route.method === "GET" && method === "HEAD"))
                return { handler: route.handler, params };
        }
        if (pathMatched) throw new HttpError(405, "That method isn't allowed here.");
        throw new HttpError(404, "Not found");
    }
}

function match(pattern: string[], parts: string[]): Record<string, string> | undefined {
    const last = pattern[pattern.length - 1];
    const rest = last === "*";
    if (rest ? parts.length < pattern.length - 1 : parts.length !== pattern.length) return undefined;
    const params: Record<string, string> = {};
    for (let i = 0; i < pattern.length; i++) {
        const want = pattern[i]!;
        if (want === "*") {
            params["*"] = parts.slice(i).join("/");
            return params;
        }
        const got = parts[i]!;
        if (want.startsWith(":")) {
            if (got === "") return undefined;
            params[want.slice(1)] = got;
        } else if (want !== got) return undefined;
    }
    return params;
}

// Reads the whole request body, refusing one above `limit` bytes with 413.
export async function readBody(req: IncomingMessage, limit: number): Promise<Buffer> {
    const declared = Number(req.headers["content-length"] ?? "0");
    if (declared > limit) throw new HttpError(413, "The request body is too large.");
    const chunks: Buffer[] = [];
    let size = 0;
    for await (const chunk of req as AsyncIterable<Buffer>) {
        size += chunk.length;
        if (size > limit) throw new HttpError(413, "The request body is too large.");
        chunks.push(chunk);
    }
    return Buffer.concat(chunks);
}

function mediaType(req: IncomingMessage): string {
    return (req.headers["content-type"] ?? "").split(";")[0]!.trim().toLowerCase();
}

// The JSON body of a request, or undefined when it has none.
export async function readJson(ctx: Context): Promise<unknown> {
    const body = await readBody(ctx.req, limits.jsonBody);
    if (body.length === 0) return undefined;
    const type = mediaType(ctx.req);
    if (type !== "application/json" && !type.endsWith("+json"))
        throw new HttpError(415, "Send the body as application/json.");
    try {
        return JSON.parse(body.toString("utf8"));
    } catch {
        throw new HttpError(400, "The request body isn't valid JSON.");
    }
}

// The JSON body as an object (an absent body reads as {}).
export async function readObject(ctx: Context): Promise<Record<string, unknown>> {
    const value = await readJson(ctx);
    if (value === undefined || value === null) return {};
    if (typeof value !== "object" || Array.isArray(value))
        throw new HttpError(400, "The request body must be a JSON object.");
    return value as Record<string, unknown>;
}

export async function readForm(ctx: Context): Promise<URLSearchParams> {
    if (mediaType(ctx.req) !== "application/x-www-form-urlencoded")
        throw new HttpError(400, "Send the body as application/x-www-form-urlencoded.");
    const body = await readBody(ctx.req, limits.formBody);
    return new URLSearchParams(body.toString("utf8"));
}

export function contentType(ctx: Context): string {
    return mediaType(ctx.req);
}

export function sendJson(ctx: Context, status: number, value: unknown, headers: Record<string, string> = {}): void {
    const body = Buffer.from(JSON.stringify(value), "utf8");
    ctx.res.writeHead(status, {
        ...ctx.extraHeaders,
        "content-type": "application/json; charset=utf-8",
        "content-length": String(body.length),
        "cache-control": "no-store",
        ...headers,
    });
    ctx.res.end(ctx.method === "HEAD" ? undefined : body);
}

export function sendEmpty(ctx: Context, status = 204, headers: Record<string, string> = {}): void {
    ctx.res.writeHead(status, { ...ctx.extraHeaders, "cache-control": "no-store", ...headers });
    ctx.res.end();
}

export function sendBytes(ctx: Context, type: string, bytes: Buffer, headers: Record<string, string> = {}): void {
    ctx.res.writeHead(200, {
        ...ctx.extraHeaders,
        "content-type": type,
        "content-length": String(bytes.length),
        "cache-control": "private, max-age=31536000, immutable",
        "x-content-type-options": "nosniff",
        ...headers,
    });
    ctx.res.end(ctx.method === "HEAD" ? undefined : bytes);
}

export function sendError(ctx: Context, status: number, message: string, headers: Record<string, string> = {}): void {
    sendJson(ctx, status, { error: { message } }, headers);
}

// Field readers for JSON bodies; each refuses a wrong type with 400 naming the field.
export const field = {
    string(body: Record<string, unknown>, name: string, opts: { optional?: boolean; max?: number } = {}): string | undefined {
        const value = body[name];
        if (value === undefined || value === null) {
            if (opts.optional) return undefined;
            throw new HttpError(400, `${name} is required.`);
        }
        if (typeof value !== "string") throw new HttpError(400, `${name} must be a string.`);
        if (opts.max !== undefined && [...value].length > opts.max)
            throw new HttpError(400, `${name} can be up to ${opts.max} characters.`);
        return value;
    },
    requiredString(body: Record<string, unknown>, name: string, max?: number): string {
        return field.string(body, name, { max })!;
    },
    boolean(body: Record<string, unknown>, name: string, opts: { optional?: boolean } = {}): boolean | undefined {
        const value = body[name];
        if (value === undefined || value === null) {
            if (opts.optional) return undefined;
            throw new HttpError(400, `${name} is required.`);
        }
        if (typeof value !== "boolean") throw new HttpError(400, `${name} must be true or false.`);
        return value;
    },
    integer(body: Record<string, unknown>, name: string, min: number, max: number): number {
        const value = body[name];
        if (typeof value !== "number" || !Number.isInteger(value) || value < min || value > max)
            throw new HttpError(400, `${name} must be a whole number from ${min} to ${max}.`);
        return value;
    },
};
