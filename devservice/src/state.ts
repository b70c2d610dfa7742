// The saved state of `make run`: the accounts, profiles, contact lists, conversations, pictures and
// live sessions, kept in one JSON file so that a restart finds what the last run left. Nothing that
// lasts only for one run is kept: streams, calls, codes, faults, plans, the request log, the BUZZ
// clock and the control key. Sessions are kept as the hash of their token (sessions.ts).
import { closeSync, fsyncSync, openSync, readFileSync, renameSync, rmSync, writeSync } from "node:fs";
import { isPresenceStatus, type PresenceStatus } from "./messenger/handles.ts";
import type { Account, Conversation, Edge, Messenger, Picture, StoredMessage, User } from "./messenger/model.ts";
import type { SavedSession, Sessions } from "./sessions.ts";

const version = 1;

// What a state file could not give back, in words for the service's stderr line.
export class StateError extends Error {
    override name = "StateError";
}

export function saveState(world: Messenger, sessions: Sessions): string {
    const users = [...world.users.entries()].map(([key, u]) => ({
        key,
        account: u.account,
        handle: u.handle,
        displayName: u.displayName,
        avatar: u.avatar,
        status: u.status,
        statusText: u.statusText,
        busy: u.busy,
        invisible: u.invisible,
        autoSignIn: u.autoSignIn,
        signedOutAt: u.signedOutAt,
        allowRequests: u.allowRequests,
        prefs: u.prefs,
        signedIn: u.signedIn,
        idleSince: u.idleSince,
        presenceAt: u.presenceAt,
        contacts: [...u.contacts.values()],
        ignored: [...u.ignored.entries()],
    }));
    const conversations = [...world.conversations.values()].map((c) => ({
        id: c.id,
        members: c.members,
        messages: c.messages,
        marks: [...c.marks.entries()],
    }));
    const pictures = [...world.pictures.values()].map((p) => ({ ...p, bytes: p.bytes.toString("base64"), sharedWith: [...p.sharedWith] }));
    return `${JSON.stringify({
        version,
        accounts: [...world.accounts.values()],
        users,
        conversations,
        pictures,
        sessions: sessions.save(),
    })}\n`;
}

// Puts the state of `text` into the world and the sessions, or throws a StateError and changes
// nothing. Every record is checked, so that a file edited by hand or cut short never reaches a route.
export function restoreState(text: string, world: Messenger, sessions: Sessions): void {
    let doc: unknown;
    try {
        doc = JSON.parse(text);
    } catch (e) {
        throw new StateError(`it isn't JSON (${(e as Error).message})`);
    }
    const top = object(doc, "the file");
    if (top.version !== version) throw new StateError(`its version is ${JSON.stringify(top.version)}, not ${version}`);

    const accounts = new Map<string, Account>();
    for (const [i, item] of list(top.accounts, "accounts").entries()) {
        const a = object(item, `accounts[${i}]`);
        const name = string(a.name, `accounts[${i}].name`);
        accounts.set(name, { name, user: nullable(a.user, string, `accounts[${i}].user`) });
    }

    const users = new Map<string, User>();
    const userRecords = list(top.users, "users").map((item, i) => object(item, `users[${i}]`));
    for (const [i, u] of userRecords.entries()) {
        const at = `users[${i}]`;
        const key = string(u.key, `${at}.key`);
        const status = u.status;
        if (!isPresenceStatus(status)) throw new StateError(`${at}.status is not a presence status`);
        users.set(key, {
            account: string(u.account, `${at}.account`),
            handle: string(u.handle, `${at}.handle`),
            displayName: string(u.displayName, `${at}.displayName`),
            avatar: nullable(u.avatar, string, `${at}.avatar`),
            status: status as PresenceStatus,
            statusText: string(u.statusText, `${at}.statusText`),
            busy: boolean(u.busy, `${at}.busy`),
            invisible: boolean(u.invisible, `${at}.invisible`),
            autoSignIn: boolean(u.autoSignIn, `${at}.autoSignIn`),
            signedOutAt: nullable(u.signedOutAt, number, `${at}.signedOutAt`),
            allowRequests: boolean(u.allowRequests, `${at}.allowRequests`),
            prefs: object(u.prefs, `${at}.prefs`),
            signedIn: boolean(u.signedIn, `${at}.signedIn`),
            idleSince: nullable(u.idleSince, number, `${at}.idleSince`),
            presenceAt: number(u.presenceAt, `${at}.presenceAt`),
            contacts: new Map(),
            ignored: new Map(),
            lastBuzz: new Map(),
        });
    }
    const userKey = (value: unknown, at: string): string => {
        const key = string(value, at);
        if (!users.has(key)) throw new StateError(`${at} names no user (${key})`);
        return key;
    };
    // Contact lists and ignore lists name other users, so they are read once every user is known.
    for (const [i, u] of userRecords.entries()) {
        const user = users.get(u.key as string)!;
        for (const [j, item] of list(u.contacts, `users[${i}].contacts`).entries()) {
            const at = `users[${i}].contacts[${j}]`;
            const e = object(item, at);
            const state = e.state;
            if (state !== "accepted" && state !== "pending_in" && state !== "pending_out") throw new StateError(`${at}.state is not a contact state`);
            const edge: Edge = {
                peer: userKey(e.peer, `${at}.peer`),
                group: string(e.group, `${at}.group`),
                state,
                requestMessage: nullable(e.requestMessage, string, `${at}.requestMessage`),
            };
            if (e.locked !== undefined) edge.locked = boolean(e.locked, `${at}.locked`);
            if (e.via !== undefined) edge.via = nullable(e.via, string, `${at}.via`);
            user.contacts.set(edge.peer, edge);
        }
        for (const [j, item] of list(u.ignored, `users[${i}].ignored`).entries()) {
            const pair = list(item, `users[${i}].ignored[${j}]`);
            user.ignored.set(string(pair[0], `users[${i}].ignored[${j}][0]`), string(pair[1], `users[${i}].ignored[${j}][1]`));
        }
    }
    for (const [name, account] of accounts) {
        if (account.user === null) continue;
        if (users.get(account.user)?.account !== name) throw new StateError(`account ${name} names a user that isn't its own`);
    }
    for (const [key, user] of users)
        if (accounts.get(user.account)?.user !== key) throw new StateError(`user ${key} belongs to no account`);

    const conversations = new Map<string, Conversation>();
    const messageIds = new Map<string, StoredMessage>();
    for (const [i, item] of list(top.conversations, "conversations").entries()) {
        const at = `conversations[${i}]`;
        const c = object(item, at);
        const members = list(c.members, `${at}.members`);
        if (members.length !== 2) throw new StateError(`${at}.members is not a pair`);
        const pair: [string, string] = [userKey(members[0], `${at}.members[0]`), userKey(members[1], `${at}.members[1]`)];
        const conversation: Conversation = { id: string(c.id, `${at}.id`), members: pair, messages: [], marks: new Map() };
        let lastSeq = 0;
        for (const [j, entry] of list(c.messages, `${at}.messages`).entries()) {
            const where = `${at}.messages[${j}]`;
            const m = object(entry, where);
            const message: StoredMessage = {
                id: string(m.id, `${where}.id`),
                conversationId: conversation.id,
                seq: number(m.seq, `${where}.seq`),
                from: string(m.from, `${where}.from`),
                kind: string(m.kind, `${where}.kind`),
                body: string(m.body, `${where}.body`),
                data: object(m.data, `${where}.data`),
                createdAt: number(m.createdAt, `${where}.createdAt`),
                sender: userKey(m.sender, `${where}.sender`),
                hiddenFor: nullable(m.hiddenFor, string, `${where}.hiddenFor`),
            };
            if (message.seq <= lastSeq) throw new StateError(`${where}.seq does not follow the line before it`);
            if (messageIds.has(message.id)) throw new StateError(`${where}.id is used twice`);
            lastSeq = message.seq;
            conversation.messages.push(message);
            messageIds.set(message.id, message);
        }
        for (const [j, entry] of list(c.marks, `${at}.marks`).entries()) {
            const where = `${at}.marks[${j}]`;
            const markPair = list(entry, where);
            const marks = object(markPair[1], `${where}[1]`);
            conversation.marks.set(userKey(markPair[0], `${where}[0]`), {
                lastReadSeq: number(marks.lastReadSeq, `${where}[1].lastReadSeq`),
                clearedSeq: number(marks.clearedSeq, `${where}[1].clearedSeq`),
            });
        }
        conversations.set([...pair].sort().join("\n"), conversation);
    }

    const pictures = new Map<string, Picture>();
    for (const [i, item] of list(top.pictures, "pictures").entries()) {
        const at = `pictures[${i}]`;
        const p = object(item, at);
        const kind = p.kind;
        if (kind !== "picture" && kind !== "avatar") throw new StateError(`${at}.kind is not picture or avatar`);
        const bytes = string(p.bytes, `${at}.bytes`);
        if (!/^[A-Za-z0-9+/]*={0,2}$/.test(bytes)) throw new StateError(`${at}.bytes is not base64`);
        const picture: Picture = {
            id: string(p.id, `${at}.id`),
            owner: userKey(p.owner, `${at}.owner`),
            kind,
            type: string(p.type, `${at}.type`),
            bytes: Buffer.from(bytes, "base64"),
            width: number(p.width, `${at}.width`),
            height: number(p.height, `${at}.height`),
            animated: boolean(p.animated, `${at}.animated`),
            sharedWith: new Set(list(p.sharedWith, `${at}.sharedWith`).map((key, j) => userKey(key, `${at}.sharedWith[${j}]`))),
        };
        pictures.set(picture.id, picture);
    }

    const saved: SavedSession[] = list(top.sessions, "sessions").map((item, i) => {
        const at = `sessions[${i}]`;
        const s = object(item, at);
        const account = string(s.account, `${at}.account`);
        if (!accounts.has(account)) throw new StateError(`${at}.account names no account (${account})`);
        const hash = string(s.tokenHash, `${at}.tokenHash`);
        if (!/^[0-9a-f]{64}$/.test(hash)) throw new StateError(`${at}.tokenHash is not a SHA-256 in hex`);
        return { id: string(s.id, `${at}.id`), account, device: string(s.device, `${at}.device`), createdAt: number(s.createdAt, `${at}.createdAt`), tokenHash: hash };
    });

    refill(world.accounts, accounts);
    refill(world.users, users);
    refill(world.conversations, conversations);
    refill(world.pictures, pictures);
    refill(world.messageIds, messageIds);
    sessions.restore(saved);
}

// Writes `text` to `file` so that the file holds either the old state or the new one, never a
// part: a temporary file beside it, flushed, then renamed over it. Only the owner may read it.
export function writeStateFile(file: string, text: string): void {
    const temporary = `${file}.${process.pid}.tmp`;
    try {
        const fd = openSync(temporary, "w", 0o600);
        try {
            writeSync(fd, text);
            fsyncSync(fd);
        } finally {
            closeSync(fd);
        }
        renameSync(temporary, file);
    } catch (e) {
        rmSync(temporary, { force: true });
        throw e;
    }
}

export function readStateFile(file: string): string | undefined {
    try {
        return readFileSync(file, "utf8");
    } catch (e) {
        if ((e as NodeJS.ErrnoException).code === "ENOENT") return undefined;
        throw new StateError(`it can't be read (${(e as Error).message})`);
    }
}

// The world's maps are filled in place, as a reset does: the routes hold on to them.
function refill<K, V>(target: Map<K, V>, source: Map<K, V>): void {
    target.clear();
    for (const [key, value] of source) target.set(key, value);
}

function object(value: unknown, at: string): Record<string, unknown> {
    if (typeof value !== "object" || value === null || Array.isArray(value)) throw new StateError(`${at} is not an object`);
    return value as Record<string, unknown>;
}

function list(value: unknown, at: string): unknown[] {
    if (!Array.isArray(value)) throw new StateError(`${at} is not a list`);
    return value;
}

function string(value: unknown, at: string): string {
    if (typeof value !== "string") throw new StateError(`${at} is not a text`);
    return value;
}

function number(value: unknown, at: string): number {
    if (typeof value !== "number" || !Number.isFinite(value)) throw new StateError(`${at} is not a number`);
    return value;
}

function boolean(value: unknown, at: string): boolean {
    if (typeof value !== "boolean") throw new StateError(`${at} is not true or false`);
    return value;
}

function nullable<T>(value: unknown, read: (value: unknown, at: string) => T, at: string): T | null {
    return value === null ? null : read(value, at);
}
