// Starts the development service. The first line on stdout is "listening https://localhost:PORT",
// the second "control-key KEY"; everything else goes to stderr.
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Service } from "./service.ts";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const env = process.env;

const usage = `usage: devservice [options]
  --port N              port on 127.0.0.1 (0 picks a free one; env VORN_DEV_PORT; default 8443)
  --control-key KEY     key of the control endpoint (env VORN_DEV_CONTROL_KEY; default random)
  --certs DIR           certificate folder (env VORN_DEV_CERTS; default devservice/certs, made if missing)
  --keepalive-ms N      event-stream comment period (default 20000)
  --ring-timeout-ms N   how long a call rings (default 30000)
  --buzz-interval-ms N  least time between two BUZZes to one peer (default 10000)
  --no-gifs             the service offers no GIF search
  --peer ACCOUNT        run the scripted peer as that seeded account (e.g. bob)
  --default-user NAME   account the sign-in page offers first (default ann)
  --state FILE          keep the state in FILE between runs (default: none, every start is the seed)
  --fresh               with --state: start from the seed, replacing what FILE holds
  --quiet               no request log on stderr`;

function number(text: string | undefined, fallback: number, name: string): number {
    if (text === undefined || text === "") return fallback;
    const value = Number(text);
    if (!Number.isInteger(value) || value < 0) {
        process.stderr.write(`${name} must be a whole number\n${usage}\n`);
        process.exit(2);
    }
    return value;
}

let args;
try {
    args = parseArgs({
        options: {
            port: { type: "string" },
            "control-key": { type: "string" },
            certs: { type: "string" },
            "keepalive-ms": { type: "string" },
            "ring-timeout-ms": { type: "string" },
            "buzz-interval-ms": { type: "string" },
            "no-gifs": { type: "boolean" },
            peer: { type: "string" },
            "default-user": { type: "string" },
            state: { type: "string" },
            fresh: { type: "boolean" },
            quiet: { type: "boolean" },
            help: { type: "boolean" },
        },
    }).values;
} catch (e) {
    process.stderr.write(`${(e as Error).message}\n${usage}\n`);
    process.exit(2);
}
if (args.help) {
    process.stdout.write(`${usage}\n`);
    process.exit(0);
}

const certDir = resolve(args.certs ?? env.VORN_DEV_CERTS ?? join(root, "certs"));
if (!["server.pem", "server.key", "release.key", "release.pub"].every((name) => existsSync(join(certDir, name)))) {
    const made = spawnSync("bash", [join(root, "scripts", "make-certs")], {
        stdio: ["ignore", "inherit", "inherit"],
        env: { ...env, VORN_DEV_CERTS: certDir },
    });
    if (made.status !== 0) {
        process.stderr.write("could not make the development certificates\n");
        process.exit(1);
    }
}

const stateFile = args.state;
if (args.fresh && !stateFile) {
    process.stderr.write(`--fresh needs --state\n${usage}\n`);
    process.exit(2);
}

const service = new Service({
    port: number(args.port ?? env.VORN_DEV_PORT, 8443, "--port"),
    certDir,
    controlKey: args["control-key"] ?? env.VORN_DEV_CONTROL_KEY ?? randomBytes(24).toString("base64url"),
    keepaliveMs: number(args["keepalive-ms"], 20_000, "--keepalive-ms") || 20_000,
    ringTimeoutMs: number(args["ring-timeout-ms"], 30_000, "--ring-timeout-ms"),
    buzzIntervalMs: number(args["buzz-interval-ms"], 10_000, "--buzz-interval-ms"),
    gifs: !args["no-gifs"],
    peer: args.peer,
    defaultUser: args["default-user"] ?? "ann",
    log: !args.quiet,
    stateFile: stateFile ? resolve(stateFile) : undefined,
    fresh: args.fresh,
});
if (args.peer && !service.world.accounts.has(args.peer)) {
    process.stderr.write(`--peer: there's no seeded account ${args.peer}\n`);
    process.exit(2);
}
if (!service.world.accounts.has(service.options.defaultUser)) {
    process.stderr.write(`--default-user: there's no seeded account ${service.options.defaultUser}\n`);
    process.exit(2);
}

try {
    await service.listen();
} catch (e) {
    process.stderr.write(`cannot listen: ${(e as Error).message}\n`);
    process.exit(1);
}
process.stdout.write(`listening ${service.origin}\ncontrol-key ${service.options.controlKey}\n`);

// The service ends once it has written its last state. Under `make run` a Ctrl-C reaches it as SIGINT
// and scripts/run-dev then sends SIGTERM: a second signal does not cut the first one's stop short.
let stopping = false;
const stop = () => {
    if (stopping) return;
    stopping = true;
    void service.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
process.on("SIGHUP", stop);
