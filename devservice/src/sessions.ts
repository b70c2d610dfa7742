// Account sessions and their bearer tokens, with rotation.
//
// A session is one signed-in computer of one account. It has one current token; rotation gives it a
// new current token and announces it in the "set-auth-token" header of answers to requests that
// still bear an older token. An older token stays valid until the first request that bears the new
// one (or, in "after-header" mode, until the first answer that carried the header), and at most
// `graceMs` after the rotation. Revoking a session ends all of its tokens at once.
//
// The saved state (state.ts) holds a live session with the SHA-256 of its current token only, never
// the token: a restored session takes its token back from the first request that bears it.
import { createHash, randomBytes, randomUUID } from "node:crypto";

export interface Session {
    id: string;
    account: string;
    device: string;
    createdAt: number;
    revokedAt: number | null;
    current: string; // "" for a restored session until its token comes back
}

// A live session as the state file keeps it.
export interface SavedSession {
    id: string;
    account: string;
    device: string;
    createdAt: number;
    tokenHash: string; // hex SHA-256 of the current token
}

export type OldTokenRule = "until-new-used" | "after-header";

interface TokenEntry {
    token: string;
    session: Session;
    dead: boolean;
    // For a superseded token: until when it may still be used and how it ends.
    graceUntil?: number;
    rule?: OldTokenRule;
}

export function newToken(): string {
    return `vd1.${randomBytes(32).toString("base64url")}`;
}

export function tokenHash(token: string): string {
    return createHash("sha256").update(token, "utf8").digest("hex");
}

export class Sessions {
    private tokens = new Map<string, TokenEntry>();
    private sessions = new Map<string, Session>();
    // Restored sessions whose token no request has borne yet, by the token's hash.
    private restored = new Map<string, Session>();
    private revokeListeners: ((session: Session, reason: string) => void)[] = [];

    constructor(private now: () => number = Date.now) {}

    onRevoke(listener: (session: Session, reason: string) => void): void {
        this.revokeListeners.push(listener);
    }

    // Opens a new session for the account and answers its first token.
    open(account: string, device: string): { token: string; session: Session } {
        const token = newToken();
        const session: Session = {
            id: randomUUID(),
            account,
            device,
            createdAt: this.now(),
            revokedAt: null,
            current: token,
        };
        this.sessions.set(session.id, session);
        this.tokens.set(token, { token, session, dead: false });
        return { token, session };
    }

    // The live session a token belongs to, or undefined when the token is unknown, revoked or expired.
    check(token: string): Session | undefined {
        const entry = this.tokens.get(token) ?? this.takeBack(token);
        if (!entry || entry.dead || entry.session.revokedAt !== null) return undefined;
        if (entry.token !== entry.session.current && entry.graceUntil !== undefined && this.now() > entry.graceUntil) {
            entry.dead = true;
            return undefined;
        }
        return entry.session;
    }

    // The entry of a restored session's token, made when the token is first borne again.
    private takeBack(token: string): TokenEntry | undefined {
        const hash = tokenHash(token);
        const session = this.restored.get(hash);
        if (!session) return undefined;
        this.restored.delete(hash);
        // A rotation since the restart made another token current: this one is superseded.
        if (session.current === "") session.current = token;
        const entry: TokenEntry = { token, session, dead: session.current !== token };
        this.tokens.set(token, entry);
        return entry;
    }

    // Notes that a request bore `token`: the first use of a session's current token ends the older ones.
    used(token: string): void {
        const entry = this.tokens.get(token);
        if (!entry || entry.token !== entry.session.current) return;
        for (const other of this.tokens.values())
            if (other.session === entry.session && other !== entry && other.rule === "until-new-used") other.dead = true;
    }

    // The token to announce in "set-auth-token" on an answer to a request that bore `token`.
    announcement(token: string): string | undefined {
        const entry = this.tokens.get(token);
        if (!entry || entry.dead || entry.token === entry.session.current) return undefined;
        return entry.session.current;
    }

    // Called once an answer carried the announcement for `token`.
    announced(token: string): void {
        const entry = this.tokens.get(token);
        if (entry && entry.rule === "after-header") entry.dead = true;
    }

    // Gives the session a new current token (or `value`, when given) and answers it.
    rotate(session: Session, opts: { value?: string; graceMs?: number; rule?: OldTokenRule } = {}): string {
        const next = opts.value ?? newToken();
        if (next === session.current) return next;
        const graceUntil = this.now() + (opts.graceMs ?? 60_000);
        for (const entry of this.tokens.values()) {
            if (entry.session !== session || entry.dead) continue;
            entry.graceUntil = Math.min(entry.graceUntil ?? Infinity, graceUntil);
            entry.rule = opts.rule ?? "until-new-used";
        }
        session.current = next;
        this.tokens.set(next, { token: next, session, dead: false });
        return next;
    }

    revoke(session: Session, reason = "revoked"): void {
        if (session.revokedAt !== null) return;
        session.revokedAt = this.now();
        for (const listener of this.revokeListeners) listener(session, reason);
    }

    byToken(token: string): Session | undefined {
        return this.tokens.get(token)?.session;
    }

    live(account?: string): Session[] {
        return [...this.sessions.values()].filter(
            (s) => s.revokedAt === null && (account === undefined || s.account === account),
        );
    }

    clear(): void {
        for (const session of this.live()) this.revoke(session, "reset");
        this.tokens.clear();
        this.sessions.clear();
        this.restored.clear();
    }

    // The live sessions as the state file keeps them. Superseded tokens still in their grace are
    // left out: after a restart only the current token of a session is valid.
    save(): SavedSession[] {
        const pending = new Map([...this.restored].map(([hash, session]) => [session, hash]));
        return this.live().flatMap((s) => {
            const hash = s.current !== "" ? tokenHash(s.current) : pending.get(s);
            return hash ? [{ id: s.id, account: s.account, device: s.device, createdAt: s.createdAt, tokenHash: hash }] : [];
        });
    }

    // Replaces every session with the saved ones (no revoke listener runs: nothing was signed in).
    restore(saved: SavedSession[]): void {
        this.tokens.clear();
        this.sessions.clear();
        this.restored.clear();
        for (const s of saved) {
            const session: Session = { id: s.id, account: s.account, device: s.device, createdAt: s.createdAt, revokedAt: null, current: "" };
            this.sessions.set(session.id, session);
            this.restored.set(s.tokenHash, session);
        }
    }
}
