import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { startDevService, type DevService } from "../src/testing.ts";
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
