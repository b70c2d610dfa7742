import assert from "node:assert/strict";
import { createHash, createPublicKey, verify } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { makeReleaseKey } from "../src/minisign.ts";
import { devserviceRoot, startDevService, type DevService } from "../src/testing.ts";

// Reads a signature file as the program does and checks it against the key file and the bytes.
function verifies(publicKey: string, signature: string, file: Buffer): boolean {
    const keyLine = Buffer.from(Buffer.from(publicKey, "base64").toString().split("\n")[1]!, "base64");
    const key = createPublicKey({ key: { kty: "OKP", crv: "Ed25519", x: keyLine.subarray(10).toString("base64url") }, format: "jwk" });
    const lines = Buffer.from(signature, "base64").toString().split("\n");
    if (lines.length < 4 || !lines[2]!.startsWith("trusted comment: ")) return false;
    const line = Buffer.from(lines[1]!, "base64");
    if (line.length !== 74 || !line.subarray(2, 10).equals(keyLine.subarray(2, 10))) return false;
    const algorithm = line.subarray(0, 2).toString();
    const message = algorithm === "ED" ? createHash("blake2b512").update(file).digest() : file;
    const body = line.subarray(10);
    const comment = Buffer.from(lines[2]!.slice("trusted comment: ".length));
    return verify(null, message, key, body) && verify(null, Buffer.concat([body, comment]), key, Buffer.from(lines[3]!, "base64"));
}

describe("release manifest and signed releases", () => {
    let service: DevService;
    const key = makeReleaseKey();
    const file = Buffer.from("#!/bin/sh\necho new program\n".repeat(200));
    before(async () => (service = await startDevService()));
    after(() => service.stop());
    const upload = async () => {
        const put = await service.request("PUT", "/_control/release/files/vorn-messenger", {
            body: file,
            headers: { "x-control-key": service.controlKey, "content-type": "application/octet-stream" },
        });
        assert.equal(put.status, 204);
    };
    beforeEach(async () => {
        await service.control("POST", "/reset");
        await upload();
    });

    const publish = (extra: Record<string, unknown> = {}) =>
        service.control("POST", "/release/publish", { name: "vorn-messenger", version: "0.5.0", secretKey: key.secretKey, keyId: key.keyId, ...extra });

    it("offers nothing until a release is published, then a manifest whose file verifies", async () => {
        assert.equal((await service.request("GET", "/download/messenger/latest.json")).status, 204);
        for (const form of ["prehashed", "whole-file"]) {
            assert.equal((await publish({ form })).status, 200);
            const manifest = (await service.request("GET", "/download/messenger/latest.json")).json;
            assert.equal(manifest.version, "0.5.0");
            const entry = manifest.platforms["linux-x86_64"];
            assert.equal(entry.url, `${service.origin}/download/messenger/files/vorn-messenger`);
            const download = await service.request("GET", new URL(entry.url).pathname);
            assert.deepEqual(download.bytes, file);
            assert.ok(verifies(key.publicKey, entry.signature, download.bytes), form);
        }
    });

    it("signs with its own release key when the caller gives none: the key development builds embed", async () => {
        const embedded = readFileSync(join(devserviceRoot, "certs", "release.pub.b64"), "utf8");
        assert.match(embedded, /^[A-Za-z0-9+/]{152}$/);
        const answer = await service.control("POST", "/release/publish", { name: "vorn-messenger", version: "0.3.9" });
        assert.equal(answer.status, 200);
        const entry = answer.json.manifest.platforms["linux-x86_64"];
        const download = await service.request("GET", "/download/messenger/files/vorn-messenger");
        assert.ok(verifies(embedded, entry.signature, download.bytes));
        assert.equal(verifies(key.publicKey, entry.signature, download.bytes), false);
        // A key id without its key, or a key without its id, is no key.
        for (const half of [{ keyId: key.keyId }, { secretKey: key.secretKey }]) {
            const refused = await service.control("POST", "/release/publish", { name: "vorn-messenger", version: "0.3.9", ...half });
            assert.equal(refused.status, 400, JSON.stringify(Object.keys(half)));
        }
    });

    it("breaks the release in the way each fault names", async () => {
        for (const fault of ["flip-byte", "other-key", "malformed-signature"]) {
            await upload();
            const answer = await publish({ fault });
            assert.equal(answer.status, 200, fault);
            const entry = answer.json.manifest.platforms["linux-x86_64"];
            const download = await service.request("GET", "/download/messenger/files/vorn-messenger");
            assert.equal(download.status, 200);
            assert.equal(verifies(key.publicKey, entry.signature, download.bytes), false, fault);
            assert.equal(download.bytes.equals(file), fault !== "flip-byte", fault);
        }
    });

    it("refuses what it cannot sign with", async () => {
        const rows: [string, Record<string, unknown>][] = [
            ["an unknown file", { name: "nothing" }],
            ["a key that is not one", { secretKey: "not a key" }],
            ["a short key id", { keyId: "abcd" }],
            ["an unknown fault", { fault: "melt" }],
            ["an unknown form", { form: "compressed" }],
        ];
        for (const [name, extra] of rows) {
            const answer = await publish(extra);
            assert.ok(answer.status >= 400 && answer.status < 500, `${name}: ${answer.status}`);
            assert.equal(typeof answer.json.error.message, "string", name);
        }
    });
});
