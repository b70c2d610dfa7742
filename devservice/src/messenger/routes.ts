// The messenger API below /api/messenger: profile, presence, state, contacts, ignore list,
// pictures, messages, history, read marks, clearing, typing and GIF search.
import {
    contentType, field, HttpError, limits, readBody, readObject, sendBytes, sendEmpty, sendJson,
    type Context, type Router,
} from "../http.ts";
import { isUuid, uuidv7 } from "../ids.ts";
import { gifBytes, searchGifs } from "../media/catalogue.ts";
import { pictureInfo, pictureTypes, type PictureType } from "../media/info.ts";
import { avatarPresets, handleKey, handleProblem, isPresenceStatus, presenceStatuses } from "./handles.ts";
import type { Edge, Messenger, User } from "./model.ts";

export interface MessengerOptions {
    buzzIntervalMs: number;
}

export const messengerLimits = {
    messageChars: 2000,
    displayName: 40,
    statusText: 80,
    group: 32,
    requestMessage: 200,
    picture: 5 * 1024 * 1024,
    historyPage: 200,
} as const;

/** Recent status messages the service keeps in the user's preferences, newest first. */
export const recentStatusLimit = 5;

function rememberStatus(user: User, text: string): void {
    const before = Array.isArray(user.prefs.recentStatus) ? (user.prefs.recentStatus as unknown[]) : [];
    const others = before.filter((kept): kept is string => typeof kept === "string" && kept !== text);
    user.prefs = { ...user.prefs, recentStatus: [text, ...others].slice(0, recentStatusLimit) };
}

export function registerMessenger(router: Router, world: Messenger, options: MessengerOptions): void {
    const base = "/api/messenger";
    const account = (ctx: Context) => world.accounts.get(ctx.auth!.account)!;
    // The caller's messenger profile; an account without one gets 409.
    const me = (ctx: Context): User => {
        const user = world.userOfAccount(ctx.auth!.account);
        if (!user) throw new HttpError(409, "Get your Vorn ID first.");
        return user;
    };

    router.add("GET", `${base}/me`, (ctx) => {
        const user = world.userOfAccount(ctx.auth!.account);
        sendJson(ctx, 200, { profile: user ? world.profileView(user) : null, signedIn: user?.signedIn ?? false });
    });

    router.add("GET", `${base}/handle-available`, (ctx) => {
        const handle = ctx.query.get("h") ?? "";
        const problem = handleProblem(handle);
        if (problem) return sendJson(ctx, 200, { ok: false, message: problem });
        if (world.users.has(handleKey(handle))) return sendJson(ctx, 200, { ok: false, message: "That ID is taken" });
        sendJson(ctx, 200, { ok: true });
    });

    router.add("POST", `${base}/profile`, async (ctx) => {
        const body = await readObject(ctx);
        const handle = field.requiredString(body, "handle").trim();
        const name = (field.string(body, "displayName", { optional: true, max: messengerLimits.displayName }) ?? "").trim();
        if (world.userOfAccount(ctx.auth!.account)) throw new HttpError(409, "You already have a Vorn ID.");
        const problem = handleProblem(handle);
        if (problem) throw new HttpError(400, problem);
        if (world.users.has(handleKey(handle))) throw new HttpError(409, "That ID is taken");
        const user = world.createUser(account(ctx), handle, name || handle);
        sendJson(ctx, 200, { profile: world.profileView(user) });
    });

    router.add("PATCH", `${base}/profile`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const displayName = field.string(body, "displayName", { optional: true, max: messengerLimits.displayName });
        const status = body.status;
        if (status !== undefined && !isPresenceStatus(status)) throw new HttpError(400, "status isn't a known status.");
        const statusText = field.string(body, "statusText", { optional: true, max: messengerLimits.statusText });
        const flags = (["busy", "invisible", "autoSignIn", "allowRequests"] as const).map(
            (name) => [name, field.boolean(body, name, { optional: true })] as const,
        );
        const preset = field.string(body, "avatarPreset", { optional: true });
        if (preset !== undefined && !(avatarPresets as readonly string[]).includes(preset))
            throw new HttpError(400, "avatarPreset isn't a known avatar.");
        const prefs = body.prefs;
        if (prefs !== undefined && (typeof prefs !== "object" || prefs === null || Array.isArray(prefs)))
            throw new HttpError(400, "prefs must be an object.");
        world.changeUser(user, () => {
            if (displayName !== undefined) user.displayName = displayName.trim() || user.handle;
            if (status !== undefined) user.status = status;
            if (statusText !== undefined) user.statusText = statusText;
            for (const [name, value] of flags) if (value !== undefined) user[name] = value;
            // The service derives a busy presence from the chosen status: the clients send busy false
            // with "Out to Lunch" and expect the busy coin back, as their status menu draws it.
            if (status !== undefined && presenceStatuses[status].busy) user.busy = true;
            if (preset !== undefined) user.avatar = `preset:${preset}`;
            if (prefs) user.prefs = { ...user.prefs, ...(prefs as Record<string, unknown>) };
            if (status === "custom" && statusText?.trim()) rememberStatus(user, statusText.trim());
        });
        sendJson(ctx, 200, { profile: world.profileView(user) });
    });

    router.add("PUT", `${base}/avatar`, async (ctx) => {
        const user = me(ctx);
        const picture = await readPicture(ctx);
        const id = uuidv7();
        world.pictures.set(id, { id, owner: world.key(user), kind: "avatar", sharedWith: new Set(), ...picture });
        world.changeUser(user, () => (user.avatar = `${base}/avatars/${id}`));
        sendJson(ctx, 200, { profile: world.profileView(user) });
    });

    router.add("DELETE", `${base}/avatar`, (ctx) => {
        const user = me(ctx);
        world.changeUser(user, () => (user.avatar = null));
        sendJson(ctx, 200, { profile: world.profileView(user) });
    });

    router.add("POST", `${base}/presence`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const action = body.action;
        if (action === "signin") {
            const invisible = field.boolean(body, "invisible", { optional: true });
            const autoSignIn = field.boolean(body, "autoSignIn", { optional: true });
            const idle = field.boolean(body, "idle", { optional: true }) ?? false;
            world.changeUser(user, () => {
                user.signedIn = true;
                if (invisible !== undefined) user.invisible = invisible; // absent keeps the current value
                if (autoSignIn !== undefined) user.autoSignIn = autoSignIn;
                user.idleSince = idle ? (user.idleSince ?? world.now()) : null;
            });
            return sendJson(ctx, 200, world.snapshot(user));
        }
        if (action === "signout") {
            const wasIn = user.signedIn;
            world.changeUser(user, () => {
                user.signedIn = false;
                user.idleSince = null;
                user.signedOutAt = world.now();
            });
            if (wasIn) world.emit(world.key(user), { t: "signed-out" });
            return sendEmpty(ctx);
        }
        if (action === "idle") {
            const idle = field.boolean(body, "idle")!;
            if (!user.signedIn) throw new HttpError(409, "Sign in to Messenger first.");
            world.changeUser(user, () => (user.idleSince = idle ? (user.idleSince ?? world.now()) : null));
            return sendEmpty(ctx);
        }
        throw new HttpError(400, "action must be signin, signout or idle.");
    });

    // The user's conversations as one JSON file, each with the lines the user still sees.
    router.add("GET", `${base}/export`, (ctx) => {
        const user = me(ctx);
        const key = world.key(user);
        const conversations = [...world.conversations.values()]
            .filter((c) => c.members.includes(key))
            .map((c) => ({
                with: world.users.get(c.members.find((m) => m !== key) ?? key)?.handle ?? "",
                messages: world.visible(c, key).map((m) => world.messageView(m)),
            }));
        const document = { handle: user.handle, exportedAt: world.now(), conversations };
        sendJson(ctx, 200, document, { "content-disposition": `attachment; filename="vorn-messenger-${user.handle}.json"` });
    });

    router.add("GET", `${base}/state`, (ctx) => sendJson(ctx, 200, world.snapshot(me(ctx))));

    // ---- contacts

    router.add("POST", `${base}/contacts`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const other = world.userByHandle(field.requiredString(body, "handle"));
        const group = groupOf(body);
        const message = field.string(body, "message", { optional: true, max: messengerLimits.requestMessage })?.trim() || null;
        if (other === user) throw new HttpError(400, "That's you.");
        const [mine, theirs] = world.edgePair(user, other);
        if (mine?.state === "accepted") throw new HttpError(409, `${other.handle} is already on your list.`);
        if (mine?.state === "pending_out")
            return sendJson(ctx, 200, { contact: world.contactView(user, world.setEdge(user, other, { ...mine, group }, false)) });
        if (mine?.state === "pending_in") {
            // They asked first: adding them accepts their request.
            const edge = world.setEdge(user, other, { group, state: "accepted", requestMessage: null });
            world.setEdge(other, user, { group: theirs?.group || "Friends", state: "accepted", requestMessage: null });
            return sendJson(ctx, 200, { contact: world.contactView(user, edge) });
        }
        if (!world.ignores(other, user) && !other.allowRequests && !theirs)
            throw new HttpError(403, `${other.handle} isn't taking contact requests.`);
        const edge = world.setEdge(user, other, { group, state: "pending_out", requestMessage: null });
        // Someone who ignores the user never hears of the request.
        if (!world.ignores(other, user) && !theirs)
            world.setEdge(other, user, { group: "", state: "pending_in", requestMessage: message });
        sendJson(ctx, 200, { contact: world.contactView(user, edge) });
    });

    router.add("POST", `${base}/contacts/respond`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const other = world.userByHandle(field.requiredString(body, "handle"));
        const accept = field.boolean(body, "accept")!;
        const ignore = field.boolean(body, "ignore", { optional: true }) ?? false;
        const [mine] = world.edgePair(user, other);
        if (mine?.state !== "pending_in") throw new HttpError(404, `There's no request from ${other.handle}.`);
        if (accept) {
            const edge = world.setEdge(user, other, { group: groupOf(body), state: "accepted", requestMessage: null });
            const theirs = other.contacts.get(world.key(user));
            if (theirs) world.setEdge(other, user, { ...theirs, state: "accepted", requestMessage: null });
            return sendJson(ctx, 200, { contact: world.contactView(user, edge) });
        }
        const message = field.string(body, "message", { optional: true, max: messengerLimits.requestMessage })?.trim();
        world.removeEdge(user, other);
        world.removeEdge(other, user, message ? { denied: { message } } : undefined);
        if (ignore) user.ignored.set(world.key(other), other.handle);
        sendJson(ctx, 200, { contact: null });
    });

    router.add("PATCH", `${base}/contacts/:handle`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const other = world.userByHandle(ctx.params.handle!);
        const mine = user.contacts.get(world.key(other));
        if (!mine) throw new HttpError(404, `${other.handle} isn't on your list.`);
        refuseLocked(other, mine, "move");
        const edge = world.setEdge(user, other, { ...mine, group: groupOf(body, true) });
        sendJson(ctx, 200, { contact: world.contactView(user, edge) });
    });

    router.add("DELETE", `${base}/contacts/:handle`, (ctx) => {
        const user = me(ctx);
        const other = world.userByHandle(ctx.params.handle!);
        const mine = user.contacts.get(world.key(other));
        if (!mine) throw new HttpError(404, `${other.handle} isn't on your list.`);
        refuseLocked(other, mine, "remove");
        world.removeEdge(user, other);
        world.removeEdge(other, user);
        sendEmpty(ctx);
    });

    router.add("GET", `${base}/ignore`, (ctx) => sendJson(ctx, 200, { ignored: [...me(ctx).ignored.values()] }));

    router.add("POST", `${base}/ignore`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const handle = field.requiredString(body, "handle", 120).trim();
        const ignore = field.boolean(body, "ignore")!;
        if (!handle) throw new HttpError(400, "handle is required.");
        const key = handleKey(handle);
        if (ignore) {
            user.ignored.set(key, handle);
            const other = world.users.get(key);
            if (other && other !== user) {
                world.removeEdge(user, other);
                world.removeEdge(other, user);
            }
        } else user.ignored.delete(key);
        sendEmpty(ctx);
    });

    // ---- pictures and media

    router.add("PUT", `${base}/pictures/:id`, async (ctx) => {
        const user = me(ctx);
        const id = ctx.params.id!;
        if (!isUuid(id)) throw new HttpError(400, "The picture id must be a UUID.");
        const existing = world.pictures.get(id);
        if (existing && existing.owner !== world.key(user)) throw new HttpError(409, "That picture id is taken.");
        const picture = await readPicture(ctx);
        world.pictures.set(id, { id, owner: world.key(user), kind: "picture", sharedWith: existing?.sharedWith ?? new Set(), ...picture });
        sendJson(ctx, 200, { picture: { id, width: picture.width, height: picture.height, animated: picture.animated } });
    });

    router.add("GET", `${base}/pictures/:id`, (ctx) => {
        const key = world.key(me(ctx));
        const picture = world.pictures.get(ctx.params.id!);
        // A picture is seen only by its owner and by those it was sent to.
        if (!picture || picture.kind !== "picture" || (picture.owner !== key && !picture.sharedWith.has(key)))
            throw new HttpError(404, "That picture isn't here.");
        sendBytes(ctx, picture.type, picture.bytes);
    });

    router.add("GET", `${base}/avatars/:id`, (ctx) => {
        const picture = world.pictures.get(ctx.params.id!);
        if (!picture || picture.kind !== "avatar") throw new HttpError(404, "That display image isn't here.");
        sendBytes(ctx, picture.type, picture.bytes);
    });

    router.add("GET", `${base}/gifs`, (ctx) => {
        me(ctx);
        if (!world.gifsEnabled) throw new HttpError(503, "GIF search isn't available.");
        const query = (ctx.query.get("q") ?? "").trim();
        const offsetText = ctx.query.get("offset") ?? "0";
        const offset = Number(offsetText);
        if (!/^\d+$/.test(offsetText) || offset > 10_000) throw new HttpError(400, "offset must be a whole number.");
        sendJson(ctx, 200, searchGifs(query, offset));
    });

    router.add("GET", `${base}/gifs/:id`, (ctx) => {
        const size = ctx.query.get("size") === "full" ? "full" : "preview";
        const bytes = gifBytes(ctx.params.id!, size);
        if (!bytes) throw new HttpError(404, "That GIF isn't here.");
        sendBytes(ctx, "image/gif", bytes);
    });

    // ---- messages

    router.add("POST", `${base}/messages`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const message = sendMessage(world, user, body, options);
        sendJson(ctx, 200, { message: world.messageView(message) });
    });

    router.add("GET", `${base}/history`, (ctx) => {
        const key = world.key(me(ctx));
        const peer = world.userByHandle(ctx.query.get("with") ?? "");
        const before = numberParam(ctx, "before");
        const limit = Math.min(numberParam(ctx, "limit") || 50, messengerLimits.historyPage);
        const conversation = world.conversationOf(key, world.key(peer));
        if (!conversation) return sendJson(ctx, 200, { messages: [], hasMore: false });
        const older = world.visible(conversation, key).filter((m) => !before || m.seq < before);
        const page = older.slice(-limit);
        sendJson(ctx, 200, { messages: page.map((m) => world.messageView(m)), hasMore: older.length > page.length });
    });

    router.add("POST", `${base}/read`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const peer = world.userByHandle(field.requiredString(body, "with"));
        const seq = field.integer(body, "seq", 0, Number.MAX_SAFE_INTEGER);
        const conversation = world.conversationOf(world.key(user), world.key(peer));
        if (conversation) {
            const marks = world.marks(conversation, world.key(user));
            const lastSeq = conversation.messages.at(-1)?.seq ?? 0;
            const next = Math.min(seq, lastSeq);
            if (next > marks.lastReadSeq) {
                marks.lastReadSeq = next;
                world.emit(world.key(user), { t: "read", conversationId: conversation.id, seq: next });
            }
        }
        sendEmpty(ctx);
    });

    router.add("POST", `${base}/clear`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const peer = world.userByHandle(field.requiredString(body, "with"));
        const conversation = world.conversationOf(world.key(user), world.key(peer));
        if (conversation) {
            const marks = world.marks(conversation, world.key(user));
            const seq = conversation.messages.at(-1)?.seq ?? 0;
            marks.clearedSeq = seq;
            marks.lastReadSeq = Math.max(marks.lastReadSeq, seq);
            world.emit(world.key(user), { t: "cleared", conversationId: conversation.id, seq });
        }
        sendEmpty(ctx);
    });

    router.add("POST", `${base}/typing`, async (ctx) => {
        const user = me(ctx);
        const body = await readObject(ctx);
        const peer = world.userByHandle(field.requiredString(body, "to"));
        const typing = field.boolean(body, "typing")!;
        if (!user.signedIn) throw new HttpError(409, "Sign in to Messenger first.");
        if (!user.invisible && !world.ignores(peer, user) && peer !== user)
            world.emit(world.key(peer), { t: "typing", handle: user.handle, typing });
        sendEmpty(ctx);
    });
}

// A locked contact stays where the service put it.
function refuseLocked(other: User, edge: Edge, doing: "move" | "remove"): void {
    if (!edge.locked) return;
    const where = edge.via ? ` through ${edge.via}` : "";
    throw new HttpError(403, `${other.handle} is on your list${where}; you can't ${doing} them.`);
}

function groupOf(body: Record<string, unknown>, required = false): string {
    const group = field.string(body, "group", { optional: !required, max: messengerLimits.group })?.trim();
    if (group === undefined) return "Friends";
    if (!group) throw new HttpError(400, "group can't be empty.");
    return group;
}

function numberParam(ctx: Context, name: string): number {
    const text = ctx.query.get(name);
    if (text === null || text === "") return 0;
    if (!/^\d+$/.test(text)) throw new HttpError(400, `${name} must be a whole number.`);
    return Number(text);
}

async function readPicture(ctx: Context) {
    const type = contentType(ctx);
    if (!(pictureTypes as readonly string[]).includes(type)) throw new HttpError(415, "That isn't a picture.");
    const bytes = await readBody(ctx.req, Math.min(limits.uploadBody, messengerLimits.picture));
    const info = pictureInfo(bytes);
    if (!info || info.type !== (type as PictureType)) throw new HttpError(415, "That isn't a picture.");
    return { type: info.type, bytes, width: info.width, height: info.height, animated: info.animated };
}

// Checks and stores one send; a repeated id answers the line already stored.
export function sendMessage(world: Messenger, user: User, body: Record<string, unknown>, options: MessengerOptions) {
    const id = body.id;
    if (!isUuid(id)) throw new HttpError(400, "id must be a UUID.");
    const known = world.messageIds.get(id);
    if (known) {
        if (known.sender !== world.key(user)) throw new HttpError(409, "That message id is taken.");
        return known;
    }
    const peer = world.userByHandle(field.requiredString(body, "to"));
    if (peer === user) throw new HttpError(400, "You can't send messages to yourself.");
    const mine = user.contacts.get(world.key(peer));
    if (!peer.allowRequests && peer.contacts.get(world.key(user))?.state !== "accepted" && mine?.state !== "accepted")
        throw new HttpError(403, `${peer.handle} only takes messages from their contacts.`);
    const content = body.content;
    if (typeof content !== "object" || content === null || Array.isArray(content))
        throw new HttpError(400, "content must be an object.");
    const c = content as Record<string, unknown>;
    const chars = (text: string) => [...text].length;
    switch (c.kind) {
        case "text": {
            const text = field.requiredString(c, "body");
            if (!text.trim()) throw new HttpError(400, "Write something first.");
            if (chars(text) > messengerLimits.messageChars)
                throw new HttpError(400, `Messages can be up to ${messengerLimits.messageChars} characters.`);
            const style = c.style;
            if (style !== undefined && (typeof style !== "object" || style === null || Array.isArray(style)))
                throw new HttpError(400, "style must be an object.");
            return world.post(user, peer, { id, kind: "text", body: text, data: style ? { style } : {} });
        }
        case "buzz": {
            const key = world.key(peer);
            const last = user.lastBuzz.get(key);
            if (last !== undefined && world.now() - last < options.buzzIntervalMs)
                throw new HttpError(429, "You can only BUZZ once every 10 seconds.");
            user.lastBuzz.set(key, world.now());
            return world.post(user, peer, { id, kind: "buzz", body: "", data: {} });
        }
        case "image": {
            const pictureId = c.pictureId;
            const picture = typeof pictureId === "string" ? world.pictures.get(pictureId) : undefined;
            if (!picture || picture.kind !== "picture" || picture.owner !== world.key(user))
                throw new HttpError(400, "Upload the picture first.");
            const caption = field.string(c, "caption", { optional: true }) ?? "";
            if (chars(caption) > messengerLimits.messageChars)
                throw new HttpError(400, `Captions can be up to ${messengerLimits.messageChars} characters.`);
            picture.sharedWith.add(world.key(peer));
            const data = { picture: { id: picture.id, width: picture.width, height: picture.height, animated: picture.animated } };
            return world.post(user, peer, { id, kind: "image", body: caption, data });
        }
        default:
            throw new HttpError(400, "content.kind must be text, buzz or image.");
    }
}
