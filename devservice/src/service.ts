// The development service: one HTTPS server on 127.0.0.1 with the sign-in endpoints, the session,
// the event stream, the messenger API, the release manifest and the test-only control endpoint.
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { registerControl } from "./control.ts";
import { EventHub } from "./events.ts";
import { Faults } from "./faults.ts";
import { HttpError, Router, sendEmpty, sendError, type Context } from "./http.ts";
import { Calls, registerCalls } from "./messenger/calls.ts";
import { Messenger } from "./messenger/model.ts";
import { registerMessenger } from "./messenger/routes.ts";
import { seed } from "./messenger/seed.ts";
import { OAuth } from "./oauth.ts";
import { startPeer, type Peer } from "./peer.ts";
import { readReleaseKey, Releases } from "./releases.ts";
import { Sessions, type Session } from "./sessions.ts";
import { restoreState, saveState, StateFile, type StateNeed } from "./state.ts";

export interface ServiceOptions {
    port: number;
    certDir: string;
    controlKey: string;
    keepaliveMs: number;
    ringTimeoutMs: number;
    buzzIntervalMs: number;
    gifs: boolean;
    peer?: string; // account name of the scripted peer
    defaultUser: string; // account that /oauth/authorize approves without login_hint
    log: boolean;
    stateFile?: string; // where the state is kept between runs; without it every start is the seed
    fresh?: boolean; // start from the seed even when the state file holds a saved state
}

export interface RequestRecord {
    seq: number;
    at: number;
    method: string;
    path: string;
    query: string;
    status: number;
    account: string | null;
    token: string | null;
}

const requestLogSize = 2000;

export class Service {
    readonly sessions = new Sessions();
    readonly hub: EventHub;
    readonly faults = new Faults();
    readonly world: Messenger;
    readonly calls: Calls;
    readonly oauth: OAuth;
    readonly releases: Releases;
    readonly requests: RequestRecord[] = [];
    private router = new Router();
    private server: Server;
    private waiters = new Set<() => void>();
    private requestSeq = 0;
    private muted = false;
    private store?: StateFile;
    private saveTimer?: NodeJS.Timeout;
    private writing: Promise<void> = Promise.resolve(); // the last write of the state asked for
    private waitingWrite?: Promise<void>; // a write not begun yet, which later changes join
    private savedText?: string;
    peer?: Peer;
    port = 0;

    constructor(readonly options: ServiceOptions) {
        this.releases = new Releases(readReleaseKey(options.certDir));
        this.hub = new EventHub(options.keepaliveMs);
        this.hub.onChange(() => this.notify());
        this.world = new Messenger((key, event) => this.emitToUser(key, event));
        this.world.gifsEnabled = options.gifs;
        this.calls = new Calls(
            this.world,
            (user, event, sessions) => {
                if (!this.muted) this.hub.send(user.account, event, sessions ? (sink) => sessions(sink.session.id) : undefined);
            },
            options.ringTimeoutMs,
            (session) => this.hub.select((sink) => sink.session.id === session).length > 0,
        );
        this.hub.onChange(() => this.calls.streamsChanged());
        this.oauth = new OAuth({
            origin: () => this.origin,
            sessions: this.sessions,
            accountExists: (name) => this.world.accounts.has(name),
            accounts: () =>
                [...this.world.accounts.values()].map(({ name, user }) => {
                    const profile = user ? this.world.users.get(user) : undefined;
                    return { name, label: profile ? `${profile.displayName} (${name})` : `${name} (no Vorn ID yet)` };
                }),
            defaultUser: options.defaultUser,
        });
        this.sessions.onRevoke((session, reason) => this.sessionEnded(session, reason));
        if (options.stateFile) this.store = new StateFile(options.stateFile);
        this.reseed();
        if (this.store) this.loadState(this.store, options.fresh === true);

        this.oauth.register(this.router);
        this.router.add("POST", "/api/auth/sign-out", (ctx) => {
            this.sessions.revoke(ctx.auth!, "signed out");
            sendEmpty(ctx);
        });
        this.router.add("GET", "/api/events", (ctx) => {
            const user = this.world.userOfAccount(ctx.auth!.account);
            this.hub.serve(ctx, { now: Date.now(), account: ctx.auth!.account, handle: user?.handle ?? null });
        });
        registerMessenger(this.router, this.world, { get buzzIntervalMs() { return options.buzzIntervalMs; } });
        registerCalls(this.router, this.world, this.calls);
        this.releases.register(this.router);
        registerControl(this.router, this);

        this.server = createServer({
            key: readFileSync(join(options.certDir, "server.key")),
            cert: readFileSync(join(options.certDir, "server.pem")),
            ALPNProtocols: ["http/1.1"],
        });
        this.server.keepAliveTimeout = 120_000;
        this.server.headersTimeout = 30_000;
        this.server.requestTimeout = 0; // event streams stay open
        this.server.on("request", (req, res) => void this.handle(req, res));
    }

    get origin(): string {
        return `https://localhost:${this.port}`;
    }

    async listen(): Promise<void> {
        await new Promise<void>((resolve, reject) => {
            this.server.once("error", reject);
            this.server.listen(this.options.port, "127.0.0.1", () => resolve());
        });
        this.port = (this.server.address() as AddressInfo).port;
        if (this.options.peer) this.peer = startPeer(this, this.options.peer);
    }

    async close(): Promise<void> {
        this.peer?.stop();
        this.calls.clear();
        this.hub.closeAll();
        this.faults.clear();
        const closed = new Promise<void>((resolve) => {
            this.server.close(() => resolve());
            this.server.closeAllConnections();
        });
        // No request comes any more: the last state is written, after any write under way, before
        // the process may end; a close that does not finish holds that up for at most 2 s more.
        clearTimeout(this.saveTimer);
        this.saveTimer = undefined;
        await this.saveState();
        await Promise.race([closed, new Promise((resolve) => setTimeout(resolve, 2000).unref())]);
    }

    // Takes the state the last run saved, or starts from the seed (already in place) when there is
    // none, when asked to, or when the file can't be used: then stderr says why and the file is
    // moved aside, so that nothing in it is lost and the next save does not overwrite it.
    private loadState(store: StateFile, fresh: boolean): void {
        const file = store.file;
        if (fresh) {
            process.stderr.write(`devservice: starting from the seed; the state in ${file} is replaced\n`);
            return this.stateChanged();
        }
        try {
            const text = store.read();
            if (text === undefined) return this.stateChanged();
            restoreState(text, this.world, this.sessions, { picture: (hash, at) => store.picture(hash, at), needs: this.stateNeeds() });
            this.savedText = text;
        } catch (e) {
            let moved = "";
            try {
                const aside = store.setAside();
                if (aside) moved = ` (the file is now ${aside})`;
            } catch {
                // It can't be moved: the next save replaces it.
            }
            process.stderr.write(`devservice: the saved state in ${file} can't be used: ${(e as Error).message}; starting from the seed${moved}\n`);
            this.reseed();
        }
    }

    // The accounts this run needs from a saved state: those of --peer and --default-user, when the
    // seed has them (when it does not, the service does not start, whatever the file holds).
    private stateNeeds(): StateNeed[] {
        const needs: StateNeed[] = [];
        const { peer, defaultUser } = this.options;
        if (peer && this.world.userOfAccount(peer)) needs.push({ account: peer, profile: true, by: `the scripted peer (--peer ${peer})` });
        if (this.world.accounts.has(defaultUser)) needs.push({ account: defaultUser, profile: false, by: `--default-user ${defaultUser}` });
        return needs;
    }

    // Saves the state soon, off the request path: changes that come together are written once.
    private stateChanged(): void {
        if (!this.store || this.saveTimer) return;
        this.saveTimer = setTimeout(() => {
            this.saveTimer = undefined;
            void this.saveState();
        }, 200);
    }

    // Writes the state once the write under way (if any) is done, as it is then; asking again before
    // that write begins joins it.
    private saveState(): Promise<void> {
        const store = this.store;
        if (!store) return Promise.resolve();
        if (!this.waitingWrite) {
            this.waitingWrite = this.writing = this.writing.then(() => {
                this.waitingWrite = undefined;
                return this.writeState(store);
            });
        }
        return this.waitingWrite;
    }

    private async writeState(store: StateFile): Promise<void> {
        const state = saveState(this.world, this.sessions);
        if (state.text === this.savedText) return;
        try {
            await store.write(state);
            this.savedText = state.text;
        } catch (e) {
            process.stderr.write(`devservice: could not save the state to ${store.file}: ${(e as Error).message}; it still holds the state saved before\n`);
        }
    }

    // Back to the seeded world: every session, stream, fault and plan ends.
    reseed(): void {
        this.muted = true;
        this.sessions.clear();
        this.hub.closeAll();
        this.faults.clear();
        this.calls.clear();
        this.oauth.clear();
        this.world.accounts.clear();
        this.world.users.clear();
        this.world.conversations.clear();
        this.world.pictures.clear();
        this.world.messageIds.clear();
        seed(this.world);
        this.muted = false;
        this.peer?.restart();
        this.stateChanged();
    }

    private emitToUser(key: string, event: Record<string, unknown>): void {
        this.stateChanged();
        if (this.muted) return;
        const user = this.world.users.get(key);
        if (user) this.hub.send(user.account, event);
    }

    private sessionEnded(session: Session, reason: string): void {
        this.stateChanged();
        this.hub.sessionEnded(session, reason);
        // The last session of an account takes the messenger session with it.
        const user = this.world.userOfAccount(session.account);
        if (user?.signedIn && this.sessions.live(session.account).length === 0)
            this.world.changeUser(user, () => {
                user.signedIn = false;
                user.idleSince = null;
                user.signedOutAt = this.world.now();
            });
        this.notify();
    }

    // Wakes every waiter of the control endpoint; each checks its own condition again.
    notify(): void {
        for (const waiter of [...this.waiters]) waiter();
    }

    // Resolves true once `check` holds, or false after `timeoutMs`.
    until(check: () => boolean, timeoutMs: number): Promise<boolean> {
        if (check()) return Promise.resolve(true);
        return new Promise((resolve) => {
            const waiter = () => {
                if (!check()) return;
                done(true);
            };
            const timer = setTimeout(() => done(false), timeoutMs);
            const done = (ok: boolean) => {
                clearTimeout(timer);
                this.waiters.delete(waiter);
                resolve(ok);
            };
            this.waiters.add(waiter);
        });
    }

    private async handle(req: import("node:http").IncomingMessage, res: import("node:http").ServerResponse): Promise<void> {
        // A target that is no URL ("//[", "http://a:99999/") is answered 400 below, under the same
        // log and error handling as every other request.
        let url: URL | undefined;
        try {
            url = new URL(req.url ?? "/", "https://localhost");
        } catch {
            url = undefined;
        }
        const ctx: Context = {
            req,
            res,
            method: req.method ?? "GET",
            path: url?.pathname ?? req.url ?? "",
            query: url?.searchParams ?? new URLSearchParams(),
            params: {},
            extraHeaders: {},
        };
        const started = Date.now();
        let token: string | null = null;
        res.on("close", () => {
            if (ctx.method !== "GET" && ctx.method !== "HEAD") this.stateChanged();
            if (ctx.path.startsWith("/_control/")) return;
            const entry: RequestRecord = {
                seq: ++this.requestSeq,
                at: started,
                method: ctx.method,
                path: ctx.path,
                query: url?.search ?? "",
                status: res.headersSent ? res.statusCode : 0,
                account: ctx.auth?.account ?? null,
                token,
            };
            this.requests.push(entry);
            if (this.requests.length > requestLogSize) this.requests.shift();
            if (this.options.log)
                process.stderr.write(`${ctx.method} ${ctx.path} ${entry.status || "-"} ${Date.now() - started}ms\n`);
            this.notify();
        });
        try {
            if (!url) throw new HttpError(400, "The request target isn't a URL.");
            if (ctx.path.startsWith("/_control/")) {
                const { handler, params } = this.router.find(ctx.method, ctx.path);
                ctx.params = params;
                return await handler(ctx);
            }
            // The log shows the token a request carried, faults included (a redirect must not take it along).
            token = bearer(req.headers.authorization);
            const fault = this.faults.take(ctx.method, ctx.path);
            if (fault?.mode === "hold") this.faults.holdAnswer(res);
            else if (fault) return this.faults.apply(ctx, fault);
            if (ctx.path.startsWith("/api/") && ctx.path !== "/api/oauth/token") {
                const session = token ? this.sessions.check(token) : undefined;
                if (!session || !token)
                    throw new HttpError(401, "Sign in to vorn first.", { "www-authenticate": 'Bearer realm="vorn"' });
                ctx.auth = session;
                this.sessions.used(token);
                const next = ctx.path.startsWith("/api/messenger/") ? this.sessions.announcement(token) : undefined;
                if (next !== undefined) {
                    ctx.extraHeaders["set-auth-token"] = next;
                    const sent = token;
                    res.once("finish", () => this.sessions.announced(sent));
                }
            }
            const { handler, params } = this.router.find(ctx.method, ctx.path);
            ctx.params = params;
            await handler(ctx);
        } catch (e) {
            if (res.headersSent) {
                res.destroy();
                return;
            }
            if (e instanceof HttpError) return sendError(ctx, e.status, e.message, e.headers);
            process.stderr.write(`internal error on ${ctx.method} ${ctx.path}: ${(e as Error).stack ?? e}\n`);
            sendError(ctx, 500, "Something broke in the development service.");
        }
    }
}

function bearer(header: string | undefined): string | null {
    const match = /^Bearer ([\x21-\x7e]+)$/.exec(header ?? "");
    return match ? match[1]! : null;
}
