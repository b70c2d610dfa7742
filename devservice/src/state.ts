// The saved state of `make run`: the accounts, profiles, contact lists, conversations, pictures and
// live sessions, kept in one JSON file so that a restart finds what the last run left. Nothing that
// lasts only for one run is kept: streams, calls, codes, faults, plans, the request log, the BUZZ
// clock and the control key. Sessions are kept as the hash of their token (sessions.ts).
//
// Picture bytes are not in the document: each picture is a file of its own in the folder FILE.pictures
// beside it, named by the SHA-256 of its bytes (which the picture's record holds) and written once.
// Documents of earlier runs that hold the bytes inline (base64) are still read.
import { createHash } from "node:crypto";
import { existsSync, readFileSync, renameSync } from "node:fs";
import { mkdir, open, readdir, rename, rm, unlink } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { handleKey, isPresenceStatus, type PresenceStatus } from "./messenger/handles.ts";
import type { Account, Conversation, Edge, Messenger, Picture, StoredMessage, User } from "./messenger/model.ts";
import type { SavedSession, Sessions } from "./sessions.ts";

const version = 1;

// What a state file could not give back, in words for the service's stderr line.
export class StateError extends Error {
    override name = "StateError";
}

// A state as it is written: the document and the bytes of the pictures it names, by SHA-256.
export interface SavedState {
    text: string;
    pictures: Map<string, Buffer>;
}

// An account a saved state must have for this run (the scripted peer's); `profile`: with its Vorn ID.
export interface StateNeed {
    account: string;
    profile: boolean;
    by: string; // what needs it, for the stderr line
}

export interface RestoreOptions {
    // The bytes of a picture kept in a file of its own; throws a StateError when they can't be had.
    picture?: (sha256: string, at: string) => Buffer;
    needs?: StateNeed[];
}

// Each picture's bytes are hashed once, however often the state is saved.
const hashes = new WeakMap<Buffer, string>();
function sha256(bytes: Buffer): string {
    let hash = hashes.get(bytes);
    if (hash === undefined) hashes.set(bytes, (hash = createHash("sha256").update(bytes).digest("hex")));
    return hash;
}

export function saveState(world: Messenger, sessions: Sessions): SavedState {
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
    const files = new Map<string, Buffer>();
    const pictures = [...world.pictures.values()].map(({ bytes, ...p }) => {
        const hash = sha256(bytes);
        files.set(hash, bytes);
        return { ...p, sha256: hash, sharedWith: [...p.sharedWith] };
    });
    const text = `${JSON.stringify({
        version,
        accounts: [...world.accounts.values()],
        users,
        conversations,
        pictures,
        sessions: sessions.save(),
    })}\n`;
    return { text, pictures: files };
}

// Puts the state of `text` into the world and the sessions, or throws a StateError and changes
// nothing. Every record is checked, so that a file edited by hand or cut short never reaches a route.
export function restoreState(text: string, world: Messenger, sessions: Sessions, options: RestoreOptions = {}): void {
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
        const handle = string(u.handle, `${at}.handle`);
        // Every route finds a user by the key of its handle: one kept under another key is never found.
        if (handleKey(handle) !== key) throw new StateError(`${at}.key (${key}) is not the key of its handle ${handle}`);
        const status = u.status;
        if (!isPresenceStatus(status)) throw new StateError(`${at}.status is not a presence status`);
        users.set(key, {
            account: string(u.account, `${at}.account`),
            handle,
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
    for (const need of options.needs ?? []) {
        const account = accounts.get(need.account);
        if (!account) throw new StateError(`it has no account ${need.account}, which ${need.by} needs`);
        if (need.profile && account.user === null) throw new StateError(`account ${need.account} has no Vorn ID, which ${need.by} needs`);
    }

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
        let bytes: Buffer;
        if (p.sha256 !== undefined) {
            const hash = string(p.sha256, `${at}.sha256`);
            if (!/^[0-9a-f]{64}$/.test(hash)) throw new StateError(`${at}.sha256 is not a SHA-256 in hex`);
            if (!options.picture) throw new StateError(`${at} is kept in a file of its own, and there is no folder of pictures`);
            bytes = options.picture(hash, at);
        } else {
            const inline = string(p.bytes, `${at}.bytes`);
            if (!/^[A-Za-z0-9+/]*={0,2}$/.test(inline)) throw new StateError(`${at}.bytes is not base64`);
            bytes = Buffer.from(inline, "base64");
        }
        const picture: Picture = {
            id: string(p.id, `${at}.id`),
            owner: userKey(p.owner, `${at}.owner`),
            kind,
            type: string(p.type, `${at}.type`),
            bytes,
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

// Where a state is kept: the document FILE and its pictures in FILE.pictures. Each file is written
// whole to a temporary file beside it (mode 0600), flushed and renamed over the old one, and the
// folder is flushed after the rename, so that FILE holds the old state or the new one, never a part:
// a write that comes up short (a full disk, a file-size limit) fails and leaves the old file as it
// was. The pictures a state names are in place before the state is; those no state names any more
// go once the new state is.
export class StateFile {
    readonly pictureDir: string;
    private kept = new Set<string>(); // picture files known to be in the folder, by hash
    private looked = false; // whether the folder was looked through for files no state of this run wrote
    private serial = 0;

    constructor(readonly file: string) {
        this.pictureDir = `${file}.pictures`;
    }

    // The document, or undefined when there is none.
    read(): string | undefined {
        try {
            return readFileSync(this.file, "utf8");
        } catch (e) {
            if ((e as NodeJS.ErrnoException).code === "ENOENT") return undefined;
            throw new StateError(`it can't be read (${(e as Error).message})`);
        }
    }

    // The bytes of a picture's file, checked against the hash that names it.
    picture(hash: string, at: string): Buffer {
        const path = join(this.pictureDir, hash);
        let bytes: Buffer;
        try {
            bytes = readFileSync(path);
        } catch (e) {
            throw new StateError(`the file of ${at} can't be read (${(e as Error).message})`);
        }
        if (sha256(bytes) !== hash) throw new StateError(`the file of ${at} (${path}) no longer holds that picture`);
        this.kept.add(hash);
        return bytes;
    }

    // Moves the document and its pictures aside, to FILE.damaged or, when that is taken, FILE.damaged.2,
    // .3 and so on, so that an earlier one is kept too. Answers the new name, or undefined when there
    // was no file to move.
    setAside(): string | undefined {
        this.kept.clear();
        this.looked = false;
        if (!existsSync(this.file)) return undefined;
        let aside = `${this.file}.damaged`;
        for (let n = 2; existsSync(aside) || existsSync(`${aside}.pictures`); n++) aside = `${this.file}.damaged.${n}`;
        renameSync(this.file, aside);
        if (existsSync(this.pictureDir)) renameSync(this.pictureDir, `${aside}.pictures`);
        return aside;
    }

    // Writes the state; throws when it could not, and then FILE still holds the state written before.
    async write(state: SavedState): Promise<void> {
        const added = [...state.pictures].filter(([hash]) => !this.kept.has(hash));
        if (added.length > 0) {
            await mkdir(this.pictureDir, { recursive: true, mode: 0o700 });
            for (const [hash, bytes] of added) await this.replace(join(this.pictureDir, hash), bytes);
            await syncFolder(this.pictureDir);
            for (const [hash] of added) this.kept.add(hash);
        }
        await this.replace(this.file, Buffer.from(state.text, "utf8"));
        await syncFolder(dirname(this.file));
        // The state is saved; a picture file that can't be removed is only space, tried again next time.
        await this.prune(state).catch((e: Error) =>
            process.stderr.write(`devservice: could not remove a picture file no state names in ${this.pictureDir}: ${e.message}\n`),
        );
    }

    private async replace(path: string, bytes: Buffer): Promise<void> {
        const temporary = `${path}.${process.pid}.${++this.serial}.tmp`;
        try {
            const handle = await open(temporary, "w", 0o600);
            try {
                // A write may take fewer bytes than it was given; what is left goes in the next one,
                // and a write that can't go on (ENOSPC, EFBIG) throws.
                for (let done = 0; done < bytes.length; ) {
                    const { bytesWritten } = await handle.write(bytes, done, bytes.length - done);
                    if (bytesWritten <= 0) throw new Error(`${basename(path)}: only ${done} of ${bytes.length} bytes were written`);
                    done += bytesWritten;
                }
                await handle.sync();
            } finally {
                await handle.close();
            }
            await rename(temporary, path);
        } catch (e) {
            await rm(temporary, { force: true });
            throw e;
        }
    }

    // Removes the picture files the state just written no longer names, and, the first time, what an
    // earlier run left in the folder (pictures of a state --fresh replaced, temporary files of a run
    // that was killed).
    private async prune(state: SavedState): Promise<void> {
        if (!this.looked) {
            let names: string[] = [];
            try {
                names = await readdir(this.pictureDir);
            } catch (e) {
                if ((e as NodeJS.ErrnoException).code !== "ENOENT") throw e;
            }
            for (const name of names) {
                if (/^[0-9a-f]{64}$/.test(name)) this.kept.add(name);
                else if (name.endsWith(".tmp")) await rm(join(this.pictureDir, name), { force: true });
            }
            this.looked = true;
        }
        for (const hash of [...this.kept]) {
            if (state.pictures.has(hash)) continue;
            await unlink(join(this.pictureDir, hash)).catch((e: NodeJS.ErrnoException) => {
                if (e.code !== "ENOENT") throw e;
            });
            this.kept.delete(hash);
        }
    }
}

// Flushes a folder's entries (a rename in it) to the disk.
async function syncFolder(path: string): Promise<void> {
    const handle = await open(path, "r");
    try {
        await handle.sync();
    } catch (e) {
        // Some file systems do not flush folders (EINVAL); the rename is all they offer.
        if ((e as NodeJS.ErrnoException).code !== "EINVAL") throw e;
    } finally {
        await handle.close();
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
