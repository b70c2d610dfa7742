import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it, mock } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startPeer } from "../src/peer.ts";
import { Service } from "../src/service.ts";
import { devserviceRoot, startDevService, type DevService } from "../src/testing.ts";
import { nextEvent, uuid } from "./helpers.ts";

describe("the scripted peer", () => {
    let service: DevService;
    before(async () => (service = await startDevService({ args: ["--peer", "bob"] })));
    after(() => service.stop());

    const heldCount = async () => (await service.control("GET", "/peer")).json.held as number;
    const waitHeld = async (count: number, deadlineMs = 10_000) => {
        const end = Date.now() + deadlineMs;
        while ((await heldCount()) < count) {
            if (Date.now() > end) throw new Error(`the peer did not keep ${count} answer(s) back within ${deadlineMs} ms`);
            await sleep(50);
        }
    };
    const conversation = async () => {
        await service.control("POST", "/reset");
        const ann = await service.token("ann");
        const stream = await service.events(ann);
        await stream.record(); // hello
        const say = async (body: string) =>
            assert.equal((await service.request("POST", "/api/messenger/messages", { token: ann, json: { id: uuid(), to: "bob", content: { kind: "text", body } } })).status, 200);
        const next = () => nextEvent(stream, (e) => (e.t === "typing" || e.t === "message") && (e.handle ?? e.message?.from) === "bob");
        return { stream, say, next };
    };

    it("starts typing while held, keeps the answer and the end of typing back, and sends both in order once released", async () => {
        const { stream, say, next } = await conversation();
        try {
            assert.deepEqual((await service.control("POST", "/peer", { hold: true })).json, { released: 0 });
            await say("first");
            await say("second");
            assert.deepEqual(await next(), { t: "typing", handle: "bob", typing: true });
            await waitHeld(2);
            assert.deepEqual((await service.control("POST", "/peer", { hold: false })).json, { released: 2 });
            // The second message's typing mark may come before or after the release; what was kept comes in order.
            const sent: string[] = [];
            while (sent.length < 4) {
                const e = await next();
                if (e.t === "message") sent.push(e.message.body);
                else if (!e.typing) sent.push("typing:false");
            }
            assert.deepEqual(sent, ["typing:false", "You said: first", "typing:false", "You said: second"]);
            assert.equal(await heldCount(), 0);
        } finally {
            stream.close();
        }
    });

    it("answers on time again after the hold ends, and a reset drops what a hold kept", async () => {
        const { stream, say, next } = await conversation();
        try {
            await service.control("POST", "/peer", { hold: true });
            await say("kept");
            await waitHeld(1);
            await service.control("POST", "/reset");
            assert.equal(await heldCount(), 0, "the reset dropped the kept answer");
        } finally {
            stream.close();
        }
        const again = await conversation();
        try {
            await again.say("on time");
            assert.deepEqual(await again.next(), { t: "typing", handle: "bob", typing: true });
            assert.deepEqual(await again.next(), { t: "typing", handle: "bob", typing: false });
            assert.equal((await again.next()).message.body, "You said: on time");
        } finally {
            again.stream.close();
        }
    });

    it("answers a message after a call record, and does not type for the record", async () => {
        const { stream, say, next } = await conversation();
        try {
            const call = (body: Record<string, unknown>) => service.control("POST", "/as/ann/call", body);
            assert.equal((await service.control("POST", "/as/ann/presence", { action: "signin", idle: false })).status, 200);
            const invite = await call({ op: "invite", to: "bob", video: false });
            assert.equal(invite.status, 200, invite.text);
            assert.equal((await call({ op: "cancel", callId: invite.json.callId })).status, 204);
            await nextEvent(stream, (e) => e.t === "message" && e.message.kind === "call");
            await say("after the call");
            const seen: string[] = [];
            for (;;) {
                const e = await next();
                seen.push(e.t === "typing" ? `typing:${e.typing}` : e.message.body);
                if (e.t === "message") break;
            }
            assert.deepEqual(seen, ["typing:true", "typing:false", "You said: after the call"]);
        } finally {
            stream.close();
        }
    });

    it("refuses a hold that isn't true or false", async () => {
        const answer = await service.control("POST", "/peer", { hold: "yes" });
        assert.equal(answer.status, 400);
    });
});

describe("a service without a scripted peer", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());

    it("says so to the peer's controls", async () => {
        for (const [method, body] of [["GET", undefined], ["POST", { hold: true }]] as const)
            assert.equal((await service.control(method, "/peer", body)).status, 409, method);
    });
});

describe("the scripted peer's status", () => {
    it("changes at every turn, the first one too", async () => {
        mock.timers.enable({ apis: ["setTimeout"] });
        try {
            const service = new Service({
                port: 0,
                certDir: join(devserviceRoot, "certs"),
                controlKey: "key",
                keepaliveMs: 20_000,
                ringTimeoutMs: 30_000,
                buzzIntervalMs: 10_000,
                gifs: true,
                defaultUser: "ann",
                log: false,
            });
            const seen: { status: string; text: string }[] = [];
            service.hub.listen("ann", (e) => {
                if (e.t === "presence" && e.handle === "bob") seen.push(e.presence as { status: string; text: string });
            });
            const peer = startPeer(service, "bob", 1000);
            const events = () => new Promise((done) => setImmediate(done));
            await events();
            seen.length = 0; // bob signing in
            const before = service.world.userOfAccount("bob")!.status;
            for (let turn = 1; turn <= 6; turn++) {
                mock.timers.tick(1000);
                await events();
                assert.equal(seen.length, turn, `turn ${turn} changed bob's status (${JSON.stringify(seen)})`);
            }
            assert.notEqual(seen[0]!.status, before);
            peer.stop();
        } finally {
            mock.timers.reset();
        }
    });
});
