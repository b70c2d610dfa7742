// The messenger's in-memory world: accounts, profiles, contact lists, presence, conversations and
// pictures, with the records the API answers and the events it pushes.
import { randomUUID } from "node:crypto";
import { HttpError } from "../http.ts";
import { handleKey, type PresenceStatus } from "./handles.ts";

export type ContactState = "accepted" | "pending_in" | "pending_out";

export interface Edge {
    peer: string; // the contact's handle key
    group: string;
    state: ContactState;
    requestMessage: string | null;
    // The two contact fields beyond the records the clients share, answered on every contact:
    // - `locked`: the contact is on the list by the service's doing, not the user's request (it comes
    //   with a network linked to the account, or is an account the service keeps there). The user can
    //   neither move it to another group nor remove it: both are refused with 403. Absent counts as false.
    // - `via`: for a locked contact that comes with a linked network, that network's name, which the
    //   list shows as "{name} on {via}". Ignoring such a contact is still allowed. Absent counts as null.
    locked?: boolean;
    via?: string | null;
}

export interface User {
    account: string;
    handle: string;
    displayName: string;
    avatar: string | null;
    status: PresenceStatus;
    statusText: string;
    busy: boolean;
    invisible: boolean;
    autoSignIn: boolean;
    signedOutAt: number | null;
    allowRequests: boolean;
    prefs: Record<string, unknown>;
    signedIn: boolean; // the messenger session
    idleSince: number | null;
    presenceAt: number;
    contacts: Map<string, Edge>;
    ignored: Map<string, string>; // key -> the handle as the user wrote it
    lastBuzz: Map<string, number>;
}

export interface StoredMessage {
    id: string;
    conversationId: string;
    seq: number;
    from: string;
    kind: string;
    body: string;
    data: Record<string, unknown>;
    createdAt: number;
    sender: string; // key
    hiddenFor: string | null; // key of a recipient who ignores the sender
}

export interface Conversation {
    id: string;
    members: [string, string]; // keys
    messages: StoredMessage[];
    marks: Map<string, { lastReadSeq: number; clearedSeq: number }>;
}

export interface Picture {
    id: string;
    owner: string; // key
    kind: "picture" | "avatar";
    type: string;
    bytes: Buffer;
    width: number;
    height: number;
    animated: boolean;
    sharedWith: Set<string>;
}

export interface Account {
    name: string;
    user: string | null; // handle key of its profile
}

export type Emit = (userKey: string, event: Record<string, unknown>) => void;

export const offlinePresence = { online: false, status: "available", text: "", busy: false, idleSince: null };

export class Messenger {
    accounts = new Map<string, Account>();
    users = new Map<string, User>();
    conversations = new Map<string, Conversation>(); // by pair key
    pictures = new Map<string, Picture>();
    messageIds = new Map<string, StoredMessage>();
    gifsEnabled = true;

    constructor(
        readonly emit: Emit,
        readonly now: () => number = Date.now,
    ) {}

    // ---- accounts and users

    addAccount(name: string): Account {
        const account: Account = { name, user: null };
        this.accounts.set(name, account);
        return account;
    }

    createUser(account: Account, handle: string, displayName: string): User {
        const user: User = {
            account: account.name,
            handle,
            displayName,
            avatar: null,
            status: "available",
            statusText: "",
            busy: false,
            invisible: false,
            autoSignIn: false,
            signedOutAt: null,
            allowRequests: true,
            prefs: {},
            signedIn: false,
            idleSince: null,
            presenceAt: this.now(),
            contacts: new Map(),
            ignored: new Map(),
            lastBuzz: new Map(),
        };
        this.users.set(handleKey(handle), user);
        account.user = handleKey(handle);
        return user;
    }

    userOfAccount(name: string): User | undefined {
        const key = this.accounts.get(name)?.user;
        return key ? this.users.get(key) : undefined;
    }

    // The user with that handle, or 404 in the service's words.
    userByHandle(handle: string): User {
        const user = this.users.get(handleKey(handle));
        if (!user) throw new HttpError(404, `There's no Vorn ID ${handle.trim()}.`);
        return user;
    }

    key(user: User): string {
        return handleKey(user.handle);
    }

    // ---- records as the API answers them

    profileView(user: User): Record<string, unknown> {
        return {
            handle: user.handle,
            displayName: user.displayName,
            avatar: user.avatar,
            status: user.status,
            statusText: user.statusText,
            busy: user.busy,
            invisible: user.invisible,
            autoSignIn: user.autoSignIn,
            signedOutAt: user.signedOutAt,
            allowRequests: user.allowRequests,
            prefs: user.prefs,
        };
    }

    // What contacts see of a user's presence: offline while signed out or invisible.
    presenceView(user: User): Record<string, unknown> {
        if (!user.signedIn || user.invisible) return { ...offlinePresence };
        return {
            online: true,
            status: user.status,
            text: user.statusText,
            busy: user.busy,
            idleSince: user.idleSince,
            calls: true,
        };
    }

    contactView(owner: User, edge: Edge): Record<string, unknown> {
        const peer = this.users.get(edge.peer)!;
        return {
            handle: peer.handle,
            displayName: peer.displayName,
            avatar: peer.avatar,
            group: edge.group,
            state: edge.state,
            requestMessage: edge.requestMessage,
            presence: edge.state === "accepted" ? this.presenceView(peer) : { ...offlinePresence },
            presenceAt: peer.presenceAt,
            locked: edge.locked ?? false,
            via: edge.via ?? null,
        };
    }

    messageView(message: StoredMessage): Record<string, unknown> {
        const { id, conversationId, seq, from, kind, body, data, createdAt } = message;
        return { id, conversationId, seq, from, kind, body, data, createdAt };
    }

    snapshot(user: User): Record<string, unknown> {
        const key = this.key(user);
        const conversations = [...this.conversations.values()]
            .filter((c) => c.members.includes(key))
            .map((c) => this.summary(c, key));
        return {
            profile: this.profileView(user),
            contacts: [...user.contacts.values()].map((edge) => this.contactView(user, edge)),
            conversations,
            now: this.now(),
            gifs: this.gifsEnabled,
        };
    }

    // ---- presence and profile changes, with their events

    // Runs `change` on the user and tells contacts and the user's own windows what it changed.
    changeUser(user: User, change: () => void, opts: { profileEvent?: boolean } = {}): void {
        const before = { presence: JSON.stringify(this.presenceView(user)), name: user.displayName, avatar: user.avatar };
        const profileBefore = JSON.stringify(this.profileView(user));
        change();
        const presence = this.presenceView(user);
        const key = this.key(user);
        if (JSON.stringify(presence) !== before.presence) {
            user.presenceAt = Math.max(this.now(), user.presenceAt + 1);
            for (const edge of user.contacts.values()) {
                if (edge.state !== "accepted") continue;
                const other = this.users.get(edge.peer);
                if (other?.contacts.get(key)?.state === "accepted")
                    this.emit(edge.peer, { t: "presence", handle: user.handle, presence, at: user.presenceAt });
            }
        }
        if (user.displayName !== before.name || user.avatar !== before.avatar) {
            for (const other of this.users.values()) {
                const edge = other.contacts.get(key);
                if (edge) this.emit(this.key(other), { t: "contact", contact: this.contactView(other, edge) });
            }
        }
        if (opts.profileEvent !== false && JSON.stringify(this.profileView(user)) !== profileBefore)
            this.emit(key, { t: "profile", profile: this.profileView(user) });
    }

    // ---- contacts

    edgePair(a: User, b: User): [Edge | undefined, Edge | undefined] {
        return [a.contacts.get(this.key(b)), b.contacts.get(this.key(a))];
    }

    setEdge(owner: User, peer: User, edge: Omit<Edge, "peer">, notify = true): Edge {
        const full: Edge = { peer: this.key(peer), ...edge };
        owner.contacts.delete(full.peer); // a changed contact moves to the end of the list
        owner.contacts.set(full.peer, full);
        if (notify) this.emit(this.key(owner), { t: "contact", contact: this.contactView(owner, full) });
        return full;
    }

    removeEdge(owner: User, peer: User, event?: Record<string, unknown>): boolean {
        if (!owner.contacts.delete(this.key(peer))) return false;
        this.emit(this.key(owner), { t: "contact-removed", handle: peer.handle, ...event });
        return true;
    }

    ignores(user: User, other: User): boolean {
        return user.ignored.has(this.key(other));
    }

    // ---- conversations

    conversationOf(a: string, b: string, create: true): Conversation;
    conversationOf(a: string, b: string, create?: false): Conversation | undefined;
    conversationOf(a: string, b: string, create = false): Conversation | undefined {
        const pair = [a, b].sort().join("\n");
        let conversation = this.conversations.get(pair);
        if (!conversation && create) {
            conversation = { id: randomUUID(), members: [a, b], messages: [], marks: new Map() };
            this.conversations.set(pair, conversation);
        }
        return conversation;
    }

    conversationById(id: string): Conversation | undefined {
        for (const c of this.conversations.values()) if (c.id === id) return c;
        return undefined;
    }

    marks(conversation: Conversation, key: string): { lastReadSeq: number; clearedSeq: number } {
        let marks = conversation.marks.get(key);
        if (!marks) conversation.marks.set(key, (marks = { lastReadSeq: 0, clearedSeq: 0 }));
        return marks;
    }

    visible(conversation: Conversation, key: string): StoredMessage[] {
        const { clearedSeq } = this.marks(conversation, key);
        return conversation.messages.filter((m) => m.seq > clearedSeq && m.hiddenFor !== key);
    }

    summary(conversation: Conversation, key: string): Record<string, unknown> {
        const peer = this.users.get(conversation.members.find((m) => m !== key) ?? key)!;
        const marks = this.marks(conversation, key);
        const seen = conversation.messages.filter((m) => m.hiddenFor !== key);
        const lastSeq = seen.length ? seen[seen.length - 1]!.seq : 0;
        const unread = this.visible(conversation, key).filter(
            (m) => m.seq > marks.lastReadSeq && m.sender !== key && !isQuietCallRecord(m),
        ).length;
        const last = this.visible(conversation, key).at(-1);
        return {
            id: conversation.id,
            peer: peer.handle,
            lastSeq,
            lastReadSeq: Math.min(marks.lastReadSeq, lastSeq),
            unread,
            lastMessageAt: last ? last.createdAt : null,
        };
    }

    // Stores a line from `sender` to `recipient` and pushes it to both.
    post(
        sender: User,
        recipient: User,
        line: { id: string; kind: string; body: string; data: Record<string, unknown> },
    ): StoredMessage {
        const a = this.key(sender);
        const b = this.key(recipient);
        const conversation = this.conversationOf(a, b, true);
        const message: StoredMessage = {
            ...line,
            conversationId: conversation.id,
            seq: (conversation.messages.at(-1)?.seq ?? 0) + 1,
            from: sender.handle,
            createdAt: this.now(),
            sender: a,
            hiddenFor: this.ignores(recipient, sender) ? b : null,
        };
        conversation.messages.push(message);
        this.messageIds.set(message.id, message);
        const marks = this.marks(conversation, a);
        marks.lastReadSeq = Math.max(marks.lastReadSeq, message.seq);
        const view = this.messageView(message);
        this.emit(a, { t: "message", peer: recipient.handle, message: view });
        if (message.hiddenFor === null && a !== b) this.emit(b, { t: "message", peer: sender.handle, message: view });
        return message;
    }
}

export function isQuietCallRecord(message: StoredMessage): boolean {
    if (message.kind !== "call") return false;
    const call = message.data.call as { outcome?: unknown } | undefined;
    return call?.outcome !== "missed";
}
