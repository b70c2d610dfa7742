// The event stream: every open GET /api/events is a sink of one account's session; the service
// pushes "messenger" records to the sinks of the accounts an event concerns, "session" records when
// a session ends, and a comment line every `keepaliveMs` while nothing else is written.
import type { Context } from "./http.ts";
import type { Session } from "./sessions.ts";

export interface Sink {
    id: number;
    account: string;
    session: Session;
    openedAt: number;
    stalled: boolean;
    written: number; // records written, keep-alives excluded
    write(text: string): void;
    end(how: "end" | "destroy"): void;
}

export type SinkFilter = (sink: Sink) => boolean;

type Listener = (event: Record<string, unknown>) => void;

export class EventHub {
    private sinks = new Set<Sink>();
    private listeners = new Map<string, Set<Listener>>();
    private nextId = 1;
    private changeListeners: (() => void)[] = [];

    constructor(public keepaliveMs: number) {}

    onChange(fn: () => void): void {
        this.changeListeners.push(fn);
    }

    private changed(): void {
        for (const fn of this.changeListeners) fn();
    }

    // In-process subscribers (the scripted peer) get the same messenger events as a stream would.
    listen(account: string, listener: Listener): () => void {
        let set = this.listeners.get(account);
        if (!set) this.listeners.set(account, (set = new Set()));
        set.add(listener);
        return () => set.delete(listener);
    }

    // Serves one GET /api/events for the authenticated session until the client goes away.
    serve(ctx: Context, hello: Record<string, unknown>): void {
        const session = ctx.auth!;
        const { res, req } = ctx;
        res.writeHead(200, {
            "content-type": "text/event-stream; charset=utf-8",
            "cache-control": "no-store",
            "x-accel-buffering": "no",
        });
        res.flushHeaders();
        req.socket.setNoDelay(true);
        let timer: NodeJS.Timeout | undefined;
        let open = true;
        const sink: Sink = {
            id: this.nextId++,
            account: session.account,
            session,
            openedAt: Date.now(),
            stalled: false,
            written: 0,
            write: (text) => {
                if (!open || sink.stalled) return;
                res.write(text);
                armKeepalive();
            },
            end: (how) => {
                if (!open) return;
                if (how === "destroy") res.socket?.destroy();
                else res.end();
                close();
            },
        };
        const armKeepalive = () => {
            clearTimeout(timer);
            timer = setTimeout(() => {
                if (!open) return;
                if (!sink.stalled) res.write(": keep-alive\n\n");
                armKeepalive();
            }, this.keepaliveMs);
        };
        const close = () => {
            if (!open) return;
            open = false;
            clearTimeout(timer);
            this.sinks.delete(sink);
            this.changed();
        };
        req.on("close", close);
        res.on("close", close);
        this.sinks.add(sink);
        sink.write(record("hello", JSON.stringify(hello)));
        sink.written++;
        this.changed();
    }

    // Pushes a messenger event to every sink (and in-process listener) of `account` that passes `filter`.
    send(account: string, event: Record<string, unknown>, filter: SinkFilter = () => true): void {
        this.sendRecord(account, "messenger", JSON.stringify(event), filter);
        for (const listener of this.listeners.get(account) ?? []) queueMicrotask(() => listener(event));
    }

    // Writes one raw record (any name, any data text) to the matching sinks of `account`.
    sendRecord(account: string | undefined, name: string, data: string, filter: SinkFilter = () => true): number {
        let count = 0;
        for (const sink of this.sinks) {
            if (account !== undefined && sink.account !== account) continue;
            if (!filter(sink)) continue;
            if (!sink.stalled) sink.written++;
            sink.write(record(name, data));
            count++;
        }
        return count;
    }

    // Sends a "session" record to the streams of an ended session and closes them.
    sessionEnded(session: Session, reason: string): void {
        for (const sink of [...this.sinks]) {
            if (sink.session.id !== session.id) continue;
            sink.write(record("session", JSON.stringify({ reason })));
            sink.end("end");
        }
    }

    select(filter: SinkFilter): Sink[] {
        return [...this.sinks].filter(filter);
    }

    closeAll(): void {
        for (const sink of [...this.sinks]) sink.end("destroy");
    }
}

// One server-sent-event record; a data text with line breaks becomes several data lines.
export function record(name: string, data: string): string {
    const lines = data.split(/\r\n|\r|\n/).map((line) => `data: ${line}\n`);
    return `event: ${name}\n${lines.join("")}\n`;
}
