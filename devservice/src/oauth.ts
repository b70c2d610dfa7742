// Sign-in: the authorisation endpoint (approves a seeded user at once and redirects to the app's
// loopback listener) and the token endpoint (authorization code grant with PKCE S256).
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { HttpError, readForm, sendJson, type Context, type Router } from "./http.ts";
import type { Sessions } from "./sessions.ts";

export const clientId = "vorn-messenger-desktop";
const codeLifetimeMs = 600_000;

// What the next authorisation does; tests set it through the control endpoint.
export type AuthorizeMode = "approve" | "deny" | "wrong-iss" | "no-iss" | "no-code" | "wrong-state";

interface Grant {
    account: string;
    redirectUri: string;
    challenge: string;
    resource: string;
    device: string;
    expiresAt: number;
    used: boolean;
    token?: string; // issued from this code
}

export interface OAuthDeps {
    origin: () => string;
    sessions: Sessions;
    accountExists: (name: string) => boolean;
    defaultUser: string;
    onToken?: (account: string) => void;
}

export class OAuth {
    defaultUser: string;
    private plans: { mode: AuthorizeMode; description?: string; user?: string }[] = [];
    private grants = new Map<string, Grant>();

    constructor(private deps: OAuthDeps) {
        this.defaultUser = deps.defaultUser;
    }

    // Queues the behaviour of the next `times` authorisations.
    plan(mode: AuthorizeMode, times: number, description?: string, user?: string): void {
        for (let i = 0; i < times; i++) this.plans.push({ mode, description, user });
    }

    clear(): void {
        this.plans = [];
        this.grants.clear();
        this.defaultUser = this.deps.defaultUser;
    }

    register(router: Router): void {
        router.add("GET", "/oauth/authorize", (ctx) => this.authorize(ctx));
        router.add("POST", "/api/oauth/token", (ctx) => this.token(ctx));
    }

    private authorize(ctx: Context): void {
        const q = ctx.query;
        // Without a client and redirect we can trust, nothing is redirected: the browser gets a page.
        if (q.get("client_id") !== clientId) return page(ctx, 400, "Unknown client.");
        const redirectUri = q.get("redirect_uri") ?? "";
        if (!isLoopbackRedirect(redirectUri)) return page(ctx, 400, "The redirect address must be http://127.0.0.1:<port>/cb.");
        const state = q.get("state") ?? "";
        const iss = this.deps.origin();
        const redirect = (params: Record<string, string | undefined>) => {
            const url = new URL(redirectUri);
            for (const [name, value] of Object.entries(params)) if (value !== undefined) url.searchParams.append(name, value);
            ctx.res.writeHead(302, { location: url.toString(), "cache-control": "no-store" });
            ctx.res.end();
        };
        const fail = (error: string, description: string) => redirect({ error, error_description: description, state, iss });

        if (q.get("response_type") !== "code") return fail("unsupported_response_type", "response_type must be code.");
        if (!state) return fail("invalid_request", "state is required.");
        const challenge = q.get("code_challenge") ?? "";
        if (q.get("code_challenge_method") !== "S256") return fail("invalid_request", "code_challenge_method must be S256.");
        if (!/^[A-Za-z0-9._~-]{43,128}$/.test(challenge)) return fail("invalid_request", "code_challenge is missing or malformed.");
        const resource = q.get("resource") ?? "";
        if (resource !== `${iss}/api/messenger`) return fail("invalid_target", "resource must be this service's messenger API.");
        const plan = this.plans.shift() ?? { mode: "approve" as const };
        const account = plan.user ?? q.get("login_hint") ?? q.get("user") ?? this.defaultUser;
        if (!this.deps.accountExists(account)) return fail("access_denied", `There's no account ${account}.`);

        if (plan.mode === "deny") return fail("access_denied", plan.description ?? "The user said no");
        const code = randomBytes(32).toString("base64url");
        this.grants.set(code, {
            account,
            redirectUri,
            challenge,
            resource,
            device: (q.get("device_name") ?? "").slice(0, 120) || "this computer",
            expiresAt: Date.now() + codeLifetimeMs,
            used: false,
        });
        switch (plan.mode) {
            case "wrong-iss":
                return redirect({ code, state, iss: "https://elsewhere.invalid" });
            case "no-iss":
                return redirect({ code, state });
            case "no-code":
                return redirect({ state, iss });
            case "wrong-state":
                return redirect({ code, state: `${state}x`, iss });
            default:
                return redirect({ code, state, iss });
        }
    }

    private async token(ctx: Context): Promise<void> {
        let form: URLSearchParams;
        try {
            form = await readForm(ctx);
        } catch (e) {
            if (e instanceof HttpError) return oauthError(ctx, e.status, "invalid_request", e.message);
            throw e;
        }
        if (form.get("grant_type") !== "authorization_code")
            return oauthError(ctx, 400, "unsupported_grant_type", "grant_type must be authorization_code.");
        if (form.get("client_id") !== clientId) return oauthError(ctx, 401, "invalid_client", "Unknown client.");
        const code = form.get("code") ?? "";
        const grant = this.grants.get(code);
        if (!grant || grant.expiresAt < Date.now()) return oauthError(ctx, 400, "invalid_grant", "The code is unknown or expired.");
        if (grant.used) {
            // A code presented twice may have been stolen: the token issued from it ends too.
            const session = grant.token ? this.deps.sessions.byToken(grant.token) : undefined;
            if (session) this.deps.sessions.revoke(session, "code reused");
            return oauthError(ctx, 400, "invalid_grant", "The code was already used.");
        }
        // One attempt per code, whatever its outcome.
        grant.used = true;
        if (form.get("redirect_uri") !== grant.redirectUri)
            return oauthError(ctx, 400, "invalid_grant", "redirect_uri doesn't match the authorisation.");
        if ((form.get("resource") ?? grant.resource) !== grant.resource)
            return oauthError(ctx, 400, "invalid_target", "resource doesn't match the authorisation.");
        const verifier = form.get("code_verifier") ?? "";
        if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || !sameText(s256(verifier), grant.challenge))
            return oauthError(ctx, 400, "invalid_grant", "The code verifier doesn't match.");
        const { token } = this.deps.sessions.open(grant.account, grant.device);
        grant.token = token;
        this.deps.onToken?.(grant.account);
        sendJson(ctx, 200, { access_token: token, token_type: "Bearer", scope: "messenger" });
    }
}

export function s256(verifier: string): string {
    return createHash("sha256").update(verifier, "ascii").digest("base64url");
}

function sameText(a: string, b: string): boolean {
    const x = Buffer.from(a);
    const y = Buffer.from(b);
    return x.length === y.length && timingSafeEqual(x, y);
}

// Only the app's loopback listener may receive codes: http, a loopback address, a port, the path /cb.
export function isLoopbackRedirect(text: string): boolean {
    let url: URL;
    try {
        url = new URL(text);
    } catch {
        return false;
    }
    return (
        url.protocol === "http:" &&
        (url.hostname === "127.0.0.1" || url.hostname === "[::1]") &&
        url.port !== "" &&
        url.pathname === "/cb" &&
        url.search === "" &&
        url.hash === "" &&
        url.username === "" &&
        url.password === "" &&
        text === url.toString()
    );
}

function oauthError(ctx: Context, status: number, error: string, description: string): void {
    sendJson(ctx, status, { error, error_description: description });
}

function page(ctx: Context, status: number, text: string): void {
    const body = `<!doctype html><meta charset=utf-8><title>Vorn sign-in</title><p>${text.replace(/[<>&]/g, "")}</p>`;
    ctx.res.writeHead(status, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    ctx.res.end(body);
}
