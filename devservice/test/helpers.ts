// Sign-in helpers shared by the tests: PKCE values and the authorisation request the app makes.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import type { DevService } from "../src/testing.ts";

export function pkce() {
    const verifier = randomBytes(32).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    return { verifier, challenge, state: randomBytes(32).toString("base64url") };
}

export const redirectUri = "http://127.0.0.1:49152/cb";

// The authorisation query in the order the app sends it; `change` edits or drops pairs.
export function authorizeQuery(service: DevService, p: ReturnType<typeof pkce>, change: Record<string, string | null> = {}): string {
    const pairs: Record<string, string | null> = {
        response_type: "code",
        client_id: "vorn-messenger-desktop",
        redirect_uri: redirectUri,
        code_challenge: p.challenge,
        code_challenge_method: "S256",
        state: p.state,
        resource: `${service.origin}/api/messenger`,
        device_name: "Studio Mac 2",
        ...change,
    };
    const query = new URLSearchParams();
    for (const [name, value] of Object.entries(pairs)) if (value !== null) query.append(name, value);
    return `/oauth/authorize?${query}`;
}

export function tokenForm(service: DevService, p: ReturnType<typeof pkce>, code: string, change: Record<string, string> = {}): string {
    return new URLSearchParams({
        grant_type: "authorization_code",
        code,
        code_verifier: p.verifier,
        redirect_uri: redirectUri,
        client_id: "vorn-messenger-desktop",
        resource: `${service.origin}/api/messenger`,
        ...change,
    }).toString();
}

export const form = { "content-type": "application/x-www-form-urlencoded" };

// The header that has the authorisation decided at once, without the account page.
export const approveAtOnce = { "x-devservice-approve": "yes" };

// Runs the browser half of the sign-in, approved without the page: answers the redirect's query parameters.
export async function authorize(service: DevService, p: ReturnType<typeof pkce>, change?: Record<string, string | null>) {
    const answer = await service.request("GET", authorizeQuery(service, p, change), { headers: approveAtOnce });
    const location = answer.headers.location;
    return { answer, params: location ? new URL(location).searchParams : undefined, location };
}

// A full sign-in for `user`: answers the access token.
export async function signIn(service: DevService, user?: string): Promise<string> {
    const p = pkce();
    const { params } = await authorize(service, p, user ? { login_hint: user } : {});
    const answer = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, params!.get("code")!), headers: form });
    return answer.json.access_token;
}

// Reads messenger records until one matches; answers it (the records before it are skipped).
export async function nextEvent(
    stream: import("../src/testing.ts").EventReader,
    match: (event: any) => boolean,
    timeoutMs = 5000,
): Promise<any> {
    for (;;) {
        const record = await stream.record(timeoutMs);
        if (record.event === "messenger" && match(record.json)) return record.json;
    }
}

export const uuid = () => randomUUID();
