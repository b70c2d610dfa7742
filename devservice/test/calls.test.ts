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
        await service.control("POST", "/settings", { ringTimeoutMs: 30_000, callGoneMs: 8000 });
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

    // Another signed-in session of a user, with its event stream.
    async function session(user: string) {
        const token = await service.token(user);
        const stream = await service.events(token);
        await stream.record();
        return { token, stream };
    }

    // The next call or typing event of a stream: a typing mark sent after a step shows that the step sent the stream nothing.
    const nextCallOrTyping = (stream: EventReader) => nextEvent(stream, (e) => e.t === "call" || e.t === "typing");

    for (const { end, by, tells, ev, outcome } of [
        { end: "cancel", by: "ann", tells: "bob", ev: "cancelled", outcome: "missed" },
        { end: "decline", by: "bob", tells: "ann", ev: "declined", outcome: "declined" },
        { end: "decline busy", by: "bob", tells: "ann", ev: "busy", outcome: "busy" },
    ])
    it(`ends a ring by ${end}: ${tells} hears ${ev} and the record says ${outcome}`, async () => {
        const bobOther = await session("bob");
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: true })).json;
        await callEvent(bobOther.stream, "ring");
        const body = end === "cancel" ? { op: "cancel", callId } : { op: "decline", callId, busy: end === "decline busy" };
        assert.equal((await call(by === "ann" ? ann : bob, body)).status, 204);
        const stream = tells === "ann" ? annStream : bobStream;
        assert.deepEqual(await callEvent(stream, ev), { t: "call", callId, peer: by, ev });
        // The one called hears it on every session; a decline tells the others it was answered elsewhere.
        const other = await nextCallOrTyping(bobOther.stream);
        assert.deepEqual(other, { t: "call", callId, peer: "ann", ev: end === "cancel" ? "cancelled" : "answered-elsewhere" });
        const record = await nextEvent(annStream, (e) => e.t === "message" && e.message.kind === "call");
        assert.deepEqual(record.message.data, { call: { outcome, video: true } });
        bobOther.stream.close();
        // Both are free for the next call.
        assert.equal(typeof (await call(ann, { op: "invite", to: "bob", video: false })).json.callId, "string");
    });

    it("sends a taken call's events only to the caller's session and the session that accepted", async () => {
        const annOther = await session("ann");
        const bobOther = await session("bob");
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        await callEvent(bobStream, "ring");
        assert.equal((await nextCallOrTyping(bobOther.stream)).ev, "ring");
        await call(bob, { op: "accept", callId });
        assert.deepEqual(await callEvent(annStream, "accepted"), { t: "call", callId, peer: "bob", ev: "accepted" });
        assert.deepEqual(await nextCallOrTyping(bobOther.stream), { t: "call", callId, peer: "ann", ev: "answered-elsewhere" });

        // A second session answering a taken call is refused and told where the call went.
        const late = await call(bobOther.token, { op: "accept", callId });
        assert.equal(late.status, 409);
        assert.equal(late.json.error.message, "That call was answered elsewhere.");
        assert.deepEqual(await nextCallOrTyping(bobOther.stream), { t: "call", callId, peer: "ann", ev: "answered-elsewhere" });
        assert.equal((await call(bobOther.token, { op: "answer", callId, sdp })).status, 204);

        await call(ann, { op: "offer", callId, sdp });
        assert.equal((await callEvent(bobStream, "offer")).peer, "ann");
        await call(bob, { op: "end", callId, outcome: "failed", seconds: 0 });
        assert.deepEqual(await callEvent(annStream, "ended"), { t: "call", callId, peer: "bob", ev: "ended" });

        await service.request("POST", "/api/messenger/typing", { token: bob, json: { to: "ann", typing: true } });
        await service.request("POST", "/api/messenger/typing", { token: ann, json: { to: "bob", typing: true } });
        assert.equal((await nextCallOrTyping(annOther.stream)).t, "typing");
        assert.equal((await nextCallOrTyping(bobOther.stream)).t, "typing");
        annOther.stream.close();
        bobOther.stream.close();
    });

    it("tells a session the calls it takes part in, with the other side's last description", async () => {
        const calls = async (token: string) => (await service.request("GET", "/api/messenger/calls", { token })).json.calls;
        const bobOther = await session("bob");
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: true })).json;
        await callEvent(bobStream, "ring");
        const ringing = { callId, video: true, state: "ringing" };
        assert.deepEqual(await calls(ann), [{ ...ringing, peer: "bob", role: "caller" }]);
        assert.deepEqual(await calls(bob), [{ ...ringing, peer: "ann", role: "callee" }]);
        assert.deepEqual(await calls(bobOther.token), [{ ...ringing, peer: "ann", role: "callee" }]);

        await call(bob, { op: "accept", callId });
        await call(ann, { op: "offer", callId, sdp });
        const accepted = { callId, video: true, state: "accepted" };
        assert.deepEqual(await calls(bob), [{ ...accepted, peer: "ann", role: "callee", sdp }]);
        assert.deepEqual(await calls(bobOther.token), [], "a call taken on another session is not this one's");
        assert.deepEqual(await calls(ann), [{ ...accepted, peer: "bob", role: "caller" }], "no answer yet");
        const answer = "v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\n";
        await call(bob, { op: "answer", callId, sdp: answer });
        assert.deepEqual(await calls(ann), [{ ...accepted, peer: "bob", role: "caller", sdp: answer }]);

        await call(ann, { op: "end", callId, outcome: "ended", seconds: 3 });
        assert.deepEqual(await calls(ann), []);
        assert.deepEqual(await calls(bob), []);
        bobOther.stream.close();
    });

    it("tells someone who calls the one calling them that they are being called", async () => {
        await call(ann, { op: "invite", to: "bob", video: false });
        const crossing = await call(bob, { op: "invite", to: "ann", video: false });
        assert.equal(crossing.status, 409);
        assert.equal(crossing.json.error.message, "Ann is calling you.");
    });

    for (const { what, gone, tells, ev, outcome } of [
        { what: "a ring whose caller's stream went away", gone: "ann", tells: "bob", ev: "cancelled", outcome: "missed" },
        { what: "a call whose callee's stream went away", gone: "bob", tells: "ann", ev: "ended", outcome: "ended" },
        { what: "a call whose caller's stream went away", gone: "ann", tells: "bob", ev: "ended", outcome: "ended" },
    ])
    it(`ends ${what}: ${tells} hears ${ev} and the record says ${outcome}`, async () => {
        await service.control("POST", "/settings", { callGoneMs: 200 });
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        await callEvent(bobStream, "ring");
        if (ev === "ended") {
            await call(bob, { op: "accept", callId });
            await callEvent(annStream, "accepted");
        }
        (gone === "ann" ? annStream : bobStream).close();
        const stream = tells === "ann" ? annStream : bobStream;
        assert.deepEqual(await callEvent(stream, ev), { t: "call", callId, peer: gone, ev });
        const record = await nextEvent(stream, (e) => e.t === "message" && e.message.kind === "call");
        assert.equal(record.message.data.call.outcome, outcome);
    });

    it("keeps a ring whose caller's stream comes back in time, and doesn't watch a session that never had a stream", async () => {
        await service.control("POST", "/settings", { callGoneMs: 400 });
        const { callId } = (await call(ann, { op: "invite", to: "bob", video: false })).json;
        await callEvent(bobStream, "ring");
        annStream.close();
        annStream = await service.events(ann);
        await annStream.record();
        const pastTheLimit = () => new Promise((resolve) => setTimeout(resolve, 800));
        await pastTheLimit();
        assert.equal((await call(bob, { op: "accept", callId })).status, 204, "the ring still rings");
        await call(bob, { op: "end", callId, outcome: "ended", seconds: 0 });

        // A session that calls without any stream, as the control endpoint's users do.
        const cat = await service.token("cat");
        await service.request("POST", "/api/messenger/presence", { token: cat, json: { action: "signin", idle: false } });
        const catCall = (await call(cat, { op: "invite", to: "bob", video: false })).json.callId;
        assert.equal(typeof catCall, "string");
        await pastTheLimit();
        assert.equal((await call(bob, { op: "accept", callId: catCall })).status, 204, "cat's ring still rings");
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
