import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";
import { authorize, form, pkce, redirectUri, tokenForm } from "./helpers.ts";

describe("sign-in with PKCE", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(() => service.control("POST", "/reset"));

    it("approves the default user and redirects to the loopback listener with code, state and iss", async () => {
        const p = pkce();
        const { answer, location, params } = await authorize(service, p);
        assert.equal(answer.status, 302);
        assert.ok(location!.startsWith(`${redirectUri}?`));
        assert.deepEqual([...params!.keys()], ["code", "state", "iss"]);
        assert.equal(params!.get("state"), p.state);
        assert.equal(params!.get("iss"), service.origin);

        const token = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, params!.get("code")!), headers: form });
        assert.equal(token.status, 200);
        assert.match(token.json.access_token, /\./);
        const me = await service.request("GET", "/api/messenger/me", { token: token.json.access_token });
        assert.equal(me.json.profile.handle, "ann");
    });

    it("signs in the user named by login_hint", async () => {
        const p = pkce();
        const { params } = await authorize(service, p, { login_hint: "bob" });
        const token = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, params!.get("code")!), headers: form });
        const me = await service.request("GET", "/api/messenger/me", { token: token.json.access_token });
        assert.equal(me.json.profile.handle, "bob");
    });

    it("refuses a wrong verifier and spends the code on it", async () => {
        const p = pkce();
        const { params } = await authorize(service, p);
        const code = params!.get("code")!;
        const wrong = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, { ...p, verifier: pkce().verifier }, code), headers: form });
        assert.equal(wrong.status, 400);
        assert.equal(wrong.json.error, "invalid_grant");
        assert.equal(typeof wrong.json.error_description, "string");
        const retry = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, code), headers: form });
        assert.equal(retry.json.error, "invalid_grant");
    });

    it("refuses a code the second time and ends the session it gave", async () => {
        const p = pkce();
        const { params } = await authorize(service, p);
        const body = tokenForm(service, p, params!.get("code")!);
        const first = await service.request("POST", "/api/oauth/token", { body, headers: form });
        assert.equal(first.status, 200);
        const again = await service.request("POST", "/api/oauth/token", { body, headers: form });
        assert.equal(again.status, 400);
        assert.equal(again.json.error, "invalid_grant");
        const me = await service.request("GET", "/api/messenger/me", { token: first.json.access_token });
        assert.equal(me.status, 401);
    });

    const badExchanges: [string, Record<string, string>, string][] = [
        ["another redirect URI", { redirect_uri: "http://127.0.0.1:49153/cb" }, "invalid_grant"],
        ["another client", { client_id: "someone-else" }, "invalid_client"],
        ["another grant type", { grant_type: "password" }, "unsupported_grant_type"],
        ["another resource", { resource: "https://elsewhere.invalid/api/messenger" }, "invalid_target"],
        ["an unknown code", { code: "nope" }, "invalid_grant"],
    ];
    for (const [name, change, error] of badExchanges)
        it(`refuses a code exchange with ${name}`, async () => {
            const p = pkce();
            const { params } = await authorize(service, p);
            const answer = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, params!.get("code")!, change), headers: form });
            assert.ok(answer.status === 400 || answer.status === 401, `status ${answer.status}`);
            assert.equal(answer.json.error, error);
        });

    it("answers a JSON body, not a token, to a token request that isn't form-encoded", async () => {
        const answer = await service.request("POST", "/api/oauth/token", { json: { grant_type: "authorization_code" } });
        assert.equal(answer.status, 400);
        assert.equal(answer.json.error, "invalid_request");
    });

    const unsafeRedirects = [
        "https://127.0.0.1:49152/cb",
        "http://localhost:49152/cb",
        "http://127.0.0.1/cb",
        "http://127.0.0.1:49152/cb/",
        "http://127.0.0.1:49152/CB",
        "http://127.0.0.1:49152/other",
        "http://127.0.0.1:49152/cb?x=1",
        "http://evil.example:49152/cb",
        "http://user@127.0.0.1:49152/cb",
    ];
    for (const uri of unsafeRedirects)
        it(`sends no code to the redirect ${uri}`, async () => {
            const { answer } = await authorize(service, pkce(), { redirect_uri: uri });
            assert.equal(answer.status, 400);
            assert.equal(answer.headers.location, undefined);
        });

    const badRequests: [string, Record<string, string | null>, string][] = [
        ["another response type", { response_type: "token" }, "unsupported_response_type"],
        ["no challenge", { code_challenge: null }, "invalid_request"],
        ["the plain method", { code_challenge_method: "plain" }, "invalid_request"],
        ["no state", { state: null }, "invalid_request"],
        ["another resource", { resource: "https://elsewhere.invalid/api/messenger" }, "invalid_target"],
        ["an unknown user", { login_hint: "nobody" }, "access_denied"],
    ];
    for (const [name, change, error] of badRequests)
        it(`redirects an authorisation with ${name} with error ${error}`, async () => {
            const { answer, params } = await authorize(service, pkce(), change);
            assert.equal(answer.status, 302);
            assert.equal(params!.get("error"), error);
            assert.equal(params!.get("code"), null);
            assert.equal(params!.get("iss"), service.origin);
        });

    it("follows the plans the control endpoint sets, one authorisation each", async () => {
        await service.control("POST", "/authorize", { mode: "deny", description: "The user said no" });
        await service.control("POST", "/authorize", { mode: "wrong-iss" });
        await service.control("POST", "/authorize", { mode: "no-iss" });
        const p = pkce();
        const denied = (await authorize(service, p)).params!;
        assert.equal(denied.get("error"), "access_denied");
        assert.equal(denied.get("error_description"), "The user said no");
        assert.equal(denied.get("state"), p.state);
        assert.equal(denied.get("code"), null);
        const elsewhere = (await authorize(service, p)).params!;
        assert.notEqual(elsewhere.get("iss"), service.origin);
        assert.ok(elsewhere.get("code"));
        const noIss = (await authorize(service, p)).params!;
        assert.equal(noIss.get("iss"), null);
        const normal = (await authorize(service, p)).params!;
        assert.equal(normal.get("iss"), service.origin);
    });
});
