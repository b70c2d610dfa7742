import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { getBytes, startDevService } from "./devservice.mjs";
import { invoke, launchWithService, makeHome, stopKeyring, waitFor } from "./harness.mjs";

// Every file below `folder`, links and folders left out.
function filesBelow(folder) {
  const found = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) found.push(...filesBelow(path));
    else if (entry.isFile()) found.push(path);
  }
  return found;
}

// What a page's XMLHttpRequest of a media path ends in.
function readMedia(page, path) {
  return page.evaluate(
    (path) =>
      new Promise((done) => {
        const request = new XMLHttpRequest();
        request.open("GET", `vorn-media://localhost/${encodeURIComponent(path)}`);
        request.responseType = "arraybuffer";
        request.onload = () => done(`load ${request.status} ${request.getResponseHeader("content-type")} ${request.response.byteLength}`);
        request.onerror = () => done("error");
        request.onabort = () => done("abort");
        request.send();
      }),
    path,
  );
}

describe("media through the media scheme", () => {
  const home = makeHome();
  let service;
  let app;
  let buddyList;
  let keyring;

  before(async () => {
    service = await startDevService();
    ({ app, buddyList, keyring } = await launchWithService(home, service));
  });

  after(async () => {
    if (process.env.VORN_E2E_LOG) console.log(app?.output());
    await app?.stop();
    service?.stop();
    await stopKeyring(keyring);
    home.remove();
  });

  it("shows a display image from the service, keeps it only sealed on disk and forgets it at sign-out", async () => {
    assert.equal((await invoke(buddyList, "sign_in")).ok, true);
    const state = await invoke(buddyList, "api", { method: "GET", path: "/state", body: null });
    const bob = state.value.data.contacts.find((contact) => contact.handle === "bob");
    assert.match(bob.avatar, /^\/api\/messenger\/avatars\//);

    // An <img> of the page loads it through the scheme.
    const size = await buddyList.evaluate(
      (path) =>
        new Promise((done, fail) => {
          const image = new Image();
          image.onload = () => done({ width: image.naturalWidth, height: image.naturalHeight });
          image.onerror = () => fail(new Error("the display image did not load"));
          image.src = `vorn-media://localhost/${encodeURIComponent(path)}`;
          document.body.append(image);
        }),
      bob.avatar,
    );
    assert.deepEqual(size, { width: 96, height: 96 });

    // What the pages' reads see for the scheme's answers.
    const { body: minted } = await service.control("token", { user: "ann" });
    assert.match(await readMedia(buddyList, bob.avatar), /^load 200 image\/png \d+$/);
    assert.equal(await readMedia(buddyList, "/api/messenger/pictures/0190a1b2-c3d4-7e5f-8a6b-000000000000"), "error");
    // Until cleared: the HTTP client tries a dropped request once more on a new connection.
    assert.equal((await service.control("faults", { path: "/api/messenger/pictures/gone", mode: "drop", times: 0 })).status, 200);
    assert.equal(await readMedia(buddyList, "/api/messenger/pictures/gone"), "abort");

    // The picture's bytes are nowhere on disk as they are: the media cache holds them sealed, and the
    // web engine keeps no copy of its own.
    const avatar = await getBytes(`${service.origin}${bob.avatar}`, minted.token);
    assert.equal(avatar.status, 200);
    const cached = filesBelow(home.root).filter((file) => file.includes(`${join("media", "x").slice(0, -1)}`) && file.endsWith(".bin"));
    assert.equal(cached.length, 1, "one sealed file in the media cache");
    const mediaFolder = join(cached[0], "..");
    for (const file of filesBelow(home.root)) {
      if (statSync(file).size > 64 * 1024 * 1024) continue;
      assert.equal(readFileSync(file).indexOf(avatar.bytes), -1, `the picture's bytes in ${file}`);
    }

    // Signing out clears the store: the media folder goes.
    assert.equal((await invoke(buddyList, "sign_out")).ok, true);
    await waitFor("the media folder to go after the sign-out", () => !existsSync(mediaFolder));
  });
});
