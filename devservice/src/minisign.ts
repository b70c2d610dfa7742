// Release signatures in the minisign formats, for test releases: a public key file ("Ed", key id,
// Ed25519 key) and a signature file of four lines whose signature covers the file ("Ed") or its
// BLAKE2b-512 digest ("ED"), and whose global signature covers that signature and the trusted comment.
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";

export type SignatureForm = "prehashed" | "whole-file";

export interface ReleaseKey {
    secretKey: string; // PKCS#8 PEM
    keyId: string; // 16 hex digits, the id's bytes in order
    publicKey: string; // the base64 of the public key file: what the program is given as its key
}

function rawPublicKey(key: KeyObject): Buffer {
    const jwk = createPublicKey(key).export({ format: "jwk" });
    return Buffer.from(jwk.x!, "base64url");
}

// The id as the key file's comment writes it: the little-endian number in upper-case hex.
function commentId(id: Buffer): string {
    return Buffer.from(id).reverse().toString("hex").toUpperCase();
}

// A fresh key pair; nothing of it is stored anywhere.
export function makeReleaseKey(): ReleaseKey {
    const { privateKey } = generateKeyPairSync("ed25519");
    const id = randomBytes(8);
    const line = Buffer.concat([Buffer.from("Ed"), id, rawPublicKey(privateKey)]).toString("base64");
    const file = `untrusted comment: minisign public key: ${commentId(id)}\n${line}\n`;
    return {
        secretKey: privateKey.export({ format: "pem", type: "pkcs8" }).toString(),
        keyId: id.toString("hex"),
        publicKey: Buffer.from(file).toString("base64"),
    };
}

// The signature file's text for `file`, made with the key given as PKCS#8 PEM and its hex id.
export function signatureFile(file: Buffer, secretKey: string, keyId: string, form: SignatureForm = "prehashed", trustedComment = "timestamp:0\tfile:release"): string {
    const key = createPrivateKey(secretKey);
    const id = Buffer.from(keyId, "hex");
    if (id.length !== 8) throw new Error("keyId must be 16 hex digits");
    const prehashed = form === "prehashed";
    const message = prehashed ? createHash("blake2b512").update(file).digest() : file;
    const signature = sign(null, message, key);
    const line = Buffer.concat([Buffer.from(prehashed ? "ED" : "Ed"), id, signature]).toString("base64");
    const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key).toString("base64");
    return `untrusted comment: signature from minisign secret key\n${line}\ntrusted comment: ${trustedComment}\n${global}\n`;
}
