import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startDevService, type DevService } from "../src/testing.ts";
import { signIn, uuid } from "./helpers.ts";

describe("the state kept between runs", () => {
    const dir = mkdtempSync(join(tmpdir(), "devservice-state-"));
    after(() => rmSync(dir, { recursive: true, force: true }));
    let count = 0;
    const freshFile = () => join(dir, `state-${++count}.json`);
    const start = (file: string, ...more: string[]) => startDevService({ args: ["--state", file, ...more] });

    const say = async (service: DevService, token: string, body: string) => {
        const answer = await service.request("POST", "/api/messenger/messages", { token, json: { id: uuid(), to: "bob", content: { kind: "text", body } } });
        assert.equal(answer.status, 200, answer.text);
    };
    const linesWithBob = async (service: DevService, token: string) => {
        const answer = await service.request("GET", "/api/messenger/history?with=bob", { token });
        assert.equal(answer.status, 200, answer.text);
        return (answer.json.messages as { body: string }[]).map((m) => m.body);
    };
    const waitForFile = async (file: string, text: string, deadlineMs = 5000) => {
        const end = Date.now() + deadlineMs;
        while (!(existsSync(file) && readFileSync(file, "utf8").includes(text))) {
            if (Date.now() > end) throw new Error(`the state file did not get "${text}" within ${deadlineMs} ms`);
            await sleep(25);
        }
    };

    it("gives a restart the sessions, the lines and the profile of the run before, and keeps no token", async () => {
        const file = freshFile();
        const first = await start(file);
        const ann = await signIn(first, "ann");
        const gone = await signIn(first, "cat");
        assert.equal((await first.request("PATCH", "/api/messenger/profile", { token: ann, json: { autoSignIn: true, prefs: { theme: "dark" } } })).status, 200);
        await say(first, ann, "Still there after a restart?");
        assert.equal((await first.request("POST", "/api/auth/sign-out", { token: gone })).status, 204);
        await first.stop();

        const saved = readFileSync(file, "utf8");
        assert.ok(!saved.includes(ann) && !saved.includes(ann.slice(4)), "the file holds no session token");
        assert.equal(statSync(file).mode & 0o777, 0o600);
        assert.deepEqual(readdirSync(dir).filter((name) => name.startsWith(`state-${count}.`)), [`state-${count}.json`], "no temporary file is left");

        const second = await start(file);
        try {
            const me = await second.request("GET", "/api/messenger/me", { token: ann });
            assert.equal(me.status, 200, "ann's session lives on");
            assert.equal(me.json.profile.autoSignIn, true);
            assert.deepEqual(me.json.profile.prefs, { theme: "dark" });
            assert.deepEqual((await linesWithBob(second, ann)).slice(-2), ["Fine, thanks :)", "Still there after a restart?"]);
            assert.equal((await second.request("GET", "/api/messenger/me", { token: gone })).status, 401, "a session ended before the restart stays ended");
            // The restored session is a session like any other: it rotates and signs out.
            const rotated = (await second.control("POST", "/rotate", { token: ann })).json.token as string;
            const answer = await second.request("GET", "/api/messenger/me", { token: rotated });
            assert.equal(answer.status, 200);
            assert.equal((await second.request("POST", "/api/auth/sign-out", { token: rotated })).status, 204);
            assert.equal((await second.request("GET", "/api/messenger/me", { token: ann })).status, 401);
        } finally {
            await second.stop();
        }
    });

    it("has saved a change soon after it, so that a service that dies keeps it", async () => {
        const file = freshFile();
        const first = await start(file);
        const ann = await signIn(first, "ann");
        await say(first, ann, "Written before the crash");
        await waitForFile(file, "Written before the crash");
        first.process.kill("SIGKILL");
        await first.stop();

        const second = await start(file);
        try {
            assert.equal((await linesWithBob(second, ann)).at(-1), "Written before the crash");
        } finally {
            await second.stop();
        }
    });

    it("starts from the seed with --fresh, and without --state every start is the seed", async () => {
        const file = freshFile();
        const first = await start(file);
        const ann = await signIn(first, "ann");
        await say(first, ann, "Gone with --fresh");
        await first.stop();

        const fresh = await start(file, "--fresh");
        try {
            assert.equal((await fresh.request("GET", "/api/messenger/me", { token: ann })).status, 401);
            assert.equal((await linesWithBob(fresh, await fresh.token("ann"))).length, 3);
            assert.match(fresh.stderr(), /starting from the seed/);
        } finally {
            await fresh.stop();
        }
        assert.ok(!readFileSync(file, "utf8").includes("Gone with --fresh"), "--fresh replaced the saved state");

        const plain = await startDevService();
        try {
            assert.equal((await linesWithBob(plain, await plain.token("ann"))).length, 3);
        } finally {
            await plain.stop();
        }
    });

    it("starts from the seed when the file is damaged, says why on stderr and keeps the file aside", async () => {
        // A state written by a run, to be damaged in the ways a file meets: cut short, overwritten,
        // edited by hand.
        const file = freshFile();
        const maker = await start(file);
        await say(maker, await signIn(maker, "ann"), "A line in the good state");
        await maker.stop();
        const good = readFileSync(file, "utf8");
        const edited = (change: (doc: any) => void) => {
            const doc = JSON.parse(good);
            change(doc);
            return JSON.stringify(doc);
        };
        const cases: { name: string; text: string; reason: RegExp }[] = [
            { name: "cut short", text: good.slice(0, Math.floor(good.length / 2)), reason: /isn't JSON/ },
            { name: "not JSON at all", text: "\u0000\u0000\u0000", reason: /isn't JSON/ },
            { name: "empty", text: "", reason: /isn't JSON/ },
            { name: "another version", text: edited((d) => (d.version = 99)), reason: /version is 99/ },
            { name: "a JSON list", text: "[]", reason: /the file is not an object/ },
            { name: "a message without data", text: edited((d) => (d.conversations[0].messages[0].data = null)), reason: /messages\[0\]\.data is not an object/ },
            { name: "a contact nobody is", text: edited((d) => (d.users[0].contacts[0].peer = "zed")), reason: /names no user \(zed\)/ },
            { name: "an unknown status", text: edited((d) => (d.users[0].status = "asleep")), reason: /status is not a presence status/ },
            { name: "a token kept in the clear", text: edited((d) => (d.sessions[0].tokenHash = "vd1.abc")), reason: /tokenHash is not a SHA-256/ },
        ];
        for (const row of cases) {
            writeFileSync(file, row.text);
            const service = await start(file);
            try {
                const line = service.stderr().split("\n").find((l) => l.includes("can't be used"));
                assert.ok(line, `${row.name}: a line on stderr`);
                assert.match(line, row.reason, row.name);
                assert.match(line, /starting from the seed \(the file is now .*\.damaged\)$/, row.name);
                assert.equal(readFileSync(`${file}.damaged`, "utf8"), row.text, `${row.name}: the damaged file is kept`);
                const lines = await linesWithBob(service, await service.token("ann"));
                assert.deepEqual(lines, ["Hi Bob!", "Hey Ann, how are you?", "Fine, thanks :)"], `${row.name}: the seed`);
            } finally {
                await service.stop();
            }
            JSON.parse(readFileSync(file, "utf8")); // the seed was saved in its place
        }
    });
});
