// Sign-in: the authorisation endpoint (a small account page: which account, Allow or Deny; then the
// redirect to the app's loopback listener) and the token endpoint (authorization code grant with PKCE S256).
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { HttpError, readForm, sendJson, type Context, type Router } from "./http.ts";
import type { Sessions } from "./sessions.ts";

export const clientId = "vorn-messenger-desktop";
const codeLifetimeMs = 600_000;
const pendingLimit = 100;

// The header a stand-in browser sends to be approved without the account page.
export const approveHeader = "x-devservice-approve";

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

// A checked authorisation request, waiting for the user's answer on the account page.
interface AuthRequest {
    redirectUri: string;
    state: string;
    challenge: string;
    resource: string;
    device: string;
}

// An account the page offers: its name and how the list shows it.
export interface AccountChoice {
    name: string;
    label: string;
}

export interface OAuthDeps {
    origin: () => string;
    sessions: Sessions;
    accountExists: (name: string) => boolean;
    accounts: () => AccountChoice[];
    defaultUser: string;
    onToken?: (account: string) => void;
}

export class OAuth {
    defaultUser: string;
    private plans: { mode: AuthorizeMode; description?: string; user?: string }[] = [];
    private grants = new Map<string, Grant>();
    private pending = new Map<string, AuthRequest & { expiresAt: number }>(); // account pages shown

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
        this.pending.clear();
        this.defaultUser = this.deps.defaultUser;
    }

    register(router: Router): void {
        router.add("GET", "/oauth/authorize", (ctx) => this.authorize(ctx));
        router.add("POST", "/oauth/authorize", (ctx) => this.answerPage(ctx));
        router.add("POST", "/api/oauth/token", (ctx) => this.token(ctx));
    }

    // GET: checks the request, then shows the account page; a client that sends the header
    // `x-devservice-approve: yes` (the tests' stand-in browsers) is decided at once instead.
    private authorize(ctx: Context): void {
        const request = this.check(ctx);
        if (!request) return;
        const hinted = ctx.query.get("login_hint") ?? ctx.query.get("user") ?? undefined;
        if (ctx.req.headers[approveHeader] === "yes") return this.decide(ctx, request, hinted ?? this.defaultUser, false, 302);
        const id = randomBytes(24).toString("base64url");
        this.pending.set(id, { ...request, expiresAt: Date.now() + codeLifetimeMs });
        // A browser left open on many pages must not make the service keep them all.
        for (const old of this.pending.keys()) {
            if (this.pending.size <= pendingLimit) break;
            this.pending.delete(old);
        }
        const accounts = this.deps.accounts();
        const chosen = hinted ?? this.defaultUser;
        ctx.res.writeHead(200, pageHeaders);
        ctx.res.end(accountPage(id, request.device, accounts, accounts.some((a) => a.name === chosen) ? chosen : accounts[0]?.name));
    }

    // POST from the account page: Allow with the chosen account, or Deny.
    private async answerPage(ctx: Context): Promise<void> {
        let form: URLSearchParams;
        try {
            form = await readForm(ctx);
        } catch (e) {
            if (e instanceof HttpError) return page(ctx, e.status, e.message);
            throw e;
        }
        const id = form.get("request") ?? "";
        const request = this.pending.get(id);
        this.pending.delete(id);
        if (!request || request.expiresAt < Date.now())
            return page(ctx, 400, "This sign-in page has expired. Start the sign-in again in Vorn Messenger.");
        const decision = form.get("decision");
        if (decision !== "allow" && decision !== "deny") return page(ctx, 400, "Choose Allow or Deny.");
        this.decide(ctx, request, form.get("account") ?? "", decision === "deny", 303);
    }

    // Checks an authorisation request. Answers it (and undefined) when it is refused.
    private check(ctx: Context): AuthRequest | undefined {
        const q = ctx.query;
        // Without a client and redirect we can trust, nothing is redirected: the browser gets a page.
        if (q.get("client_id") !== clientId) return void page(ctx, 400, "Unknown client.");
        const redirectUri = q.get("redirect_uri") ?? "";
        if (!isLoopbackRedirect(redirectUri)) return void page(ctx, 400, "The redirect address must be http://127.0.0.1:<port>/cb.");
        const request: AuthRequest = {
            redirectUri,
            state: q.get("state") ?? "",
            challenge: q.get("code_challenge") ?? "",
            resource: q.get("resource") ?? "",
            device: (q.get("device_name") ?? "").slice(0, 120) || "this computer",
        };
        const fail = (error: string, description: string) => void redirect(ctx, request, 302, { error, error_description: description, state: request.state, iss: this.deps.origin() });
        if (q.get("response_type") !== "code") return fail("unsupported_response_type", "response_type must be code.");
        if (!request.state) return fail("invalid_request", "state is required.");
        if (q.get("code_challenge_method") !== "S256") return fail("invalid_request", "code_challenge_method must be S256.");
        if (!/^[A-Za-z0-9._~-]{43,128}$/.test(request.challenge)) return fail("invalid_request", "code_challenge is missing or malformed.");
        if (request.resource !== `${this.deps.origin()}/api/messenger`) return fail("invalid_target", "resource must be this service's messenger API.");
        return request;
    }

    // The answer to a checked request: the planned behaviour (tests), else the user's choice.
    private decide(ctx: Context, request: AuthRequest, chosen: string, refused: boolean, status: 302 | 303): void {
        const { state } = request;
        const iss = this.deps.origin();
        const send = (params: Record<string, string | undefined>) => redirect(ctx, request, status, params);
        const fail = (error: string, description: string) => send({ error, error_description: description, state, iss });
        const plan = this.plans.shift() ?? { mode: "approve" as const };
        if (refused) return fail("access_denied", "The user said no");
        const account = plan.user ?? chosen;
        if (!this.deps.accountExists(account)) return fail("access_denied", `There's no account ${account}.`);

        if (plan.mode === "deny") return fail("access_denied", plan.description ?? "The user said no");
        const code = randomBytes(32).toString("base64url");
        this.grants.set(code, {
            account,
            redirectUri: request.redirectUri,
            challenge: request.challenge,
            resource: request.resource,
            device: request.device,
            expiresAt: Date.now() + codeLifetimeMs,
            used: false,
        });
        switch (plan.mode) {
            case "wrong-iss":
                return send({ code, state, iss: "https://elsewhere.invalid" });
            case "no-iss":
                return send({ code, state });
            case "no-code":
                return send({ state, iss });
            case "wrong-state":
                return send({ code, state: `${state}x`, iss });
            default:
                return send({ code, state, iss });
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

function redirect(ctx: Context, request: AuthRequest, status: 302 | 303, params: Record<string, string | undefined>): void {
    const url = new URL(request.redirectUri);
    for (const [name, value] of Object.entries(params)) if (value !== undefined) url.searchParams.append(name, value);
    ctx.res.writeHead(status, { location: url.toString(), "cache-control": "no-store" });
    ctx.res.end();
}

// The pages allow no script, no framing and nothing from elsewhere. There is no form-action list:
// it would also stop the browser from following the redirect to the app's loopback address.
const pageHeaders = {
    "content-type": "text/html; charset=utf-8",
    "cache-control": "no-store",
    "content-security-policy": "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'",
    "x-frame-options": "DENY",
    "referrer-policy": "no-referrer",
};

const pageStyle = `
:root { color-scheme: light dark; --bg: #eef3fa; --card: #fff; --text: #1c2430; --muted: #5b6675; --line: #c9d3e0; --accent: #2f6fd6; --accent-text: #fff; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #141920; --card: #1f2630; --text: #e6ebf2; --muted: #9aa6b5; --line: #3a4553; --accent: #5b93ee; --accent-text: #0d1420; }
}
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg); color: var(--text); font: 15px/1.45 system-ui, sans-serif; }
main { box-sizing: border-box; width: min(380px, 94vw); background: var(--card); border: 1px solid var(--line); border-radius: 10px; padding: 24px 28px; box-shadow: 0 2px 12px rgb(0 0 0 / 0.12); }
h1 { font-size: 19px; margin: 0 0 6px; }
p { margin: 0 0 16px; color: var(--muted); }
label { display: block; font-weight: 600; margin-bottom: 6px; }
select { width: 100%; font: inherit; padding: 6px 8px; border-radius: 6px; border: 1px solid var(--line); background: var(--card); color: var(--text); margin-bottom: 20px; }
/* Allow comes first in the form, so that Enter in the list allows; it is drawn on the right. */
.buttons { display: flex; flex-direction: row-reverse; gap: 10px; }
button { font: inherit; padding: 7px 18px; border-radius: 6px; border: 1px solid var(--line); background: transparent; color: var(--text); cursor: pointer; }
button[value=allow] { background: var(--accent); border-color: var(--accent); color: var(--accent-text); font-weight: 600; }
small { display: block; margin-top: 18px; color: var(--muted); }
`;

function accountPage(id: string, device: string, accounts: AccountChoice[], chosen: string | undefined): string {
    const options = accounts
        .map((a) => `<option value="${escapeHtml(a.name)}"${a.name === chosen ? " selected" : ""}>${escapeHtml(a.label)}</option>`)
        .join("");
    return `<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport content="width=device-width">
<title>Sign in to Vorn</title><style>${pageStyle}</style>
<main><form method=post action="/oauth/authorize">
<h1>Sign in to Vorn Messenger</h1>
<p>Vorn Messenger on ${escapeHtml(device)} asks to use your Vorn account.</p>
<input type=hidden name=request value="${escapeHtml(id)}">
<label for=account>Account</label>
<select id=account name=account>${options}</select>
<div class=buttons><button name=decision value=allow autofocus>Allow</button><button name=decision value=deny>Deny</button></div>
<small>The development service asks no password.</small>
</form></main></html>
`;
}

function escapeHtml(text: string): string {
    return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(ctx: Context, status: number, text: string): void {
    const body = `<!doctype html><meta charset=utf-8><title>Vorn sign-in</title><style>${pageStyle}</style><main><p>${escapeHtml(text)}</p></main>`;
    ctx.res.writeHead(status, pageHeaders);
    ctx.res.end(body);
}
