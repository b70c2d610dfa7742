import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";
import { signIn } from "./helpers.ts";

describe("session, bearer tokens and rotation", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(() => service.control("POST", "/reset"));

    it("answers 401 with the error shape to every /api request without a live bearer token", async () => {
        const signedOut = await signIn(service);
        await service.request("POST", "/api/auth/sign-out", { token: signedOut, json: {} });
        const cases: [string, Record<string, string>][] = [
            ["no header", {}],
            ["an unknown token", { authorization: "Bearer vd1.unknown" }],
            ["another scheme", { authorization: `Basic ${signedOut}` }],
            ["a signed-out token", { authorization: `Bearer ${signedOut}` }],
        ];
        for (const path of ["/api/messenger/me", "/api/events", "/api/auth/sign-out"])
            for (const [name, headers] of cases) {
                const answer = await service.request("GET", path, { headers });
                assert.equal(answer.status, 401, `${path} with ${name}`);
                assert.equal(typeof answer.json.error.message, "string", `${path} with ${name}`);
            }
    });

    it("signs out the token it was sent, and only that one", async () => {
        const one = await signIn(service);
        const two = await signIn(service);
        const out = await service.request("POST", "/api/auth/sign-out", { token: one, json: {} });
        assert.equal(out.status, 204);
        assert.equal((await service.request("GET", "/api/messenger/me", { token: one })).status, 401);
        assert.equal((await service.request("GET", "/api/messenger/me", { token: two })).status, 200);
    });

    it("answers unknown routes and wrong methods with the error shape", async () => {
        const token = await service.token("ann");
        const unknown = await service.request("GET", "/api/messenger/nothing-here", { token });
        assert.equal(unknown.status, 404);
        assert.equal(unknown.json.error.message, "Not found");
        const method = await service.request("DELETE", "/api/messenger/me", { token });
        assert.equal(method.status, 405);
        assert.equal(typeof method.json.error.message, "string");
    });

    it("announces a rotated token until the new one is used, then ends the old one", async () => {
        const old = await service.token("ann");
        const rotated = (await service.control("POST", "/rotate", { token: old })).json.token as string;
        assert.notEqual(rotated, old);
        assert.match(rotated, /\./);
        const first = await service.request("GET", "/api/messenger/me", { token: old });
        assert.equal(first.status, 200);
        assert.equal(first.headers["set-auth-token"], rotated);
        // A request that raced the rotation with the old token still works and hears of it again.
        const second = await service.request("GET", "/api/messenger/state", { token: old });
        assert.equal(second.headers["set-auth-token"], rotated);
        const fresh = await service.request("GET", "/api/messenger/me", { token: rotated });
        assert.equal(fresh.status, 200);
        assert.equal(fresh.headers["set-auth-token"], undefined);
        assert.equal((await service.request("GET", "/api/messenger/me", { token: old })).status, 401);
    });

    it("ends the old token after the first announcement in after-header mode", async () => {
        const old = await service.token("ann");
        const rotated = (await service.control("POST", "/rotate", { token: old, rule: "after-header" })).json.token;
        assert.equal((await service.request("GET", "/api/messenger/me", { token: old })).headers["set-auth-token"], rotated);
        assert.equal((await service.request("GET", "/api/messenger/me", { token: old })).status, 401);
        assert.equal((await service.request("GET", "/api/messenger/me", { token: rotated })).status, 200);
    });

    it("announces a chosen value, which keeps the old token valid while it is not used", async () => {
        const old = await service.token("ann");
        await service.control("POST", "/rotate", { token: old, value: "no-dot-here" });
        const answer = await service.request("GET", "/api/messenger/me", { token: old });
        assert.equal(answer.headers["set-auth-token"], "no-dot-here");
        assert.equal((await service.request("GET", "/api/messenger/me", { token: old })).status, 200);
    });

    it("revokes a session from the control endpoint", async () => {
        const token = await service.token("bob");
        const answer = await service.control("POST", "/revoke", { token });
        assert.equal(answer.json.revoked, 1);
        assert.equal((await service.request("GET", "/api/messenger/me", { token })).status, 401);
    });

    it("refuses the control endpoint without its key", async () => {
        const answer = await service.request("POST", "/_control/token", { json: { user: "ann" }, headers: { "x-control-key": "wrong" } });
        assert.equal(answer.status, 403);
        assert.equal(answer.json.token, undefined);
    });

    it("answers injected statuses and bodies for the next requests to a path", async () => {
        const token = await service.token("ann");
        const faults: [Record<string, unknown>, number, string | undefined, string][] = [
            [{ status: 503, body: { error: { message: "Down for a moment" } } }, 503, "Down for a moment", "{\"error\":{\"message\":\"Down for a moment\"}}"],
            [{ status: 429, body: "" }, 429, undefined, ""],
            [{ status: 200, body: "<html>hi</html>", contentType: "text/html" }, 200, undefined, "<html>hi</html>"],
            [{ status: 204 }, 204, undefined, ""],
        ];
        for (const [fault, status, message, text] of faults) {
            await service.control("POST", "/faults", { path: "/api/messenger/me", ...fault });
            const answer = await service.request("GET", "/api/messenger/me", { token });
            assert.equal(answer.status, status);
            if (status !== 204) assert.equal(answer.text, text);
            if (message) assert.equal(answer.json.error.message, message);
        }
        assert.equal((await service.request("GET", "/api/messenger/me", { token })).status, 200);
    });

    it("answers a body of a given size with or without its declared length", async () => {
        const token = await service.token("ann");
        for (const declareLength of [true, false]) {
            await service.control("POST", "/faults", { path: "/api/messenger/pictures/big", mode: "sized", size: 300_001, declareLength });
            const answer = await service.request("GET", "/api/messenger/pictures/big", { token });
            assert.equal(answer.status, 200);
            assert.equal(answer.headers["content-type"], "image/png");
            assert.equal(answer.headers["content-length"], declareLength ? "300001" : undefined, `declared: ${declareLength}`);
            assert.equal(answer.bytes.length, 300_001);
        }
        const refused = await service.request("POST", "/_control/faults", {
            headers: { "x-control-key": service.controlKey },
            json: { path: "/x", mode: "sized", size: -1 },
        });
        assert.equal(refused.status, 400);
    });

    it("holds the answers of a path, each made when asked, until they are released", async () => {
        const token = await service.token("ann");
        await service.control("POST", "/faults", { path: "/api/messenger/profile", method: "PATCH", mode: "hold", times: 2 });
        let answered = 0;
        const answers: Promise<Awaited<ReturnType<typeof service.request>>>[] = [];
        for (const [index, statusText] of ["first", "second"].entries()) {
            answers.push(service.request("PATCH", "/api/messenger/profile", { token, json: { statusText } }).finally(() => answered++));
            for (const deadline = Date.now() + 10_000; (await service.control("GET", "/faults")).json.held <= index; ) {
                assert.ok(Date.now() < deadline, `timed out waiting for answer ${index + 1} to be held`);
                await new Promise((resolve) => setTimeout(resolve, 20));
            }
        }
        // Each change was made when it was asked for, though no answer has gone out.
        assert.equal((await service.control("GET", "/as/ann/me")).json.profile.statusText, "second");
        assert.equal(answered, 0);
        assert.deepEqual((await service.control("POST", "/faults/release", { count: 1 })).json, { released: 1 });
        const first = await answers[0]!;
        assert.deepEqual([first.status, first.json.profile.statusText, answered], [200, "first", 1]);
        assert.deepEqual((await service.control("POST", "/faults/release", {})).json, { released: 1 });
        assert.equal((await answers[1]!).json.profile.statusText, "second");
        assert.equal((await service.control("GET", "/faults")).json.held, 0);
        assert.equal((await service.request("PATCH", "/api/messenger/profile", { token, json: { statusText: "third" } })).status, 200);
    });

    it("logs the token a faulted request carried", async () => {
        const token = await service.token("ann");
        const since = (await service.control("GET", "/requests")).json.last;
        await service.control("POST", "/faults", { path: "/elsewhere/picture.png", status: 200, body: "x" });
        await service.request("GET", "/elsewhere/picture.png", { token });
        const log = await service.control("GET", `/requests?path=/elsewhere/picture.png&since=${since}`);
        assert.deepEqual(log.json.requests.map((r: { token: string | null }) => r.token), [token]);
    });

    it("counts requests for a path in its request log", async () => {
        const token = await service.token("ann");
        const since = (await service.control("GET", "/requests")).json.last;
        await service.request("GET", "/api/messenger/me", { token });
        await service.request("GET", "/api/messenger/me", {});
        const log = await service.control("GET", `/requests?path=/api/messenger/me&since=${since}`);
        assert.deepEqual(log.json.requests.map((r: { status: number }) => r.status), [200, 401]);
    });
});
