// Starts the local development service on a free port for one test file, and talks to its control endpoint.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { Agent, request } from "node:https";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("../../devservice/", import.meta.url));
export const devCaFile = `${root}certs/ca.pem`;

/** Starts the service; `port` 0 picks a free one, `args` are further options (a scripted peer, say). */
export async function startDevService({ port = 0, args = [] } = {}) {
  const child = spawn(`${root}bin/devservice`, ["--port", String(port), "--quiet", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const lines = createInterface({ input: child.stdout });
  const header = [];
  for await (const line of lines) {
    header.push(line);
    if (header.length === 2) break;
  }
  const origin = /^listening (\S+)/.exec(header[0] ?? "")?.[1];
  const key = /^control-key (\S+)/.exec(header[1] ?? "")?.[1];
  if (!origin || !key) throw new Error(`the development service did not start: ${header.join(" | ")}`);
  const agent = new Agent({ ca: readFileSync(devCaFile) });

  function control(path, body, method = body === undefined ? "GET" : "POST") {
    return new Promise((resolve, reject) => {
      const req = request(
        `${origin}/_control/${path}`,
        { method, agent, headers: { "x-control-key": key, "content-type": "application/json" } },
        (response) => {
          let text = "";
          response.setEncoding("utf8");
          response.on("data", (chunk) => (text += chunk));
          response.on("end", () => resolve({ status: response.statusCode, body: text ? JSON.parse(text) : null }));
        },
      );
      req.on("error", reject);
      req.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  return {
    origin,
    key,
    control,
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return exited;
    },
  };
}

/** GETs `url` with the session `token`, answering the status and the body's bytes. */
export function getBytes(url, token) {
  return new Promise((resolve, reject) => {
    const req = request(url, { ca: readFileSync(devCaFile), headers: { authorization: `Bearer ${token}` } }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, bytes: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.end();
  });
}
