import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";

describe("event stream", () => {
    let service: DevService;
    before(async () => (service = await startDevService({ args: ["--keepalive-ms", "100000"] })));
    after(() => service.stop());
    beforeEach(async () => {
        await service.control("POST", "/reset");
        await service.control("POST", "/keepalive", { ms: 100000 });
    });

    it("greets with hello first, then carries messenger records as JSON", async () => {
        const token = await service.token("ann");
        const stream = await service.events(token);
        assert.equal(stream.status, 200);
        assert.match(String(stream.headers["content-type"]), /^text\/event-stream/);
        assert.equal((await stream.record()).event, "hello");
        await service.control("POST", "/event", { user: "ann", event: { t: "profile", profile: { handle: "ann" } } });
        const record = await stream.record();
        assert.equal(record.event, "messenger");
        assert.deepEqual(record.json, { t: "profile", profile: { handle: "ann" } });
        stream.close();
    });

    it("writes a comment line when it has been quiet for the keep-alive period", async () => {
        await service.control("POST", "/keepalive", { ms: 30 });
        const stream = await service.events(await service.token("ann"));
        assert.equal((await stream.record()).event, "hello");
        assert.deepEqual(await stream.next(), { comment: "keep-alive" });
        stream.close();
    });

    it("sends raw records of any name and data, several data lines included", async () => {
        const stream = await service.events(await service.token("ann"));
        await stream.record();
        await service.control("POST", "/event", { user: "ann", name: "messenger", data: "not json" });
        await service.control("POST", "/event", { user: "ann", name: "other", data: "a\nb" });
        assert.deepEqual(await stream.next(), { event: "messenger", data: "not json" });
        assert.deepEqual(await stream.next(), { event: "other", data: "a\nb" });
        stream.close();
    });

    it("ends a dropped stream", async () => {
        const stream = await service.events(await service.token("ann"));
        await stream.record();
        assert.equal((await service.control("POST", "/streams/drop", { user: "ann" })).json.streams, 1);
        assert.deepEqual(await stream.next(), { end: true });
    });

    it("writes nothing while stalled and loses what was sent meanwhile", async () => {
        const stream = await service.events(await service.token("ann"));
        await stream.record();
        await service.control("POST", "/streams/stall", { user: "ann" });
        await service.control("POST", "/event", { user: "ann", event: { t: "lost" } });
        await service.control("POST", "/streams/resume", { user: "ann" });
        await service.control("POST", "/event", { user: "ann", event: { t: "kept" } });
        assert.deepEqual((await stream.record()).json, { t: "kept" });
        stream.close();
    });

    it("answers an injected status to the next connections only", async () => {
        const token = await service.token("ann");
        await service.control("POST", "/faults", { path: "/api/events", status: 503, times: 2 });
        for (const status of [503, 503, 200]) {
            const stream = await service.events(token);
            assert.equal(stream.status, status);
            stream.close();
        }
    });

    it("tells a revoked session's streams with a session record and ends them, other sessions keep theirs", async () => {
        const one = await service.token("ann");
        const two = await service.token("ann");
        const ended = await service.events(one);
        const kept = await service.events(two);
        await ended.record();
        await kept.record();
        await service.control("POST", "/revoke", { token: one });
        const record = await ended.record();
        assert.equal(record.event, "session");
        assert.equal(record.json.reason, "revoked");
        assert.deepEqual(await ended.next(), { end: true });
        await service.control("POST", "/event", { user: "ann", event: { t: "still" } });
        assert.deepEqual((await kept.record()).json, { t: "still" });
        kept.close();
    });

    it("lets a test wait until a stream is open", async () => {
        const token = await service.token("cat");
        const waiting = service.control("POST", "/wait", { streams: { user: "cat", count: 1 }, timeoutMs: 5000 });
        const stream = await service.events(token);
        assert.equal((await waiting).status, 200);
        stream.close();
    });
});
