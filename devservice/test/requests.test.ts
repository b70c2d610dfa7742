import assert from "node:assert/strict";
import { request } from "node:https";
import { after, before, describe, it } from "node:test";
import { startDevService, type DevService } from "../src/testing.ts";

describe("a request target that is no URL", () => {
    let service: DevService;
    before(async () => (service = await startDevService()));
    after(() => service.stop());

    // node's client sends the path as given, so the request line carries exactly this target.
    const raw = (target: string) =>
        new Promise<{ status: number; body: string }>((ok, fail) => {
            const req = request({ host: "127.0.0.1", port: service.port, servername: "localhost", path: target, ca: service.ca, agent: false }, (res) => {
                let body = "";
                res.setEncoding("utf8");
                res.on("data", (chunk: string) => (body += chunk));
                res.on("end", () => ok({ status: res.statusCode ?? 0, body }));
                res.on("error", fail);
            });
            req.on("error", fail);
            req.end();
        });

    it("gets a 400 and the service goes on", async () => {
        for (const target of ["//[", "http://[/", "http://a:99999/", "//a:99999/x"]) {
            const answer = await raw(target);
            assert.equal(answer.status, 400, target);
            assert.match(JSON.parse(answer.body).error.message, /isn't a URL/, target);
            const info = await service.control("GET", "/info");
            assert.equal(info.status, 200, `the service still answers after ${target}`);
        }
        assert.equal(service.process.exitCode, null);
    });
});
