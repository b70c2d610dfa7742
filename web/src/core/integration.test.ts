// Two messenger clients in Node against the development service over real HTTPS: a small Node
// transport stands in for the native `api` and `upload` commands, and a Node event-stream reader for
// the native stream that emits `messenger-signal`.
import { request as httpsRequest } from "node:https";
import { crc32, deflateSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDevService, type DevService } from "../../../devservice/src/testing";
import type { SignalListener } from "./adapters";
import { createMessengerApi, type Transport, type TransportResponse } from "./api";
import { MessengerClient } from "./client";
import type { JsonValue } from "./records";
import type { Effect, MessengerState } from "./state";

function nodeTransport(service: DevService, token: string): Transport {
  const send = (method: string, path: string, body: Buffer | undefined, type: string) =>
    new Promise<TransportResponse>((resolve, reject) => {
      const headers: Record<string, string> = { authorization: `Bearer ${token}` };
      if (body) Object.assign(headers, { "content-type": type, "content-length": String(body.length) });
      const url = new URL(`/api/messenger${path}`, service.origin);
      const req = httpsRequest(url, { method, headers, ca: service.ca, agent: false }, (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (chunk: Buffer) => chunks.push(chunk));
        res.on("error", reject);
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let data: unknown = null;
          try {
            data = text ? JSON.parse(text) : null;
          } catch {
            data = null;
          }
          resolve({ status: res.statusCode ?? 0, data });
        });
      });
      req.on("error", reject);
      req.end(body);
    });
  return {
    request: (method, path, body) =>
      send(method, path, body === undefined ? undefined : Buffer.from(JSON.stringify(body)), "application/json"),
    upload: async (path, blob, progress) => {
      const answer = await send("PUT", path, Buffer.from(await blob.arrayBuffer()), blob.type);
      progress?.(1);
      return answer;
    },
  };
}

/** The event stream as the native side follows it: "hello" is `connected`, "messenger" an event; it reconnects when dropped. */
function streamSignals(service: DevService, token: string): SignalListener {
  return (callback) => {
    let stopped = false;
    let current: { close(): void } | undefined;
    void (async () => {
      while (!stopped) {
        const reader = await service.events(token);
        current = reader;
        if (stopped) return reader.close();
        for (;;) {
          const item = await reader.next(600_000).catch(() => ({ end: true as const }));
          if (stopped || "end" in item) break;
          if (!("event" in item)) continue;
          if (item.event === "hello") callback({ type: "connected" });
          else if (item.event === "messenger") callback({ type: "event", event: JSON.parse(item.data) as JsonValue });
          else if (item.event === "session") stopped = true;
        }
      }
    })();
    return () => {
      stopped = true;
      current?.close();
    };
  };
}

/** Answers once the client's state (or the effects it raised) satisfies the test, within the limit. */
function until(client: MessengerClient, test: (state: MessengerState) => boolean, limitMs = 5000): Promise<MessengerState> {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (!test(client.getSnapshot())) return false;
      stop();
      clearTimeout(timer);
      resolve(client.getSnapshot());
      return true;
    };
    // Effects follow the state change they belong to, so both wake the check.
    const stops = [client.subscribe(check), client.onEffect(() => check())];
    const stop = () => stops.forEach((s) => s());
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`the state did not come in time: ${JSON.stringify(client.getSnapshot()).slice(0, 3000)}`));
    }, limitMs);
    check();
  });
}

function collect(client: MessengerClient): Effect[] {
  const effects: Effect[] = [];
  client.onEffect((effect) => effects.push(effect));
  return effects;
}

/** A small PNG of the given size, in grey. */
function png(width: number, height: number): Uint8Array<ArrayBuffer> {
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 0, 0, 0, 0], 8);
  const rows = Buffer.alloc((width + 1) * height, 0x80);
  for (let y = 0; y < height; y++) rows[y * (width + 1)] = 0;
  const file = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return new Uint8Array(file);
}

describe("two clients chatting through the development service", () => {
  let service: DevService;
  const clients: MessengerClient[] = [];

  async function signedIn(user: string): Promise<MessengerClient> {
    const token = await service.token(user);
    const client = new MessengerClient({
      api: createMessengerApi(nodeTransport(service, token)),
      subscribe: streamSignals(service, token),
    });
    clients.push(client);
    client.connect();
    await client.start();
    if (client.getSnapshot().conn !== "online") await client.signIn();
    return client;
  }

  beforeAll(async () => {
    service = await startDevService({ args: ["--buzz-interval-ms", "0"] });
  }, 30_000);

  afterAll(async () => {
    for (const client of clients) client.dispose();
    await service?.stop();
  });

  it("text, BUZZ and a picture arrive with effects; typing and read marks cross; a dropped stream is recovered", async () => {
    const ann = await signedIn("ann");
    const bob = await signedIn("bob");
    const bobElsewhere = await signedIn("bob");
    const annEffects = collect(ann);
    const bobEffects = collect(bob);
    await until(bob, (s) => s.contacts.some((c) => c.handle === "ann" && c.presence.online));

    const style = { font: "comic" as const, size: 12, color: "teal" as const, bold: true, italic: false, underline: false };
    expect(ann.send("bob", "Hello Bob 👋", style)).toBe(true);
    await until(bob, () => bobEffects.some((e) => e.type === "message" && e.line.body === "Hello Bob 👋"));
    const text = bob.conversation("ann").lines.find((l) => l.body === "Hello Bob 👋")!;
    expect(text).toMatchObject({ from: "ann", kind: "text", data: { style } });
    await until(ann, () => ann.conversation("bob").lines.every((l) => l.pending === undefined));

    expect(bob.buzz("ann")).toBe(true);
    await until(ann, () => annEffects.some((e) => e.type === "buzz" && e.peer === "bob"));

    const bytes = new Blob([png(6, 4)], { type: "image/png" });
    expect(ann.sendPicture("bob", { bytes, width: 6, height: 4, animated: false, local: "blob:preview" }, "look")).toBe(true);
    await until(bob, () => bobEffects.some((e) => e.type === "message" && e.line.kind === "image"));
    const picture = bob.conversation("ann").lines.find((l) => l.kind === "image")!;
    expect(picture).toMatchObject({ body: "look", data: { picture: { width: 6, height: 4, animated: false } } });
    const sent = await until(ann, (s) => s.conversations.bob!.lines.some((l) => l.kind === "image" && l.seq > 0));
    expect(sent.conversations.bob!.lines.find((l) => l.kind === "image")!.data.picture?.local).toBe("blob:preview");

    ann.typing("bob");
    await until(bob, () => bob.conversation("ann").typing);
    ann.stopTyping("bob");
    await until(bob, () => !bob.conversation("ann").typing);

    await until(bobElsewhere, () => bobElsewhere.conversation("ann").unread > 0);
    bob.markRead("ann");
    await until(bobElsewhere, () => bobElsewhere.conversation("ann").unread === 0);

    // Ann's stream loses what is written to it, then drops; Bob's line of that gap comes back by resync.
    await service.control("POST", "/streams/stall", { user: "ann" });
    expect(bob.send("ann", "while you were away")).toBe(true);
    await until(bob, () => bob.conversation("ann").lines.some((l) => l.body === "while you were away" && l.seq > 0));
    expect(ann.conversation("bob").lines.some((l) => l.body === "while you were away")).toBe(false);
    await service.control("POST", "/streams/drop", { user: "ann" });
    await until(ann, () => ann.conversation("bob").lines.some((l) => l.body === "while you were away"));
    const lines = ann.conversation("bob").lines;
    expect(new Set(lines.map((l) => l.id)).size).toBe(lines.length);
    expect(annEffects.filter((e) => e.type === "message" && e.line.body === "while you were away")).toHaveLength(1);
    expect(ann.getSnapshot().conn).toBe("online");
  }, 30_000);
});
