// An installed copy of the program updates itself from the development service, and a restart
// starts the program that the update put in its place.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { Agent, request } from "node:https";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDevService, devCaFile } from "./devservice.mjs";
import { appBinary, launchApp, makeHome, run, waitFor, xWindow } from "./harness.mjs";

const title = "vorn! Messenger";
const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error("VORN_BUILD_DIR must name the build folder to install from");

function upload(service, name, bytes) {
  return new Promise((resolve, reject) => {
    const req = request(
      `${service.origin}/_control/release/files/${name}`,
      { method: "PUT", agent: new Agent({ ca: readFileSync(devCaFile) }), headers: { "x-control-key": service.key, "content-type": "application/octet-stream" } },
      (response) => {
        response.resume();
        response.on("end", () => resolve(response.statusCode));
      },
    );
    req.on("error", reject);
    req.end(bytes);
  });
}

describe("update", () => {
  let service;
  const home = makeHome();
  const prefix = join(home.root, "prefix");
  const installed = join(prefix, "bin", "vorn-messenger");
  const started = join(home.root, "new-program-started");

  before(async () => {
    service = await startDevService();
    await run("cmake", ["--install", buildDir, "--prefix", prefix]);
  });
  after(() => {
    service?.stop();
    home.remove();
  });

  it("installs a signed release over the installed program, and the restart runs it", async () => {
    assert.ok(existsSync(join(prefix, "share", "applications", "net.vorn.messenger.desktop")));
    // The new program: it notes that it ran, then goes on as the program (a copy kept aside).
    const aside = join(home.root, "aside", "vorn-messenger");
    mkdirSync(join(home.root, "aside"));
    copyFileSync(appBinary, aside);
    chmodSync(aside, 0o755);
    const release = Buffer.from(`#!/bin/sh\necho "$$" > '${started}'\nexec '${aside}' "$@"\n`);
    assert.equal(await upload(service, "vorn-messenger", release), 204);
    // Signed with the service's own release key, which a development build has built in as the key
    // releases must be signed with; an older version than the running one is installed as any other.
    const published = await service.control("release/publish", { name: "vorn-messenger", version: "0.3.9" });
    assert.equal(published.status, 200);
    const oldDigest = createHash("sha256").update(readFileSync(installed)).digest("hex");

    const app = await launchApp(home, { VORN_DEV_SERVICE_ORIGIN: service.origin }, installed);
    try {
      const page = await app.page("/index.html");
      await page.waitForSelector("[data-testid=titlebar]");
      await waitFor("the update to replace the installed program", () => readFileSync(installed).equals(release));
      assert.equal(statSync(installed).mode & 0o777, 0o755);
      assert.notEqual(createHash("sha256").update(readFileSync(installed)).digest("hex"), oldDigest);
      assert.ok(!existsSync(started), "the running copy goes on with the old program");

      const before = await xWindow(title);
      const oldPid = (await run("xdotool", ["getwindowpid", before.id])).stdout.trim();
      await page.evaluate(() => {
        setTimeout(() => window.__vorn.invoke("restart_app", {}), 300);
      });
      app.browser.disconnect();
      assert.deepEqual(await app.exited, { code: 0, signal: null });

      // The new program at the installed path was started, and shows the buddy list.
      await waitFor("the new program to start", () => existsSync(started), { timeout: 40000 });
      await waitFor(
        "the new program's window",
        async () => {
          const window = await xWindow(title);
          const pid = (await run("xdotool", ["getwindowpid", window.id])).stdout.trim();
          return pid !== oldPid ? pid : null;
        },
        { timeout: 40000 },
      );
    } finally {
      await app.stop();
    }
  });
});
