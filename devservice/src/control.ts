// The control endpoint, for tests and `make run` only: every route below /_control/ needs the
// header "x-control-key" with the key the service printed at start (and the service listens on
// 127.0.0.1 alone). It steers sign-in, sessions, streams and faults, and acts as any user.
import { timingSafeEqual } from "node:crypto";
import { registerCrowd } from "./crowd.ts";
import { field, HttpError, limits, readBody, readObject, sendEmpty, sendJson, type Context, type Handler, type Router } from "./http.ts";
import { uuidv7 } from "./ids.ts";
import { writeHistory } from "./messenger/history.ts";
import { sendMessage } from "./messenger/routes.ts";
import type { AuthorizeMode } from "./oauth.ts";
import { releaseFaults, type ReleaseFault } from "./releases.ts";
import type { Service } from "./service.ts";
import type { Session } from "./sessions.ts";

export function registerControl(router: Router, service: Service): void {
    const key = Buffer.from(service.options.controlKey);
    const guard = (handler: Handler): Handler => (ctx) => {
        const given = Buffer.from(String(ctx.req.headers["x-control-key"] ?? ""));
        const loopback = ctx.req.socket.remoteAddress === "127.0.0.1" || ctx.req.socket.remoteAddress === "::ffff:127.0.0.1";
        if (!loopback || given.length !== key.length || !timingSafeEqual(given, key))
            throw new HttpError(403, "The control endpoint needs its key.");
        return handler(ctx);
    };
    const add = (method: string, path: string, handler: Handler) => router.add(method, `/_control${path}`, guard(handler));
    const accountOf = (name: unknown): string => {
        if (typeof name !== "string" || !service.world.accounts.has(name)) throw new HttpError(404, `There's no account ${String(name)}.`);
        return name;
    };
    // The sessions a body names: {token} for one, {user} for all of that account's.
    const sessionsOf = (body: Record<string, unknown>): Session[] => {
        if (typeof body.token === "string") {
            const session = service.sessions.check(body.token);
            if (!session) throw new HttpError(404, "That token isn't live.");
            return [session];
        }
        return service.sessions.live(accountOf(body.user));
    };
    const sinkFilter = (body: Record<string, unknown>) => (sink: { account: string }) =>
        body.user === undefined || sink.account === body.user;

    add("GET", "/info", (ctx) =>
        sendJson(ctx, 200, {
            origin: service.origin,
            accounts: [...service.world.accounts.values()].map((a) => ({ name: a.name, handle: a.user })),
            keepaliveMs: service.hub.keepaliveMs,
            defaultUser: service.oauth.defaultUser,
        }),
    );

    add("POST", "/reset", (ctx) => {
        service.reseed();
        service.releases.clear();
        sendEmpty(ctx);
    });

    add("POST", "/users", async (ctx) => {
        const body = await readObject(ctx);
        const name = field.requiredString(body, "name", 64);
        if (!/^[a-z][a-z0-9_.]{1,63}$/.test(name)) throw new HttpError(400, "name: lower-case letters, digits, . and _.");
        if (service.world.accounts.has(name)) throw new HttpError(409, "That account exists.");
        const account = service.world.addAccount(name);
        const handle = field.string(body, "handle", { optional: true, max: 32 });
        if (handle) service.world.createUser(account, handle, field.string(body, "displayName", { optional: true }) ?? handle);
        sendJson(ctx, 200, { name, handle: handle ?? null });
    });

    add("POST", "/token", async (ctx) => {
        const body = await readObject(ctx);
        const { token, session } = service.sessions.open(accountOf(body.user), field.string(body, "device", { optional: true }) ?? "test");
        sendJson(ctx, 200, { token, session: session.id });
    });

    add("POST", "/authorize", async (ctx) => {
        const body = await readObject(ctx);
        if (body.defaultUser !== undefined) service.oauth.defaultUser = accountOf(body.defaultUser);
        if (body.mode !== undefined) {
            const modes: AuthorizeMode[] = ["approve", "deny", "wrong-iss", "no-iss", "no-code", "wrong-state"];
            if (!modes.includes(body.mode as AuthorizeMode)) throw new HttpError(400, `mode must be one of ${modes.join(", ")}.`);
            const times = body.times === undefined ? 1 : field.integer(body, "times", 1, 1000);
            const user = body.user === undefined ? undefined : accountOf(body.user);
            service.oauth.plan(body.mode as AuthorizeMode, times, field.string(body, "description", { optional: true }), user);
        }
        sendEmpty(ctx);
    });

    add("POST", "/rotate", async (ctx) => {
        const body = await readObject(ctx);
        const rule = body.rule ?? "until-new-used";
        if (rule !== "until-new-used" && rule !== "after-header") throw new HttpError(400, "rule must be until-new-used or after-header.");
        const value = field.string(body, "value", { optional: true });
        const graceMs = body.graceMs === undefined ? undefined : field.integer(body, "graceMs", 0, 86_400_000);
        const tokens = sessionsOf(body).map((session) => service.sessions.rotate(session, { value, graceMs, rule }));
        sendJson(ctx, 200, { token: tokens[0] ?? null, tokens });
    });

    add("POST", "/revoke", async (ctx) => {
        const body = await readObject(ctx);
        const sessions = sessionsOf(body);
        for (const session of sessions) service.sessions.revoke(session, field.string(body, "reason", { optional: true }) ?? "revoked");
        sendJson(ctx, 200, { revoked: sessions.length });
    });

    add("POST", "/event", async (ctx) => {
        const body = await readObject(ctx);
        const account = body.user === undefined ? undefined : accountOf(body.user);
        let delivered: number;
        if (body.event !== undefined) {
            if (!account) throw new HttpError(400, "user is required with event.");
            delivered = service.hub.select((s) => s.account === account && !s.stalled).length;
            service.hub.send(account, body.event as Record<string, unknown>);
        } else {
            const name = field.requiredString(body, "name");
            const data = field.string(body, "data", { optional: true }) ?? "";
            if (/[\r\n]/.test(name)) throw new HttpError(400, "name must be one line.");
            delivered = service.hub.sendRecord(account, name, data);
        }
        sendJson(ctx, 200, { delivered });
    });

    add("GET", "/streams", (ctx) =>
        sendJson(ctx, 200, {
            streams: service.hub.select(() => true).map((s) => ({
                id: s.id, user: s.account, session: s.session.id, openedAt: s.openedAt, stalled: s.stalled, written: s.written,
            })),
        }),
    );
    for (const action of ["stall", "resume", "drop"] as const)
        add("POST", `/streams/${action}`, async (ctx) => {
            const body = await readObject(ctx);
            const sinks = service.hub.select(sinkFilter(body));
            for (const sink of sinks) {
                if (action === "drop") sink.end(body.how === "destroy" ? "destroy" : "end");
                else sink.stalled = action === "stall";
            }
            sendJson(ctx, 200, { streams: sinks.length });
        });

    registerCrowd(add, service.world, accountOf);

    add("POST", "/keepalive", async (ctx) => {
        service.hub.keepaliveMs = field.integer(await readObject(ctx), "ms", 10, 3_600_000);
        sendEmpty(ctx);
    });

    add("POST", "/settings", async (ctx) => {
        const body = await readObject(ctx);
        const gifs = field.boolean(body, "gifs", { optional: true });
        if (gifs !== undefined) service.world.gifsEnabled = gifs;
        if (body.buzzIntervalMs !== undefined) service.options.buzzIntervalMs = field.integer(body, "buzzIntervalMs", 0, 3_600_000);
        if (body.ringTimeoutMs !== undefined) service.calls.ringTimeoutMs = field.integer(body, "ringTimeoutMs", 10, 3_600_000);
        if (body.callGoneMs !== undefined) service.calls.goneAfterMs = field.integer(body, "callGoneMs", 10, 3_600_000);
        sendEmpty(ctx);
    });

    add("GET", "/faults", (ctx) => sendJson(ctx, 200, { faults: service.faults.list(), held: service.faults.heldCount }));
    add("POST", "/faults/release", async (ctx) => {
        const body = await readObject(ctx);
        const count = body.count === undefined ? undefined : field.integer(body, "count", 1, 1_000_000);
        sendJson(ctx, 200, { released: service.faults.release(count) });
    });
    add("POST", "/faults", async (ctx) => sendJson(ctx, 200, { id: service.faults.add(await readObject(ctx)).id }));
    add("DELETE", "/faults", (ctx) => {
        service.faults.clear();
        sendEmpty(ctx);
    });

    // {user, with, count}: `count` lines of history between the account's user and the one named
    // `with`, read by both and pushed to no stream (see messenger/history.ts).
    add("POST", "/history", async (ctx) => {
        const body = await readObject(ctx);
        const user = service.world.userOfAccount(accountOf(body.user));
        if (!user) throw new HttpError(409, "That account has no Vorn ID yet.");
        const peer = service.world.userByHandle(field.requiredString(body, "with", 64));
        if (peer === user) throw new HttpError(400, "with: someone else than the user.");
        const count = field.integer(body, "count", 1, 100_000);
        sendJson(ctx, 200, writeHistory(service.world, user, peer, count));
    });

    // The scripted peer's answers: {hold: true} keeps them back (it still starts typing), {hold: false}
    // sends what was kept and lets the next ones go on time.
    const peer = () => {
        if (!service.peer) throw new HttpError(409, "The service runs no scripted peer.");
        return service.peer;
    };
    add("GET", "/peer", (ctx) => sendJson(ctx, 200, { held: peer().heldCount }));
    add("POST", "/peer", async (ctx) => {
        const hold = field.boolean(await readObject(ctx), "hold") === true;
        sendJson(ctx, 200, { released: peer().hold(hold) });
    });

    const requestsMatching = (q: { path?: unknown; method?: unknown; since?: unknown }) =>
        service.requests.filter(
            (r) =>
                (typeof q.path !== "string" || (q.path.endsWith("*") ? r.path.startsWith(q.path.slice(0, -1)) : r.path === q.path)) &&
                (typeof q.method !== "string" || r.method === q.method) &&
                (typeof q.since !== "number" || r.seq > q.since),
        );
    add("GET", "/requests", (ctx) => {
        const since = ctx.query.get("since");
        sendJson(ctx, 200, {
            last: service.requests.at(-1)?.seq ?? 0,
            requests: requestsMatching({
                path: ctx.query.get("path") ?? undefined,
                method: ctx.query.get("method") ?? undefined,
                since: since === null ? undefined : Number(since),
            }),
        });
    });

    // Long-polls until enough streams are open or enough requests (finished) have arrived.
    add("POST", "/wait", async (ctx) => {
        const body = await readObject(ctx);
        const timeoutMs = body.timeoutMs === undefined ? 10_000 : field.integer(body, "timeoutMs", 0, 600_000);
        const streams = body.streams as { user?: string; count?: number } | undefined;
        const requests = body.requests as { path?: string; method?: string; count?: number; since?: number } | undefined;
        if (!streams && !requests) throw new HttpError(400, "Wait for streams or requests.");
        const ok = await service.until(() => {
            if (streams && service.hub.select(sinkFilter(streams)).length < (streams.count ?? 1)) return false;
            if (requests && requestsMatching(requests).length < (requests.count ?? 1)) return false;
            return true;
        }, timeoutMs);
        sendJson(ctx, ok ? 200 : 408, ok ? { ok } : { error: { message: "Timed out waiting." } });
    });

    add("POST", "/release", async (ctx) => {
        const body = await readObject(ctx);
        service.releases.manifest = body.manifest ?? null;
        sendEmpty(ctx);
    });
    add("PUT", "/release/files/:name", async (ctx) => {
        const bytes = await readBody(ctx.req, limits.uploadBody * 10);
        service.releases.files.set(ctx.params.name!, { type: String(ctx.req.headers["content-type"] ?? "application/octet-stream"), bytes });
        sendEmpty(ctx);
    });
    add("POST", "/release/publish", async (ctx) => {
        const body = await readObject(ctx);
        const form = body.form ?? "prehashed";
        if (form !== "prehashed" && form !== "whole-file") throw new HttpError(400, "form must be prehashed or whole-file.");
        if (body.fault !== undefined && !releaseFaults.includes(body.fault as ReleaseFault))
            throw new HttpError(400, `fault must be one of ${releaseFaults.join(", ")}.`);
        // Without a key of the caller's, the release is signed with the service's own key.
        const own = body.secretKey === undefined && body.keyId === undefined;
        const keyId = own ? undefined : field.requiredString(body, "keyId", 16);
        if (keyId !== undefined && !/^[0-9a-f]{16}$/.test(keyId)) throw new HttpError(400, "keyId: 16 lower-case hex digits.");
        const manifest = service.releases.publish(service.origin, {
            name: field.requiredString(body, "name", 128),
            version: field.requiredString(body, "version", 64),
            secretKey: own ? undefined : field.requiredString(body, "secretKey", 4096),
            keyId,
            form,
            fault: body.fault as ReleaseFault | undefined,
            platform: field.string(body, "platform", { optional: true, max: 64 }),
        });
        sendJson(ctx, 200, { manifest });
    });

    // Acting as a user: /_control/as/<account>/<messenger path> runs that messenger route as the
    // account, with a session of its own; a message without an id gets one.
    const controlSessions = new Map<string, Session>();
    const asUser: Handler = async (ctx: Context) => {
        const account = accountOf(ctx.params.user);
        let session = controlSessions.get(account);
        if (!session) {
            session = { id: `control:${account}`, account, device: "control", createdAt: Date.now(), revokedAt: null, current: "" };
            controlSessions.set(account, session);
        }
        const rest = ctx.path.split("/").slice(4).join("/");
        const path = `/api/messenger/${rest}`;
        const inner: Context = { ...ctx, path, params: {}, auth: session, extraHeaders: {} };
        if (ctx.method === "POST" && rest === "messages") {
            const body = await readObject(ctx);
            if (body.id === undefined) body.id = uuidv7();
            const user = service.world.userOfAccount(account);
            if (!user) throw new HttpError(409, "Get your Vorn ID first.");
            return sendJson(ctx, 200, { message: service.world.messageView(sendMessage(service.world, user, body, service.options)) });
        }
        const { handler, params } = router.find(ctx.method, path);
        inner.params = params;
        await handler(inner);
    };
    for (const method of ["GET", "POST", "PUT", "PATCH", "DELETE"]) add(method, "/as/:user/*", asUser);
}
