// Control routes for measuring long buddy lists: a crowd of made-up contacts added to one user's list
// at once, and presence changes of many contacts in one request. Tests and benchmarks only.
import { field, HttpError, readObject, sendJson, type Handler } from "./http.ts";
import { handleKey, isPresenceStatus, presenceStatuses } from "./messenger/handles.ts";
import type { Messenger, User } from "./messenger/model.ts";

/** The groups a crowd is spread over, in turn. */
export const crowdGroups = ["Friends", "Work", "Family", "Club", "School"] as const;

const firstNames = ["Ada", "Ben", "Cleo", "Dev", "Ela", "Finn", "Gia", "Hugo", "Iris", "Jon", "Kai", "Lea", "Milo", "Nia", "Otto", "Pia"];

export interface CrowdOptions {
    /** How many contacts to add. */
    count: number;
    /** Every n-th contact (from the first) is signed in: 2 for half of them. */
    onlineEvery: number;
    /** The handles are this text followed by a number. */
    prefix: string;
}

/**
 * Adds `count` users to the world, each an accepted contact of `owner` and the other way round,
 * spread over the crowd groups in turn, with display names that do not sort like the handles.
 * No event is sent: a list signed in already learns of them from its next snapshot. Answers the
 * handles, in the order they were added.
 */
export function addCrowd(world: Messenger, owner: User, options: CrowdOptions): string[] {
    const handles: string[] = [];
    for (let i = 0; i < options.count; i++) {
        const handle = `${options.prefix}${String(i + 1).padStart(4, "0")}`;
        if (world.users.has(handle) || world.accounts.has(handle)) throw new HttpError(409, `There's a user ${handle} already.`);
        const name = `${firstNames[(i * 7) % firstNames.length]} ${String.fromCharCode(65 + ((i * 11) % 26))}. ${i + 1}`;
        const user = world.createUser(world.addAccount(handle), handle, name);
        if (i % options.onlineEvery === 0) {
            user.signedIn = true;
            user.presenceAt = world.now();
        }
        const group = crowdGroups[i % crowdGroups.length]!;
        world.setEdge(owner, user, { group, state: "accepted", requestMessage: null }, false);
        world.setEdge(user, owner, { group: "Friends", state: "accepted", requestMessage: null }, false);
        handles.push(handle);
    }
    return handles;
}

export interface PresenceChange {
    handle: string;
    online?: boolean;
    status?: string;
    text?: string;
    idle?: boolean;
}

/** Changes the presence of each named user as its own sign-in, sign-out or status change would. */
export function changePresences(world: Messenger, changes: readonly PresenceChange[]): number {
    let changed = 0;
    for (const change of changes) {
        const user = world.userByHandle(change.handle);
        const status = change.status;
        if (status !== undefined && !isPresenceStatus(status)) throw new HttpError(400, `There's no status ${status}.`);
        const before = world.presenceView(user);
        world.changeUser(user, () => {
            if (change.online !== undefined) user.signedIn = change.online;
            if (status !== undefined) {
                user.status = status;
                user.busy = presenceStatuses[status].busy;
            }
            if (change.text !== undefined) user.statusText = change.text;
            if (change.idle !== undefined) user.idleSince = change.idle ? world.now() : null;
        });
        if (JSON.stringify(world.presenceView(user)) !== JSON.stringify(before)) changed++;
    }
    return changed;
}

function readChange(world: Messenger, value: unknown, at: number): PresenceChange {
    if (typeof value !== "object" || value === null || Array.isArray(value)) throw new HttpError(400, `changes[${at}] must be an object.`);
    const body = value as Record<string, unknown>;
    const status = field.string(body, "status", { optional: true, max: 32 });
    if (status !== undefined && !isPresenceStatus(status)) throw new HttpError(400, `changes[${at}]: there's no status ${status}.`);
    if (world.users.get(handleKey(String(body.handle))) === undefined) throw new HttpError(404, `changes[${at}]: there's no Vorn ID ${String(body.handle)}.`);
    return {
        handle: field.requiredString(body, "handle", 64),
        online: field.boolean(body, "online", { optional: true }),
        status,
        text: field.string(body, "text", { optional: true, max: 80 }),
        idle: field.boolean(body, "idle", { optional: true }),
    };
}

/**
 * POST /crowd {user, count, onlineEvery?, prefix?} adds a crowd to that account's list;
 * POST /presence {changes: [{handle, online?, status?, text?, idle?}]} changes presences at once.
 */
export function registerCrowd(add: (method: string, path: string, handler: Handler) => void, world: Messenger, accountOf: (name: unknown) => string): void {
    add("POST", "/crowd", async (ctx) => {
        const body = await readObject(ctx);
        const owner = world.userOfAccount(accountOf(body.user));
        if (!owner) throw new HttpError(409, "That account has no Vorn ID.");
        const count = field.integer(body, "count", 1, 10_000);
        const onlineEvery = body.onlineEvery === undefined ? 2 : field.integer(body, "onlineEvery", 1, 10_000);
        const prefix = field.string(body, "prefix", { optional: true, max: 16 }) ?? "crowd";
        if (!/^[a-z][a-z0-9_]*$/.test(prefix)) throw new HttpError(400, "prefix: lower-case letters, digits and _.");
        sendJson(ctx, 200, { handles: addCrowd(world, owner, { count, onlineEvery, prefix }) });
    });

    add("POST", "/presence", async (ctx) => {
        const body = await readObject(ctx);
        if (!Array.isArray(body.changes) || body.changes.length > 10_000) throw new HttpError(400, "changes must be a list of at most 10000.");
        // Every change is checked before any is made.
        const changes = body.changes.map((change, at) => readChange(world, change, at));
        sendJson(ctx, 200, { changed: changePresences(world, changes) });
    });
}
