import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService, type EventReader } from "../src/testing.ts";
import { nextEvent } from "./helpers.ts";

describe("call signalling", () => {
    let service: DevService;
    let ann: string;
    let bob: string;
    let annStream: EventReader;
    let bobStream: EventReader;
    const call = (token: string, body: Record<string, unknown>) => service.request("POST", "/api/messenger/call", { token, json: body });
    const callEvent = (stream: EventReader, ev: string) => nextEvent(stream, (e) => e.t === "call" && e.ev === ev);
    const sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n";

    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(async () => {
        annStream?.close();
        bobStream?.close();
        await service.control("POST", "/reset");
        await service.control("POST", "/settings", { ringTimeoutMs: 30_000 });
        ann = await service.token("ann");
        bob = await service.token("bob");
        for (const token of [ann, bob])
            await service.request("POST", "/api/messenger/presence", { token, json: { action: "signin", idle: false } });
        annStream = await service.events(ann);
        bobStream = await service.events(bob);
        await annStream.record();
        await bobStream.record();
    });

    it("rings, relays the answer and the SDP, and writes the call record when it ends", async () => {
        const invite = await call(ann, { op: "invite", to: "bob", video: true });
        const callId = invite.json.callId;
        assert.equal(typeof callId, "string");
        assert.deepEqual(await callEvent(bobStream, "ring"), { t: "call", callId, peer: "ann", ev: "ring", video: true });
        assert.deepEqual((await call(ann, { op: "invite", to: "bob", video: false })).status, 409); // ann is in a call
        assert.equal((await call(bob, { op: "accept", callId })).status, 204);
        assert.equal((await callEvent(annStream, "accepted")).peer, "bob");
        await call(ann, { op: "offer", callId, sdp });
        assert.equal((await callEvent(bobStream, "offer")).sdp, sdp);
        await call(bob, { op: "answer", callId, sdp });
        assert.equal((await callEvent(annStream, "answer")).sdp, sdp);
        await call(bob, { op: "end", callId, outcome: "ended", seconds: 65 });
        await callEvent(annStream, "ended");
        const record = await nextEvent(annStream, (e) => e.t === "message" && e.message.kind === "call");
        assert.deepEqual(record.message.data, { call: { outcome: "ended", video: true, seconds: 65 } });
        assert.equal(record.message.from, "ann");
    });

    it("answers busy while the one called is in another call", async () => {
        const cat = await service.token("cat");
        await service.request("POST", "/api/messenger/presence", { token: cat, json: { action: "signin", idle: false } });
        await call(cat, { op: "invite", to: "bob", video: false });
        assert.deepEqual((await call(ann, { op: "invite", to: "bob", video: false })).json, { busy: true });
    });

    it("times a ring out for both sides and records a missed call", async () => {
        await service.control("POST", "/settings", { ringTimeoutMs: 50 });
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        assert.equal((await callEvent(annStream, "timeout")).callId, callId);
        assert.equal((await callEvent(bobStream, "timeout")).callId, callId);
        const record = await nextEvent(bobStream, (e) => e.t === "message" && e.message.kind === "call");
        assert.equal(record.message.data.call.outcome, "missed");
    });

    it("tells the caller of a decline, and the callee's other sessions that it was answered elsewhere", async () => {
        const other = await service.events(await service.token("bob"));
        await other.record();
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        await call(bob, { op: "decline", callId, busy: false });
        await callEvent(annStream, "declined");
        await callEvent(other, "answered-elsewhere");
        other.close();
    });

    it("refuses calls it can't place and signalling that breaks the rules", async () => {
        await service.request("POST", "/api/messenger/presence", { token: bob, json: { action: "signout" } });
        assert.equal((await call(ann, { op: "invite", to: "bob", video: false })).status, 409);
        assert.equal((await call(ann, { op: "invite", to: "dan", video: false })).status, 403);
        await service.request("POST", "/api/messenger/presence", { token: bob, json: { action: "signin", idle: false } });
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        assert.equal((await call(ann, { op: "accept", callId })).status, 403);
        await call(bob, { op: "accept", callId });
        assert.equal((await call(ann, { op: "offer", callId, sdp: "hello" })).status, 400);
        assert.equal((await call(ann, { op: "end", callId: randomUUID(), outcome: "ended", seconds: 1 })).status, 404);
        assert.equal((await call(ann, { op: "dial" })).status, 400);
    });
});
