import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { encodePng } from "../src/media/encode.ts";
import { pictureInfo } from "../src/media/info.ts";
import { startDevService, type DevService, type EventReader } from "../src/testing.ts";
import { nextEvent, uuid } from "./helpers.ts";

describe("messenger API", () => {
    let service: DevService;
    let ann: string;
    let bob: string;
    const streams: EventReader[] = [];
    const api = (token: string, method: string, path: string, json?: unknown) =>
        service.request(method, `/api/messenger${path}`, { token, json });
    const open = async (token: string) => {
        const stream = await service.events(token);
        await stream.record(); // hello
        streams.push(stream);
        return stream;
    };

    before(async () => (service = await startDevService()));
    after(() => service.stop());
    beforeEach(async () => {
        for (const stream of streams.splice(0)) stream.close();
        await service.control("POST", "/reset");
        ann = await service.token("ann");
        bob = await service.token("bob");
    });

    it("stores a message once per id and pushes it to both sides once", async () => {
        const annStream = await open(ann);
        const bobStream = await open(bob);
        const id = uuid();
        const send = () => api(ann, "POST", "/messages", { id, to: "Bob", content: { kind: "text", body: "Hello", style: { bold: true } } });
        const first = await send();
        assert.equal(first.status, 200);
        const message = first.json.message;
        assert.equal(message.id, id);
        assert.equal(message.from, "ann");
        assert.equal(message.kind, "text");
        assert.deepEqual(message.data, { style: { bold: true } });
        assert.ok(message.seq > 0);

        const again = await send();
        assert.deepEqual(again.json.message, message);

        const atBob = await nextEvent(bobStream, (e) => e.t === "message");
        assert.deepEqual(atBob, { t: "message", peer: "ann", message });
        const atAnn = await nextEvent(annStream, (e) => e.t === "message");
        assert.equal(atAnn.peer, "bob");
        // The resend pushed nothing: the next thing bob hears is the typing mark that follows.
        await api(ann, "POST", "/presence", { action: "signin", idle: false });
        await api(ann, "POST", "/typing", { to: "bob", typing: true });
        assert.deepEqual(await nextEvent(bobStream, (e) => e.t === "message" || e.t === "typing"), { t: "typing", handle: "ann", typing: true });
    });

    it("keeps history in seq order with pages, and counts unread lines and read marks per side", async () => {
        const annStream = await open(ann);
        for (const body of ["one", "two", "three"])
            await api(bob, "POST", "/messages", { id: uuid(), to: "ann", content: { kind: "text", body } });
        const summary = async (token: string, peer: string) =>
            (await api(token, "GET", "/state")).json.conversations.find((c: { peer: string }) => c.peer === peer);
        const before = await summary(ann, "bob");
        assert.deepEqual([before.lastSeq, before.lastReadSeq, before.unread], [6, 3, 3]);
        assert.equal((await summary(bob, "ann")).unread, 0);

        const page = await api(ann, "GET", "/history?with=bob&limit=2");
        assert.deepEqual(page.json.messages.map((m: { seq: number }) => m.seq), [5, 6]);
        assert.equal(page.json.hasMore, true);
        const older = await api(ann, "GET", "/history?with=bob&before=5&limit=50");
        assert.deepEqual(older.json.messages.map((m: { body: string }) => m.body), ["Hi Bob!", "Hey Ann, how are you?", "Fine, thanks :)", "one"]);
        assert.equal(older.json.hasMore, false);

        assert.equal((await api(ann, "POST", "/read", { with: "bob", seq: 5 })).status, 204);
        const read = await nextEvent(annStream, (e) => e.t === "read");
        assert.deepEqual(read, { t: "read", conversationId: before.id, seq: 5 });
        assert.deepEqual([(await summary(ann, "bob")).unread, (await summary(ann, "bob")).lastReadSeq], [1, 5]);

        assert.equal((await api(ann, "POST", "/clear", { with: "bob" })).status, 204);
        assert.deepEqual(await nextEvent(annStream, (e) => e.t === "cleared"), { t: "cleared", conversationId: before.id, seq: 6 });
        assert.deepEqual((await api(ann, "GET", "/history?with=bob")).json, { messages: [], hasMore: false });
        assert.equal((await api(bob, "GET", "/history?with=ann")).json.messages.length, 6);
    });

    it("tells contacts of presence changes, and keeps invisible when a sign-in leaves it out", async () => {
        const annStream = await open(ann);
        const signIn = (body: Record<string, unknown>) => api(bob, "POST", "/presence", { action: "signin", idle: false, ...body });
        const snapshot = await signIn({});
        assert.equal(snapshot.status, 200);
        assert.equal(snapshot.json.profile.handle, "bob");
        assert.equal(snapshot.json.gifs, true);
        assert.ok(Array.isArray(snapshot.json.contacts) && Array.isArray(snapshot.json.conversations));
        const online = await nextEvent(annStream, (e) => e.t === "presence");
        assert.equal(online.handle, "bob");
        assert.equal(online.presence.online, true);
        assert.equal(typeof online.at, "number");

        await api(bob, "PATCH", "/profile", { status: "busy", busy: true, statusText: "" });
        const busy = await nextEvent(annStream, (e) => e.t === "presence");
        assert.deepEqual([busy.presence.status, busy.presence.busy], ["busy", true]);
        assert.ok(busy.at > online.at);

        // A status the table marks busy is busy whatever the client sends; the others take busy as sent.
        for (const [status, sent, held] of [["lunch", false, true], ["available", false, false], ["stepped", false, true], ["custom", false, false]] as const) {
            const answer = await api(bob, "PATCH", "/profile", { status, busy: sent, statusText: "" });
            assert.deepEqual([answer.json.profile.status, answer.json.profile.busy], [status, held], status);
            const seen = await nextEvent(annStream, (e) => e.t === "presence" && e.presence.status === status);
            assert.equal(seen.presence.busy, held, status);
        }

        await signIn({ invisible: true });
        assert.equal((await nextEvent(annStream, (e) => e.t === "presence")).presence.online, false);
        assert.equal((await api(bob, "POST", "/presence", { action: "signout" })).status, 204);
        const again = await signIn({});
        assert.equal(again.json.profile.invisible, true);
        const seen = (await api(ann, "GET", "/state")).json.contacts.find((c: { handle: string }) => c.handle === "bob");
        assert.equal(seen.presence.online, false);
    });

    it("tells the user's own windows of a messenger sign-out", async () => {
        const bobStream = await open(bob);
        await api(bob, "POST", "/presence", { action: "signin", idle: false });
        await api(bob, "POST", "/presence", { action: "signout" });
        await nextEvent(bobStream, (e) => e.t === "signed-out");
        const me = await api(bob, "GET", "/me");
        assert.equal(me.json.signedIn, false);
        assert.equal(typeof me.json.profile.signedOutAt, "number");
    });

    it("claims a Vorn ID, and handles contact requests, acceptance and refusal", async () => {
        const eve = await service.token("eve");
        assert.deepEqual((await api(eve, "GET", "/me")).json, { profile: null, signedIn: false });
        assert.equal((await api(eve, "GET", "/state")).status, 409);
        const checks: [string, boolean][] = [
            ["ab", false], ["ann", false], ["Admin_2", false], ["gl0bacorp", false], ["k3strel", false], ["kestrel", true], ["eve.n", true],
        ];
        for (const [handle, ok] of checks)
            assert.equal((await api(eve, "GET", `/handle-available?h=${encodeURIComponent(handle)}`)).json.ok, ok, handle);
        const claimed = await api(eve, "POST", "/profile", { handle: "eve.n", displayName: "Eve" });
        assert.equal(claimed.json.profile.handle, "eve.n");
        assert.equal((await api(eve, "POST", "/profile", { handle: "eve.m", displayName: "Eve" })).status, 409);

        const annStream = await open(ann);
        const request = await api(eve, "POST", "/contacts", { handle: "ann", group: "Friends", message: "Hi!" });
        assert.equal(request.json.contact.state, "pending_out");
        const asked = await nextEvent(annStream, (e) => e.t === "contact");
        assert.deepEqual([asked.contact.handle, asked.contact.state, asked.contact.requestMessage], ["eve.n", "pending_in", "Hi!"]);
        const accepted = await api(ann, "POST", "/contacts/respond", { handle: "eve.n", accept: true, group: "New", ignore: false });
        assert.deepEqual([accepted.json.contact.state, accepted.json.contact.group], ["accepted", "New"]);
        const eveList = (await api(eve, "GET", "/state")).json.contacts;
        assert.equal(eveList.find((c: { handle: string }) => c.handle === "ann").state, "accepted");

        const eveStream = await open(eve);
        await api(eve, "DELETE", "/contacts/ann");
        await api(eve, "POST", "/contacts", { handle: "ann", group: "Friends", message: null });
        const declined = await api(ann, "POST", "/contacts/respond", { handle: "eve.n", accept: false, message: "Sorry", ignore: true });
        assert.deepEqual(declined.json, { contact: null });
        const removed = await nextEvent(eveStream, (e) => e.t === "contact-removed" && e.denied);
        assert.deepEqual(removed, { t: "contact-removed", handle: "ann", denied: { message: "Sorry" } });
        assert.deepEqual((await api(ann, "GET", "/ignore")).json, { ignored: ["eve.n"] });
    });

    it("moves contacts between groups", async () => {
        const moved = await service.request("PATCH", "/api/messenger/contacts/bob", { token: ann, json: { group: "Family" } });
        assert.equal(moved.json.contact.group, "Family");
        const list = (await api(ann, "GET", "/state")).json.contacts;
        assert.equal(list.at(-1).handle, "bob");
    });

    it("seeds a list with groups, requests both ways round, idle, busy and locked contacts", async () => {
        const list = (await api(ann, "GET", "/state")).json.contacts as Record<string, any>[];
        const row = (handle: string) => {
            const c = list.find((contact) => contact.handle === handle)!;
            return [c.group, c.state, c.presence.online, c.presence.busy, c.presence.idleSince !== null, c.locked, c.via];
        };
        assert.deepEqual(
            Object.fromEntries(["bob", "cat", "dan", "fay", "gus", "hal", "ivy"].map((h) => [h, row(h)])),
            {
                bob: ["Friends", "accepted", false, false, false, false, null],
                cat: ["Work", "accepted", false, false, false, false, null],
                dan: ["", "pending_in", false, false, false, false, null],
                fay: ["Family", "accepted", true, false, true, false, null],
                gus: ["Work", "accepted", true, true, false, false, null],
                hal: ["Friends", "pending_out", false, false, false, false, null],
                ivy: ["Vyr Work", "accepted", true, false, false, true, "Vyr Work"],
            },
        );
        assert.equal(list.find((c) => c.handle === "gus")!.presence.status, "phone");
        assert.ok(list.every((c) => typeof c.presenceAt === "number" && "requestMessage" in c && "avatar" in c && "displayName" in c));
        const hal = await service.token("hal");
        const halList = (await api(hal, "GET", "/state")).json.contacts;
        assert.deepEqual(halList.map((c: { handle: string; state: string }) => [c.handle, c.state]), [["ann", "pending_in"]]);
    });

    it("a locked contact can be neither moved nor removed, with the reason, but can be ignored", async () => {
        const moved = await api(ann, "PATCH", "/contacts/ivy", { group: "Friends" });
        assert.deepEqual([moved.status, moved.json.error.message], [403, "ivy is on your list through Vyr Work; you can't move them."]);
        const removed = await api(ann, "DELETE", "/contacts/ivy");
        assert.deepEqual([removed.status, removed.json.error.message], [403, "ivy is on your list through Vyr Work; you can't remove them."]);
        assert.ok((await api(ann, "GET", "/state")).json.contacts.some((c: { handle: string }) => c.handle === "ivy"));
        assert.equal((await api(ann, "POST", "/ignore", { handle: "ivy", ignore: true })).status, 204);
        assert.ok(!(await api(ann, "GET", "/state")).json.contacts.some((c: { handle: string }) => c.handle === "ivy"));
    });

    it("refuses bad requests with a status and the error shape", async () => {
        const cases: [string, string, unknown, number][] = [
            ["POST", "/messages", { id: "not-a-uuid", to: "bob", content: { kind: "text", body: "x" } }, 400],
            ["POST", "/messages", { id: uuid(), to: "nobody", content: { kind: "text", body: "x" } }, 404],
            ["POST", "/messages", { id: uuid(), to: "bob", content: { kind: "text", body: "   " } }, 400],
            ["POST", "/messages", { id: uuid(), to: "bob", content: { kind: "text", body: "😀".repeat(2001) } }, 400],
            ["POST", "/messages", { id: uuid(), to: "bob", content: { kind: "fax" } }, 400],
            ["POST", "/messages", { id: uuid(), to: "bob", content: { kind: "image", pictureId: uuid() } }, 400],
            ["POST", "/messages", { id: uuid(), to: "ann", content: { kind: "text", body: "me" } }, 400],
            ["POST", "/presence", { action: "dance" }, 400],
            ["PATCH", "/profile", { status: "sleeping" }, 400],
            ["PATCH", "/profile", { busy: "yes" }, 400],
            ["POST", "/contacts", { handle: "bob", group: "Friends" }, 409],
            ["POST", "/contacts/respond", { handle: "bob", accept: true }, 404],
            ["GET", "/history?with=nobody", undefined, 404],
        ];
        for (const [method, path, json, status] of cases) {
            const answer = await api(ann, method, path, json);
            assert.equal(answer.status, status, `${method} ${path} ${JSON.stringify(json)?.slice(0, 80)}`);
            assert.equal(typeof answer.json.error.message, "string");
        }
        const notJson = await service.request("POST", "/api/messenger/messages", { token: ann, body: "{", headers: { "content-type": "application/json" } });
        assert.deepEqual([notJson.status, notJson.json.error.message], [400, "The request body isn't valid JSON."]);
    });

    it("accepts a text of 2000 emoji", async () => {
        const answer = await api(ann, "POST", "/messages", { id: uuid(), to: "bob", content: { kind: "text", body: "😀".repeat(2000) } });
        assert.equal(answer.status, 200);
    });

    it("allows one BUZZ per peer within the interval and answers 429 to the next", async () => {
        const bobStream = await open(bob);
        const buzz = () => service.control("POST", "/as/ann/messages", { to: "bob", content: { kind: "buzz" } });
        const first = await buzz();
        assert.equal(first.json.message.kind, "buzz");
        assert.equal((await nextEvent(bobStream, (e) => e.t === "message")).message.kind, "buzz");
        const second = await buzz();
        assert.equal(second.status, 429);
        assert.equal(second.json.error.message, "You can only BUZZ once every 10 seconds.");
    });

    it("uploads a picture, sends it, and shows it only to the two sides", async () => {
        const cat = await service.token("cat");
        const png = encodePng(30, 20, () => [200, 10, 10]);
        const pictureId = uuid();
        const upload = (body: Buffer, type: string) =>
            service.request("PUT", `/api/messenger/pictures/${pictureId}`, { token: ann, body, headers: { "content-type": type } });
        assert.equal((await upload(png, "image/jpeg")).status, 415);
        assert.equal((await upload(Buffer.from("hello"), "image/png")).status, 415);
        const uploaded = await upload(png, "image/png");
        assert.deepEqual(uploaded.json, { picture: { id: pictureId, width: 30, height: 20, animated: false } });
        const path = `/api/messenger/pictures/${pictureId}`;
        assert.equal((await service.request("GET", path, { token: bob })).status, 404);

        const sent = await api(ann, "POST", "/messages", { id: uuid(), to: "bob", content: { kind: "image", pictureId, caption: "red" } });
        assert.equal(sent.json.message.body, "red");
        assert.deepEqual(sent.json.message.data.picture, { id: pictureId, width: 30, height: 20, animated: false });
        const atBob = await service.request("GET", path, { token: bob });
        assert.equal(atBob.status, 200);
        assert.equal(atBob.headers["content-type"], "image/png");
        assert.deepEqual(atBob.bytes, png);
        assert.equal((await service.request("GET", path, { token: cat })).status, 404);
    });

    it("keeps the five latest custom status messages, newest first, each once", async () => {
        const say = async (body: Record<string, unknown>) => (await api(ann, "PATCH", "/profile", body)).json.profile.prefs.recentStatus;
        assert.equal(await say({ status: "busy", statusText: "" }), undefined);
        assert.deepEqual(await say({ status: "custom", statusText: "  at lunch " }), ["at lunch"]);
        for (const text of ["b", "c", "d", "e"]) await say({ status: "custom", statusText: text });
        assert.deepEqual(await say({ status: "custom", statusText: "at lunch" }), ["at lunch", "e", "d", "c", "b"]);
        assert.deepEqual(await say({ status: "custom", statusText: "f" }), ["f", "at lunch", "e", "d", "c"]);
        // Another status, an empty message and a preference save leave the list as it is.
        assert.deepEqual(await say({ status: "phone", statusText: "g" }), ["f", "at lunch", "e", "d", "c"]);
        assert.deepEqual(await say({ status: "custom", statusText: "   " }), ["f", "at lunch", "e", "d", "c"]);
        assert.deepEqual(await say({ prefs: { showOffline: false } }), ["f", "at lunch", "e", "d", "c"]);
    });

    it("sets and removes the display image", async () => {
        const png = encodePng(8, 8, () => [0, 0, 255]);
        const set = await service.request("PUT", "/api/messenger/avatar", { token: ann, body: png, headers: { "content-type": "image/png" } });
        const avatar = set.json.profile.avatar as string;
        assert.match(avatar, /^\/api\/messenger\/avatars\//);
        assert.deepEqual((await service.request("GET", avatar, { token: bob })).bytes, png);
        const preset = await api(ann, "PATCH", "/profile", { avatarPreset: "wizard" });
        assert.equal(preset.json.profile.avatar, "preset:wizard");
        assert.equal((await api(ann, "DELETE", "/avatar")).json.profile.avatar, null);
    });

    it("searches GIFs in pages and serves previews and full GIFs", async () => {
        const trending = await api(ann, "GET", "/gifs?q=");
        assert.equal(trending.json.gifs.length, 12);
        assert.equal(trending.json.next, 12);
        const cats = await api(ann, "GET", "/gifs?q=cat");
        assert.ok(cats.json.gifs.length >= 2);
        assert.ok(cats.json.gifs.every((g: { title: string }) => g.title.includes("cat")));
        assert.equal(cats.json.next, null);
        const last = await api(ann, "GET", "/gifs?q=&offset=12");
        assert.equal(last.json.next, null);
        const gif = cats.json.gifs[0];
        const full = await service.request("GET", `/api/messenger/gifs/${gif.id}?size=full`, { token: ann });
        const preview = await service.request("GET", `/api/messenger/gifs/${gif.id}`, { token: ann });
        assert.equal(full.headers["content-type"], "image/gif");
        assert.deepEqual(pictureInfo(full.bytes), { type: "image/gif", width: gif.width, height: gif.height, animated: true });
        assert.ok(pictureInfo(preview.bytes)!.width < gif.width);
    });

    it("adds a crowd to a list and changes its presences in one request, through the control endpoint", async () => {
        const added = await service.control("POST", "/crowd", { user: "ann", count: 10 });
        assert.equal(added.status, 200);
        assert.equal(added.json.handles.length, 10);
        const contacts = (await api(ann, "GET", "/state")).json.contacts as { handle: string; group: string; state: string; presence: { online: boolean } }[];
        const crowd = contacts.filter((c) => c.handle.startsWith("crowd"));
        assert.deepEqual(crowd.map((c) => c.handle), added.json.handles);
        assert.equal(crowd.filter((c) => c.presence.online).length, 5);
        assert.deepEqual([...new Set(crowd.map((c) => c.group))].sort(), ["Club", "Family", "Friends", "School", "Work"]);
        assert.ok(crowd.every((c) => c.state === "accepted"));
        assert.equal((await service.control("POST", "/crowd", { user: "ann", count: 1 })).status, 409, "the same handles twice");

        const annStream = await open(ann);
        const [first, second] = added.json.handles as string[];
        const changed = await service.control("POST", "/presence", {
            changes: [{ handle: first, online: false }, { handle: second, online: true, status: "phone" }, { handle: second, online: true, status: "phone" }],
        });
        assert.deepEqual(changed.json, { changed: 2 });
        const off = await nextEvent(annStream, (e) => e.t === "presence");
        assert.deepEqual([off.handle, off.presence.online], [first, false]);
        const on = await nextEvent(annStream, (e) => e.t === "presence");
        assert.deepEqual([on.handle, on.presence.online, on.presence.status, on.presence.busy], [second, true, "phone", true]);
        for (const bad of [{ changes: [{ handle: "nobody", online: true }] }, { changes: [{ handle: first, status: "asleep" }] }, { changes: "all" }])
            assert.notEqual((await service.control("POST", "/presence", bad)).status, 200, JSON.stringify(bad));
    });

    it("acts as another user through the control endpoint", async () => {
        const annStream = await open(ann);
        await service.control("POST", "/as/bob/presence", { action: "signin", idle: false });
        assert.equal((await nextEvent(annStream, (e) => e.t === "presence")).presence.online, true);
        await service.control("POST", "/as/dan/contacts", { handle: "cat", group: "Friends", message: "hi" });
        const cat = await service.token("cat");
        const list = (await api(cat, "GET", "/state")).json.contacts;
        assert.equal(list.find((c: { handle: string }) => c.handle === "dan").state, "pending_in");
    });
});
