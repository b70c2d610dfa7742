// The scripted peer for `make run`: one seeded user who is signed in, answers messages and BUZZes,
// accepts contact requests, declines calls and changes status now and then.
import { uuidv7 } from "./ids.ts";
import { sendMessage } from "./messenger/routes.ts";
import type { User } from "./messenger/model.ts";
import type { Service } from "./service.ts";

export interface Peer {
    stop(): void;
    restart(): void;
    /**
     * While held, the peer still starts typing but keeps its answers (and the end of typing) back;
     * ending the hold sends them. Answers how many were sent.
     */
    hold(on: boolean): number;
    readonly heldCount: number;
}

const moods = [
    { status: "available", statusText: "", busy: false },
    { status: "custom", statusText: "Listening to music", busy: false },
    { status: "brb", statusText: "", busy: true },
    { status: "available", statusText: "", busy: false },
    { status: "busy", statusText: "", busy: true },
] as const;

export function startPeer(service: Service, account: string, periodMs = 45_000): Peer {
    const timers = new Set<NodeJS.Timeout>();
    let stopListening = () => {};
    let mood = 0;
    const later = (ms: number, fn: () => void) => {
        const timer = setTimeout(() => {
            timers.delete(timer);
            fn();
        }, ms);
        timer.unref();
        timers.add(timer);
    };
    const user = (): User | undefined => service.world.userOfAccount(account);
    const act = (fn: (me: User) => void) => {
        const me = user();
        if (!me) return;
        try {
            fn(me);
        } catch {
            // The world may have changed under the script (a reset, a removed contact); skip the step.
        }
    };
    let holding = false;
    const held: (() => void)[] = [];
    const answer = (fn: (me: User) => void) => {
        if (holding) held.push(() => act(fn));
        else act(fn);
    };
    const say = (me: User, to: string, content: Record<string, unknown>) =>
        sendMessage(service.world, me, { id: uuidv7(), to, content }, service.options);

    const onEvent = (event: Record<string, unknown>) => {
        const me = user();
        if (!me) return;
        if (event.t === "message") {
            const message = event.message as { from: string; kind: string; body: string };
            if (message.from.toLowerCase() === me.handle.toLowerCase()) return;
            // A call record is no message to answer: the call itself was answered already.
            if (message.kind === "call") return;
            const peer = event.peer as string;
            later(500, () => act(() => service.world.emit(peer.toLowerCase(), { t: "typing", handle: me.handle, typing: true })));
            later(1500, () =>
                answer((m) => {
                    service.world.emit(peer.toLowerCase(), { t: "typing", handle: m.handle, typing: false });
                    if (message.kind === "buzz") say(m, peer, { kind: "buzz" });
                    else if (message.kind === "image") say(m, peer, { kind: "text", body: "Nice picture!" });
                    else if (message.kind === "text") say(m, peer, { kind: "text", body: `You said: ${message.body.slice(0, 200)}` });
                }),
            );
        } else if (event.t === "contact") {
            const contact = event.contact as { handle: string; state: string };
            if (contact.state !== "pending_in") return;
            later(1000, () =>
                act((m) => {
                    const other = service.world.userByHandle(contact.handle);
                    service.world.setEdge(m, other, { group: "Friends", state: "accepted", requestMessage: null });
                    const theirs = other.contacts.get(service.world.key(m));
                    if (theirs) service.world.setEdge(other, m, { ...theirs, state: "accepted", requestMessage: null });
                }),
            );
        } else if (event.t === "call" && event.ev === "ring") {
            later(3000, () => act((m) => service.calls.handle(m, "peer", { op: "decline", callId: event.callId })));
        }
    };

    const cycle = () => {
        act((m) => {
            // Each turn is a change: a mood the peer is in already is passed over.
            let next = moods[mood++ % moods.length]!;
            if (next.status === m.status && next.statusText === m.statusText && next.busy === m.busy) next = moods[mood++ % moods.length]!;
            service.world.changeUser(m, () => Object.assign(m, next));
        });
        later(periodMs, cycle);
    };

    const begin = () => {
        act((m) => service.world.changeUser(m, () => (m.signedIn = true)));
        stopListening = service.hub.listen(account, onEvent);
        later(periodMs, cycle);
    };
    const release = () => {
        const answers = held.splice(0);
        for (const send of answers) send();
        return answers.length;
    };
    const stop = () => {
        stopListening();
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        holding = false;
        held.length = 0;
    };
    begin();
    return {
        stop,
        restart() {
            stop();
            begin();
        },
        hold(on) {
            holding = on;
            return on ? 0 : release();
        },
        get heldCount() {
            return held.length;
        },
    };
}
