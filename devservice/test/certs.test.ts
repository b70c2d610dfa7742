import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createPrivateKey, createPublicKey } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { devserviceRoot } from "../src/testing.ts";

describe("make-certs", () => {
    const dir = mkdtempSync(join(tmpdir(), "vorn-certs-"));
    after(() => rmSync(dir, { recursive: true, force: true }));
    const make = () => execFileSync("bash", [join(devserviceRoot, "scripts", "make-certs")], { env: { ...process.env, VORN_DEV_CERTS: dir }, stdio: "pipe" });
    const text = (file: string) => execFileSync("openssl", ["x509", "-in", join(dir, file), "-noout", "-text"]).toString();

    it("makes a CA and a server certificate that strict verification accepts", () => {
        make();
        execFileSync("openssl", ["verify", "-x509_strict", "-purpose", "sslserver", "-CAfile", join(dir, "ca.pem"), join(dir, "server.pem")]);
        const ca = text("ca.pem");
        assert.match(ca, /Basic Constraints: critical\s+CA:TRUE/);
        assert.match(ca, /Key Usage: critical\s+Certificate Sign, CRL Sign/);
        const server = text("server.pem");
        assert.match(server, /DNS:localhost, IP Address:127\.0\.0\.1, IP Address:0:0:0:0:0:0:0:1/);
        assert.match(server, /TLS Web Server Authentication/);
        assert.equal(statSync(join(dir, "ca.key")).mode & 0o077, 0);
        assert.equal(statSync(join(dir, "server.key")).mode & 0o077, 0);
    });

    it("makes a release key: a minisign public key file whose key is the secret key's, and its base64", () => {
        assert.equal(statSync(join(dir, "release.key")).mode & 0o077, 0);
        const file = readFileSync(join(dir, "release.pub"), "utf8");
        const [comment, line, rest] = file.split("\n");
        assert.equal(rest, "");
        const bytes = Buffer.from(line!, "base64");
        assert.equal(bytes.length, 42);
        assert.equal(bytes.subarray(0, 2).toString(), "Ed");
        assert.equal(comment, `untrusted comment: minisign public key: ${Buffer.from(bytes.subarray(2, 10)).reverse().toString("hex").toUpperCase()}`);
        const raw = createPublicKey(createPrivateKey(readFileSync(join(dir, "release.key")))).export({ format: "der", type: "spki" }).subarray(-32);
        assert.deepEqual(bytes.subarray(10), raw);
        const encoded = readFileSync(join(dir, "release.pub.b64"), "utf8");
        assert.equal(encoded.length, 152);
        assert.equal(Buffer.from(encoded, "base64").toString(), file);
    });

    it("keeps existing files, and makes only a missing server certificate again under the same CA", () => {
        const ca = readFileSync(join(dir, "ca.pem"));
        const server = readFileSync(join(dir, "server.pem"));
        const release = readFileSync(join(dir, "release.pub.b64"));
        make();
        assert.deepEqual(readFileSync(join(dir, "server.pem")), server);
        assert.deepEqual(readFileSync(join(dir, "release.pub.b64")), release, "builds that embed the release key stay valid");
        rmSync(join(dir, "server.pem"));
        make();
        assert.deepEqual(readFileSync(join(dir, "ca.pem")), ca);
        assert.notDeepEqual(readFileSync(join(dir, "server.pem")), server);
        execFileSync("openssl", ["verify", "-x509_strict", "-CAfile", join(dir, "ca.pem"), join(dir, "server.pem")]);
    });
});
