import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { devserviceRoot, startDevService } from "../src/testing.ts";

// scripts/run-dev as `make run` starts it, with an app that says one line to bob through the
// service's control endpoint and quits at once, and its own state file.
describe("scripts/run-dev", () => {
    const dir = mkdtempSync(join(tmpdir(), "devservice-run-dev-"));
    after(() => rmSync(dir, { recursive: true, force: true }));
    const build = join(dir, "build");
    mkdirSync(join(build, "src"), { recursive: true });
    const app = join(build, "src", "vorn-messenger");
    writeFileSync(
        app,
        `#!/usr/bin/env bash
curl -sk -o /dev/null -H "x-control-key: $VORN_DEV_CONTROL_KEY" -H "content-type: application/json" \\
  -d "{\\"to\\": \\"bob\\", \\"content\\": {\\"kind\\": \\"text\\", \\"body\\": \\"$APP_LINE\\"}}" \\
  "https://localhost:$VORN_DEV_PORT/_control/as/ann/messages"
`,
    );
    chmodSync(app, 0o755);
    const state = join(dir, "state.json");
    const freePort = () =>
        new Promise<number>((done, fail) => {
            const server = createServer();
            server.on("error", fail);
            server.listen(0, "127.0.0.1", () => {
                const { port } = server.address() as { port: number };
                server.close(() => done(port));
            });
        });
    const runDev = async (fresh: string, line: string) => {
        const { BASH_ENV: _, ...inherited } = process.env; // a start file of the test's own bash would run inside the script
        const env = { ...inherited, FRESH: fresh, APP_LINE: line, VORN_DEV_STATE: state, VORN_DEV_PORT: String(await freePort()), VORN_DEV_CONTROL_KEY: "run-dev-test-key" };
        const child = spawn(join(devserviceRoot, "..", "scripts", "run-dev"), [build], { env, stdio: ["ignore", "ignore", "pipe"] });
        let stderr = "";
        child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
        const code = await new Promise<number | null>((done) => child.once("exit", (c) => done(c)));
        return { code, stderr };
    };
    const lines = () => readFileSync(state, "utf8");

    it("keeps the state for FRESH=0 and the like, starts from the seed for FRESH=1 and the like, and keeps the app's last line", async () => {
        const seeded = await startDevService({ args: ["--state", state] });
        await seeded.stop();
        const rows: [string, boolean][] = [["", false], ["0", false], ["no", false], ["false", false], ["1", true], ["yes", true], ["TRUE", true]];
        let kept: string[] = []; // the lines said since the last start from the seed
        for (const [fresh, fromSeed] of rows) {
            const line = `Said by the app [FRESH=${fresh}]`;
            const run = await runDev(fresh, line);
            assert.equal(run.code, 0, `FRESH=${fresh}: ${run.stderr}`);
            assert.equal(/starting from the seed/.test(run.stderr), fromSeed, `FRESH=${fresh}: ${run.stderr}`);
            for (const earlier of kept) assert.equal(lines().includes(earlier), !fromSeed, `FRESH=${fresh}: "${earlier}" of an earlier run`);
            assert.ok(lines().includes(line), `FRESH=${fresh}: the app's line, said just before it quit, was written`);
            kept = fromSeed ? [line] : [...kept, line];
        }
    });

    it("refuses a FRESH that is neither yes nor no, before it starts anything", async () => {
        const run = await runDev("maybe", "never said");
        assert.equal(run.code, 2);
        assert.match(run.stderr, /FRESH=maybe: say FRESH=1/);
        assert.doesNotMatch(lines(), /never said/);
    });
});
