// The release manifest the updater polls, and the release files it names; set by the control endpoint.
import { HttpError, sendBytes, sendEmpty, sendJson, type Router } from "./http.ts";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeReleaseKey, signatureFile, type ReleaseKey, type SignatureForm } from "./minisign.ts";

// What a published release gets wrong on purpose.
export type ReleaseFault = "flip-byte" | "other-key" | "malformed-signature";
export const releaseFaults: ReleaseFault[] = ["flip-byte", "other-key", "malformed-signature"];

export interface PublishOptions {
    name: string; // an uploaded file
    version: string;
    secretKey?: string; // PKCS#8 PEM of the test's key; absent: the service's own release key
    keyId?: string;
    form?: SignatureForm;
    fault?: ReleaseFault;
    platform?: string;
}

export type SigningKey = Pick<ReleaseKey, "secretKey" | "keyId">;

// The service's own release key from the certificate folder (release.key, release.pub, made by
// scripts/make-certs), or null when it is not there. Development builds embed its public half.
export function readReleaseKey(certDir: string): SigningKey | null {
    const secretFile = join(certDir, "release.key");
    const publicFile = join(certDir, "release.pub");
    if (!existsSync(secretFile) || !existsSync(publicFile)) return null;
    const keyLine = Buffer.from(readFileSync(publicFile, "utf8").split("\n")[1] ?? "", "base64");
    return { secretKey: readFileSync(secretFile, "utf8"), keyId: keyLine.subarray(2, 10).toString("hex") };
}

export class Releases {
    manifest: unknown = null; // null: no update offered (204)
    files = new Map<string, { type: string; bytes: Buffer }>();

    constructor(private readonly ownKey: SigningKey | null = null) {}

    clear(): void {
        this.manifest = null;
        this.files.clear();
    }

    // Signs the uploaded file `name` and offers it as `version` for one platform (linux-x86_64 unless
    // given). A fault signs with another key, breaks the signature, or serves a flipped byte.
    publish(origin: string, options: PublishOptions): unknown {
        const file = this.files.get(options.name);
        if (!file) throw new HttpError(404, `There's no uploaded file ${options.name}.`);
        let signature: string;
        try {
            const given = options.secretKey === undefined ? this.ownKey : { secretKey: options.secretKey, keyId: options.keyId ?? "" };
            if (!given) throw new HttpError(409, "The service has no release key of its own: give secretKey and keyId.");
            const key = options.fault === "other-key" ? makeReleaseKey() : given;
            signature = signatureFile(file.bytes, key.secretKey, key.keyId, options.form);
        } catch (e) {
            if (e instanceof HttpError) throw e;
            throw new HttpError(400, "secretKey must be an Ed25519 key in PKCS#8 PEM.");
        }
        let encoded = Buffer.from(signature).toString("base64");
        if (options.fault === "malformed-signature") encoded = encoded.slice(0, 40);
        if (options.fault === "flip-byte") {
            const flipped = Buffer.from(file.bytes);
            flipped[Math.floor(flipped.length / 2)]! ^= 0x01;
            this.files.set(options.name, { type: file.type, bytes: flipped });
        }
        this.manifest = {
            version: options.version,
            notes: `Release ${options.version}`,
            pub_date: new Date().toISOString(),
            platforms: {
                [options.platform ?? "linux-x86_64"]: {
                    url: `${origin}/download/messenger/files/${encodeURIComponent(options.name)}`,
                    signature: encoded,
                },
            },
        };
        return this.manifest;
    }

    register(router: Router): void {
        router.add("GET", "/download/messenger/latest.json", (ctx) =>
            this.manifest === null ? sendEmpty(ctx, 204) : sendJson(ctx, 200, this.manifest),
        );
        router.add("GET", "/download/messenger/files/:name", (ctx) => {
            const file = this.files.get(ctx.params.name!);
            if (!file) throw new HttpError(404, "Not found");
            sendBytes(ctx, file.type, file.bytes, { "cache-control": "no-store" });
        });
    }
}
