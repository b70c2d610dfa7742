import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { encodePng } from "../src/media/encode.ts";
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
    // A state written by a run, with a line of ann's and her session.
    const goodState = async () => {
        const file = freshFile();
        const maker = await start(file);
        const ann = await signIn(maker, "ann");
        await say(maker, ann, "A line in the good state");
        await maker.stop();
        return { file, good: readFileSync(file, "utf8"), ann };
    };
    const edited = (text: string, change: (doc: any) => void) => {
        const doc = JSON.parse(text);
        change(doc);
        return JSON.stringify(doc);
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
        assert.deepEqual(readdirSync(dir).filter((name) => name.startsWith(`state-${count}.`)).sort(), [`state-${count}.json`, `state-${count}.json.pictures`], "no temporary file is left");
        assert.equal(statSync(`${file}.pictures`).mode & 0o777, 0o700);
        assert.ok(readdirSync(`${file}.pictures`).every((name) => /^[0-9a-f]{64}$/.test(name)), "no temporary picture file is left");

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
        // A good state, damaged in the ways a file meets: cut short, overwritten, edited by hand.
        const { file, good } = await goodState();
        const edit = (change: (doc: any) => void) => edited(good, change);
        const cases: { name: string; text: string; reason: RegExp; prepare?: () => void }[] = [
            { name: "cut short", text: good.slice(0, Math.floor(good.length / 2)), reason: /isn't JSON/ },
            { name: "not JSON at all", text: "\u0000\u0000\u0000", reason: /isn't JSON/ },
            { name: "empty", text: "", reason: /isn't JSON/ },
            { name: "another version", text: edit((d) => (d.version = 99)), reason: /version is 99/ },
            { name: "a JSON list", text: "[]", reason: /the file is not an object/ },
            { name: "a message without data", text: edit((d) => (d.conversations[0].messages[0].data = null)), reason: /messages\[0\]\.data is not an object/ },
            { name: "a contact nobody is", text: edit((d) => (d.users[0].contacts[0].peer = "zed")), reason: /names no user \(zed\)/ },
            { name: "an unknown status", text: edit((d) => (d.users[0].status = "asleep")), reason: /status is not a presence status/ },
            { name: "a token kept in the clear", text: edit((d) => (d.sessions[0].tokenHash = "vd1.abc")), reason: /tokenHash is not a SHA-256/ },
            { name: "a user kept under another key than its handle's", text: edit((d) => (d.users.find((u: any) => u.key === "cat").handle = "kat")), reason: /key \(cat\) is not the key of its handle kat/ },
            { name: "a picture whose file is gone", text: edit((d) => (d.pictures[0].sha256 = "0".repeat(64))), reason: /the file of pictures\[0\] can't be read/ },
            {
                name: "a picture file with other bytes",
                text: edit((d) => (d.pictures[0].sha256 = "a".repeat(64))),
                reason: /the file of pictures\[0\] .* no longer holds that picture/,
                prepare: () => writeFileSync(join(`${file}.pictures`, "a".repeat(64)), "not the picture"),
            },
        ];
        const asides = new Map<string, string>();
        for (const row of cases) {
            writeFileSync(file, row.text);
            row.prepare?.();
            const service = await start(file);
            try {
                const line = service.stderr().split("\n").find((l) => l.includes("can't be used"));
                assert.ok(line, `${row.name}: a line on stderr`);
                assert.match(line, row.reason, row.name);
                const aside = /starting from the seed \(the file is now (.*\.damaged(?:\.\d+)?)\)$/.exec(line)?.[1];
                assert.ok(aside, `${row.name}: the line names where the file went: ${line}`);
                assert.ok(!asides.has(aside), `${row.name}: ${aside} was not taken before`);
                asides.set(aside, row.text);
                const lines = await linesWithBob(service, await service.token("ann"));
                assert.deepEqual(lines, ["Hi Bob!", "Hey Ann, how are you?", "Fine, thanks :)"], `${row.name}: the seed`);
            } finally {
                await service.stop();
            }
            JSON.parse(readFileSync(file, "utf8")); // the seed was saved in its place
        }
        // Every damaged file is still there, none overwritten by a later one.
        assert.equal(asides.size, cases.length);
        for (const [aside, text] of asides) assert.equal(readFileSync(aside, "utf8"), text, aside);
        assert.ok(existsSync(`${file}.damaged`) && existsSync(`${file}.damaged.${cases.length}`));
    });

    it("keeps pictures in files of their own, each written once, and still reads a state with pictures inline", async () => {
        const file = freshFile();
        const folder = `${file}.pictures`;
        const png = encodePng(300, 200, (x, y) => [x & 0xff, y & 0xff, (x * y) & 0xff]);
        const hash = createHash("sha256").update(png).digest("hex");
        const id = uuid();
        const first = await start(file);
        const ann = await signIn(first, "ann");
        const upload = await first.request("PUT", `/api/messenger/pictures/${id}`, { token: ann, body: png, headers: { "content-type": "image/png" } });
        assert.equal(upload.status, 200, upload.text);
        const sent = await first.request("POST", "/api/messenger/messages", { token: ann, json: { id: uuid(), to: "bob", content: { kind: "image", pictureId: id } } });
        assert.equal(sent.status, 200, sent.text);
        await first.stop();

        const text = readFileSync(file, "utf8");
        assert.ok(!text.includes(png.toString("base64").slice(0, 64)), "the document holds no picture bytes");
        assert.ok(text.length < png.length, `the document (${text.length} bytes) is smaller than the picture (${png.length})`);
        assert.equal(JSON.parse(text).pictures.find((p: any) => p.id === id).sha256, hash);
        assert.deepEqual(readFileSync(join(folder, hash)), png);
        assert.equal(statSync(join(folder, hash)).mode & 0o777, 0o600);
        const written = statSync(join(folder, hash));

        const pictureAsBob = async (service: DevService) => {
            const answer = await service.request("GET", `/api/messenger/pictures/${id}`, { token: await service.token("bob") });
            assert.equal(answer.status, 200, answer.text);
            return answer.bytes;
        };
        const second = await start(file);
        try {
            assert.deepEqual(await pictureAsBob(second), png);
            await say(second, ann, "A line after the picture");
            await waitForFile(file, "A line after the picture");
        } finally {
            await second.stop();
        }
        const again = statSync(join(folder, hash));
        assert.deepEqual([again.ino, again.mtimeMs], [written.ino, written.mtimeMs], "the picture's file was not written again");

        // A state of an earlier run, with the bytes in the document and no folder.
        const inline = JSON.parse(readFileSync(file, "utf8"));
        for (const p of inline.pictures) {
            p.bytes = readFileSync(join(folder, p.sha256)).toString("base64");
            delete p.sha256;
        }
        writeFileSync(file, JSON.stringify(inline));
        rmSync(folder, { recursive: true });
        const third = await start(file);
        try {
            assert.deepEqual(await pictureAsBob(third), png);
            assert.doesNotMatch(third.stderr(), /can't be used/);
        } finally {
            await third.stop();
        }
        assert.deepEqual(readFileSync(join(folder, hash)), png, "the picture is in its file again");
        assert.ok(!readFileSync(file, "utf8").includes('"bytes"'));

        // A fresh start keeps no file of the pictures it replaced.
        const fresh = await start(file, "--fresh");
        await fresh.stop();
        const seeded = JSON.parse(readFileSync(file, "utf8")).pictures.map((p: any) => p.sha256);
        assert.deepEqual(readdirSync(folder).sort(), [...new Set<string>(seeded)].sort());
    });

    it("keeps the saved state when a write comes up short, and says so", async () => {
        const { file, good, ann } = await goodState();
        // Files of this process may grow to less than 2 KiB beyond the good state; each line makes it
        // larger than that. Nothing else changes what is saved: ann's session is the one saved.
        const blocks = Math.ceil(Buffer.byteLength(good) / 1024) + 1;
        const limited = await startDevService({ args: ["--state", file], wrapper: ["bash", "-c", `ulimit -f ${blocks} && exec "$@"`, "limited"] });
        try {
            for (let i = 0; i < 3; i++) await say(limited, ann, `${i} ${"x".repeat(1990)}`);
            const end = Date.now() + 5000;
            while (!limited.stderr().includes("could not save")) {
                if (Date.now() > end) throw new Error(`no word of the failed save on stderr within 5 s:\n${limited.stderr()}`);
                await sleep(25);
            }
            assert.match(limited.stderr(), new RegExp(`could not save the state to ${file}: .*; it still holds the state saved before`));
            assert.equal(readFileSync(file, "utf8"), good, "the good state is still there, whole");
        } finally {
            await limited.stop();
        }
        assert.equal(readFileSync(file, "utf8"), good);
        assert.deepEqual(readdirSync(dir).filter((name) => name.startsWith(`state-${count}.`) && name.endsWith(".tmp")), [], "no temporary file is left");
    });

    it("sets aside a state without what the scripted peer needs, and bob answers from the seed", async () => {
        const { file, good } = await goodState();
        const edit = (change: (doc: any) => void) => edited(good, change);
        const rows = [
            {
                name: "no account bob",
                text: edit((d) => {
                    d.accounts.find((a: any) => a.name === "bob").name = "bobby";
                    d.users.find((u: any) => u.key === "bob").account = "bobby";
                }),
                reason: /it has no account bob, which the scripted peer \(--peer bob\) needs/,
            },
            { name: "bob under another handle", text: edit((d) => (d.users.find((u: any) => u.key === "bob").handle = "bobby")), reason: /not the key of its handle bobby/ },
        ];
        for (const row of rows) {
            writeFileSync(file, row.text);
            const service = await start(file, "--peer", "bob");
            try {
                const lines = service.stderr().split("\n").filter((l) => l.includes("can't be used"));
                assert.equal(lines.length, 1, `${row.name}: one line on stderr`);
                assert.match(lines[0]!, row.reason, row.name);
                const me = await service.request("GET", "/api/messenger/me", { token: await service.token("bob") });
                assert.equal(me.json.profile.handle, "bob", row.name);
                assert.equal(me.json.signedIn, true, `${row.name}: the scripted peer signed bob in`);
            } finally {
                await service.stop();
            }
        }
    });

    it("writes the last change when it is stopped by a signal, also by a second one while it stops", async () => {
        const signals: NodeJS.Signals[][] = [["SIGTERM"], ["SIGINT"], ["SIGHUP"], ["SIGINT", "SIGTERM"]];
        for (const sent of signals) {
            const file = freshFile();
            const service = await start(file);
            const ann = await service.token("ann");
            await say(service, ann, `Said just before ${sent.join(" and ")}`);
            const exited = new Promise<number | null>((done) => service.process.once("exit", (code) => done(code)));
            for (const signal of sent) service.process.kill(signal);
            assert.equal(await exited, 0, sent.join(" and "));
            assert.ok(readFileSync(file, "utf8").includes(`Said just before ${sent.join(" and ")}`), `${sent.join(" and ")}: the last line was written`);
        }
    });
});
