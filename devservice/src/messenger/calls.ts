// Call signalling: POST /api/messenger/call relays invites, answers and SDP between two users'
// sessions as "call" events, rings for a limited time, and writes the call record lines. A ring goes
// to every session of the one called; once a session has accepted, the call's events go to the
// caller's session and that one only. GET /api/messenger/calls answers the calls a session takes
// part in now, with the description the other side sent last, so that a client whose stream had a
// gap learns what it missed. A session whose stream closes and stays away has gone: what it left
// ringing is cancelled and a call it was in ends.
import { randomUUID } from "node:crypto";
import { field, HttpError, readObject, sendEmpty, sendJson, type Context, type Router } from "../http.ts";
import { isUuid, uuidv7 } from "../ids.ts";
import type { Messenger, User } from "./model.ts";

type CallState = "ringing" | "accepted" | "ended";

interface Call {
    id: string;
    caller: User;
    callee: User;
    video: boolean;
    state: CallState;
    callerSession: string;
    calleeSession: string | null; // the session that accepted
    timer?: NodeJS.Timeout;
    acceptedAt?: number;
    offer?: string; // the caller's last description, kept for a callee that missed it
    answer?: string; // the callee's
    streamed: Set<string>; // the sessions of the call seen with an open stream
    gone: Map<string, NodeJS.Timeout>; // those whose stream closed, until they count as gone
}

// Sends one call event to a user, optionally only to some of that user's sessions.
export type CallEmit = (user: User, event: Record<string, unknown>, sessions?: (id: string) => boolean) => void;

export class Calls {
    private calls = new Map<string, Call>();

    // How long a session of a call may be without its event stream before it counts as gone: longer
    // than a client takes to connect again after a dropped stream.
    goneAfterMs = 8000;

    constructor(
        private world: Messenger,
        private emit: CallEmit,
        public ringTimeoutMs: number,
        private hasStream: (session: string) => boolean = () => false,
    ) {}

    busy(user: User): boolean {
        for (const call of this.calls.values())
            if (call.state !== "ended" && (call.caller === user || call.callee === user)) return true;
        return false;
    }

    // Handles one call request of `user` from session `session`; answers what the caller gets back.
    handle(user: User, session: string, body: Record<string, unknown>): Record<string, unknown> | undefined {
        const op = body.op;
        if (op === "invite") return this.invite(user, session, body);
        const callId = body.callId;
        if (!isUuid(callId)) throw new HttpError(400, "callId must be a UUID.");
        const call = this.calls.get(callId);
        if (!call || (call.caller !== user && call.callee !== user)) throw new HttpError(404, "There's no such call.");
        const mine = call.caller === user ? "caller" : "callee";
        // The event for the other side names this user as the peer.
        const event = (ev: string, extra: Record<string, unknown> = {}) => ({ t: "call", callId: call.id, peer: user.handle, ev, ...extra });
        const toOther = (ev: string, extra?: Record<string, unknown>) => this.emitToPeer(call, mine === "caller" ? "callee" : "caller", event(ev, extra));
        switch (op) {
            case "cancel":
                if (mine !== "caller") throw new HttpError(403, "Only the caller can cancel.");
                if (call.state !== "ringing") return undefined;
                toOther("cancelled");
                this.finish(call, "missed");
                return undefined;
            case "accept":
                if (mine !== "callee") throw new HttpError(403, "Only the one called can accept.");
                if (call.state === "accepted" && call.calleeSession !== session) {
                    this.emit(user, this.elsewhere(call), (id) => id === session);
                    throw new HttpError(409, "That call was answered elsewhere.");
                }
                if (call.state !== "ringing") throw new HttpError(409, "That call has ended.");
                call.state = "accepted";
                call.calleeSession = session;
                call.acceptedAt = this.world.now();
                this.watch(call, session);
                clearTimeout(call.timer);
                toOther("accepted");
                this.emit(user, this.elsewhere(call), (id) => id !== session);
                return undefined;
            case "decline": {
                if (mine !== "callee") throw new HttpError(403, "Only the one called can decline.");
                if (call.state !== "ringing") return undefined;
                const busy = field.boolean(body, "busy", { optional: true }) ?? false;
                toOther(busy ? "busy" : "declined");
                this.emit(user, this.elsewhere(call), (id) => id !== session);
                this.finish(call, busy ? "busy" : "declined");
                return undefined;
            }
            case "offer":
            case "answer": {
                if ((op === "offer") !== (mine === "caller")) throw new HttpError(403, `The ${mine} doesn't send the ${op}.`);
                if (call.state !== "accepted") throw new HttpError(409, "That call isn't connecting.");
                const sdp = checkSdp(body.sdp);
                call[op] = sdp;
                toOther(op, { sdp });
                return undefined;
            }
            case "end": {
                const outcome = body.outcome;
                if (outcome !== "ended" && outcome !== "failed") throw new HttpError(400, "outcome must be ended or failed.");
                const seconds = field.integer(body, "seconds", 0, 43_200);
                if (call.state === "ended") return undefined;
                toOther("ended");
                this.finish(call, outcome, seconds);
                return undefined;
            }
            default:
                throw new HttpError(400, "op must be invite, cancel, accept, decline, offer, answer or end.");
        }
    }

    private invite(user: User, session: string, body: Record<string, unknown>): Record<string, unknown> {
        const to = field.requiredString(body, "to", 80);
        const video = field.boolean(body, "video")!;
        const callee = this.world.userByHandle(to);
        if (callee === user) throw new HttpError(400, "You can't call yourself.");
        if (callee.contacts.get(this.world.key(user))?.state !== "accepted" || this.world.ignores(callee, user))
            throw new HttpError(403, `${callee.handle} isn't on your list.`);
        if (!callee.signedIn || callee.invisible) throw new HttpError(409, `${callee.displayName} can't take calls now.`);
        // Two users calling each other at once: the second learns that the first is calling.
        for (const other of this.calls.values())
            if (other.state === "ringing" && other.caller === callee && other.callee === user)
                throw new HttpError(409, `${callee.displayName} is calling you.`);
        if (this.busy(user)) throw new HttpError(409, "You're already in a call.");
        if (this.busy(callee)) return { busy: true };
        const call: Call = {
            id: randomUUID(), caller: user, callee, video, state: "ringing", callerSession: session, calleeSession: null,
            streamed: new Set(), gone: new Map(),
        };
        this.calls.set(call.id, call);
        this.watch(call, session);
        call.timer = setTimeout(() => {
            if (call.state !== "ringing") return;
            const timeout = { t: "call", callId: call.id, ev: "timeout" };
            this.emitToPeer(call, "caller", { ...timeout, peer: callee.handle });
            this.emitToPeer(call, "callee", { ...timeout, peer: user.handle });
            this.finish(call, "missed");
        }, this.ringTimeoutMs);
        this.emit(callee, { t: "call", callId: call.id, peer: user.handle, ev: "ring", video });
        return { callId: call.id };
    }

    // The calls `session` of `user` takes part in now: rings to the user while nobody answered, and the
    // calls this session placed or took, each with the other side's last description.
    current(user: User, session: string): Record<string, unknown>[] {
        const calls: Record<string, unknown>[] = [];
        for (const call of this.calls.values()) {
            if (call.state === "ended") continue;
            const base = { callId: call.id, video: call.video, state: call.state };
            if (call.caller === user && call.callerSession === session)
                calls.push({ ...base, peer: call.callee.handle, role: "caller", ...(call.answer ? { sdp: call.answer } : {}) });
            else if (call.callee === user && (call.state === "ringing" || call.calleeSession === session))
                calls.push({ ...base, peer: call.caller.handle, role: "callee", ...(call.state === "accepted" && call.offer ? { sdp: call.offer } : {}) });
        }
        return calls;
    }

    // Follows the event streams of a call's session from now on.
    private watch(call: Call, session: string): void {
        if (this.hasStream(session)) call.streamed.add(session);
    }

    // Called whenever an event stream opens or closes: a session of a live call that had a stream and
    // has none now is gone once `goneAfterMs` pass without one; one that is back is not.
    streamsChanged(): void {
        for (const call of this.calls.values()) {
            if (call.state === "ended") continue;
            for (const session of [call.callerSession, call.calleeSession]) {
                if (session === null) continue;
                if (this.hasStream(session)) {
                    call.streamed.add(session);
                    clearTimeout(call.gone.get(session));
                    call.gone.delete(session);
                } else if (call.streamed.has(session) && !call.gone.has(session)) {
                    call.gone.set(session, setTimeout(() => this.sessionGone(call, session), this.goneAfterMs));
                }
            }
        }
    }

    // Ends what a gone session left: its ring is cancelled for the one called, its call ends for the other side.
    private sessionGone(call: Call, session: string): void {
        call.gone.delete(session);
        if (call.state === "ended") return;
        const side = session === call.callerSession ? "caller" : "callee";
        const left = side === "caller" ? call.caller : call.callee;
        const event = (ev: string) => ({ t: "call", callId: call.id, peer: left.handle, ev });
        if (call.state === "ringing") {
            this.emitToPeer(call, "callee", event("cancelled"));
            this.finish(call, "missed");
            return;
        }
        this.emitToPeer(call, side === "caller" ? "callee" : "caller", event("ended"));
        const seconds = Math.min(43_200, Math.max(0, Math.round((this.world.now() - (call.acceptedAt ?? this.world.now())) / 1000)));
        this.finish(call, "ended", seconds);
    }

    // Sends a call event to one side: the caller's session, the callee's accepting session, or
    // every session of the callee while nobody has accepted.
    private emitToPeer(call: Call, side: "caller" | "callee", event: Record<string, unknown>): void {
        if (side === "caller") this.emit(call.caller, event, (id) => id === call.callerSession);
        else if (call.calleeSession === null) this.emit(call.callee, event);
        else this.emit(call.callee, event, (id) => id === call.calleeSession);
    }

    // What the callee's other sessions hear once one of them took the call: the caller is the peer.
    private elsewhere(call: Call): Record<string, unknown> {
        return { t: "call", callId: call.id, peer: call.caller.handle, ev: "answered-elsewhere" };
    }

    // Ends the call and writes its record line in the conversation, from the caller, after the
    // call event that ended it.
    private finish(call: Call, outcome: string, seconds?: number): void {
        call.state = "ended";
        clearTimeout(call.timer);
        for (const timer of call.gone.values()) clearTimeout(timer);
        call.gone.clear();
        const record: Record<string, unknown> = { outcome, video: call.video };
        if (seconds !== undefined) record.seconds = seconds;
        this.world.post(call.caller, call.callee, { id: uuidv7(this.world.now()), kind: "call", body: "", data: { call: record } });
    }

    clear(): void {
        for (const call of this.calls.values()) {
            clearTimeout(call.timer);
            for (const timer of call.gone.values()) clearTimeout(timer);
        }
        this.calls.clear();
    }
}

function checkSdp(value: unknown): string {
    if (typeof value !== "string" || value.length > 12_000 || !/^v=0\r?\n/.test(value) || !/^[\x20-\x7e\r\n]*$/.test(value))
        throw new HttpError(400, "not an SDP");
    return value;
}

export function registerCalls(router: Router, world: Messenger, calls: Calls): void {
    router.add("POST", "/api/messenger/call", async (ctx: Context) => {
        const user = world.userOfAccount(ctx.auth!.account);
        if (!user) throw new HttpError(409, "Get your Vorn ID first.");
        const body = await readObject(ctx);
        if (body.op === "invite" && !user.signedIn) throw new HttpError(409, "Sign in to Messenger first.");
        const answer = calls.handle(user, ctx.auth!.id, body);
        if (answer) sendJson(ctx, 200, answer);
        else sendEmpty(ctx);
    });
    router.add("GET", "/api/messenger/calls", (ctx: Context) => {
        const user = world.userOfAccount(ctx.auth!.account);
        if (!user) throw new HttpError(409, "Get your Vorn ID first.");
        sendJson(ctx, 200, { calls: calls.current(user, ctx.auth!.id) });
    });
}
