import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";
import { authorize, authorizeQuery, form, pkce, redirectUri, tokenForm } from "./helpers.ts";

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

describe("the account page of the sign-in", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(() => service.control("POST", "/reset"));

    // What a browser gets without the stand-in's header: the page, its form's request id and options.
    const showPage = async (p: ReturnType<typeof pkce>, change?: Record<string, string | null>) => {
        const answer = await service.request("GET", authorizeQuery(service, p, change));
        const request = /name=request value="([^"]+)"/.exec(answer.text)?.[1];
        const options = [...answer.text.matchAll(/<option value="([^"]+)"( selected)?>([^<]*)</g)].map((m) => ({ name: m[1], selected: !!m[2], label: m[3] }));
        return { answer, request, options };
    };
    const choose = (request: string, fields: Record<string, string>) =>
        service.request("POST", "/oauth/authorize", { body: new URLSearchParams({ request, ...fields }).toString(), headers: form });
    const redirected = (answer: Awaited<ReturnType<typeof choose>>) => {
        assert.equal(answer.status, 303, answer.text);
        const location = answer.headers.location!;
        assert.ok(location.startsWith(`${redirectUri}?`), location);
        return new URL(location).searchParams;
    };

    it("asks which account, ann first, every account of the service offered, and nothing framed or scripted", async () => {
        const { answer, request, options } = await showPage(pkce(), { device_name: `Kim's <b>"laptop"</b>` });
        assert.equal(answer.status, 200);
        assert.equal(answer.headers.location, undefined, "no redirect before the user answers");
        assert.ok(request);
        assert.deepEqual(options.map((o) => o.name), ["ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal", "ivy"]);
        assert.deepEqual(options.filter((o) => o.selected).map((o) => o.name), ["ann"]);
        assert.equal(options.find((o) => o.name === "eve")!.label, "eve (no Vorn ID yet)");
        // Allow is the form's first button: Enter in the list allows.
        assert.match(answer.text, /<button name=decision value=allow autofocus>Allow<\/button><button name=decision value=deny>Deny<\/button>/);
        assert.match(answer.text, /Kim&#39;s &#60;b&#62;&#34;laptop&#34;&#60;\/b&#62;/, "the device name is text, not markup");
        assert.match(String(answer.headers["content-security-policy"]), /default-src 'none'.*frame-ancestors 'none'/);
        assert.equal(answer.headers["x-frame-options"], "DENY");

        const hinted = await showPage(pkce(), { login_hint: "bob" });
        assert.deepEqual(hinted.options.filter((o) => o.selected).map((o) => o.name), ["bob"]);
    });

    it("signs in the account chosen with Allow", async () => {
        const p = pkce();
        const { request } = await showPage(p);
        const params = redirected(await choose(request!, { account: "cat", decision: "allow" }));
        assert.deepEqual([...params.keys()], ["code", "state", "iss"]);
        assert.equal(params.get("state"), p.state);
        assert.equal(params.get("iss"), service.origin);
        const token = await service.request("POST", "/api/oauth/token", { body: tokenForm(service, p, params.get("code")!), headers: form });
        const me = await service.request("GET", "/api/messenger/me", { token: token.json.access_token });
        assert.equal(me.json.profile.handle, "cat");
    });

    it("gives the app access_denied with the user's no on Deny", async () => {
        const p = pkce();
        const { request } = await showPage(p);
        const params = redirected(await choose(request!, { account: "ann", decision: "deny" }));
        assert.equal(params.get("error"), "access_denied");
        assert.equal(params.get("error_description"), "The user said no");
        assert.equal(params.get("state"), p.state);
        assert.equal(params.get("iss"), service.origin);
        assert.equal(params.get("code"), null);
    });

    it("answers each page once, and a page that was never shown not at all", async () => {
        const { request } = await showPage(pkce());
        redirected(await choose(request!, { account: "ann", decision: "allow" }));
        const cases: [string, string, Record<string, string>][] = [
            ["the same page again", request!, { account: "ann", decision: "allow" }],
            ["a page never shown", "made-up", { account: "ann", decision: "allow" }],
        ];
        for (const [name, id, fields] of cases) {
            const answer = await choose(id, fields);
            assert.equal(answer.status, 400, name);
            assert.equal(answer.headers.location, undefined, name);
            assert.match(answer.text, /expired/, name);
        }
        const unknown = await showPage(pkce());
        const params = redirected(await choose(unknown.request!, { account: "nobody", decision: "allow" }));
        assert.equal(params.get("error"), "access_denied");
        const undecided = await showPage(pkce());
        assert.equal((await choose(undecided.request!, { account: "ann" })).status, 400, "neither Allow nor Deny");
    });

    it("shows no page for a request it refuses", async () => {
        const { answer, request } = await showPage(pkce(), { redirect_uri: "http://evil.example:49152/cb" });
        assert.equal(answer.status, 400);
        assert.equal(request, undefined);
        const wrong = await showPage(pkce(), { response_type: "token" });
        assert.equal(wrong.answer.status, 302);
        assert.equal(new URL(wrong.answer.headers.location!).searchParams.get("error"), "unsupported_response_type");
    });
});
