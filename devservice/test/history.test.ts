import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";

describe("control: a long history", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(() => service.control("POST", "/reset"));

    const history = (token: string, query: string) => service.request("GET", `/api/messenger/history?with=bob&${query}`, { token });

    it("writes the lines after the pair's own, in turns, read, and pages them back to the first", async () => {
        const seeded = await service.control("POST", "/history", { user: "ann", with: "Bob", count: 120 });
        assert.equal(seeded.status, 200);
        // The seed's ann–bob conversation holds three lines.
        assert.deepEqual(seeded.json, { first: 4, last: 123 });
        const ann = await service.token("ann");
        const newest = await history(ann, "limit=50");
        const lines = newest.json.messages;
        assert.equal(lines.length, 50);
        assert.equal(newest.json.hasMore, true);
        assert.equal(lines.at(-1).seq, 123);
        assert.match(lines.at(-1).body, /^120 of 120: /);
        assert.deepEqual(lines.slice(-2).map((l: { from: string }) => l.from), ["ann", "bob"]);
        const times = lines.map((l: { createdAt: number }) => l.createdAt);
        assert.deepEqual(times, [...times].sort((x, y) => x - y));
        assert.ok(times.at(-1) <= Date.now());

        let before = lines[0].seq;
        let pages = 1;
        for (;;) {
            const page = await history(ann, `before=${before}&limit=50`);
            pages++;
            before = page.json.messages[0].seq;
            if (!page.json.hasMore) {
                assert.equal(page.json.messages[0].body, "Hi Bob!");
                assert.match(page.json.messages[3].body, /^1 of 120: /);
                break;
            }
        }
        assert.equal(pages, 3);

        for (const token of [ann, await service.token("bob")]) {
            const state = await service.request("GET", "/api/messenger/state", { token });
            const talk = state.json.conversations.find((c: { lastSeq: number }) => c.lastSeq === 123);
            assert.deepEqual([talk.unread, talk.lastReadSeq], [0, 123]);
        }
    });

    it("refuses what it can't write", async () => {
        for (const [body, status] of [
            [{ user: "nobody", with: "bob", count: 5 }, 404],
            [{ user: "eve", with: "bob", count: 5 }, 409],
            [{ user: "ann", with: "zed", count: 5 }, 404],
            [{ user: "ann", with: "Ann", count: 5 }, 400],
            [{ user: "ann", with: "bob", count: 0 }, 400],
            [{ user: "ann", with: "bob" }, 400],
        ] as const)
            assert.equal((await service.control("POST", "/history", body)).status, status, JSON.stringify(body));
    });
});
