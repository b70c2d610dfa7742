// The release manifest the updater polls, and the release files it names; set by the control endpoint.
import { HttpError, sendBytes, sendEmpty, sendJson, type Router } from "./http.ts";

export class Releases {
    manifest: unknown = null; // null: no update offered (204)
    files = new Map<string, { type: string; bytes: Buffer }>();

    clear(): void {
        this.manifest = null;
        this.files.clear();
    }

    register(router: Router): void {
        router.add("GET", "/download/messenger/latest.json", (ctx) =>
            this.manifest === null ? sendEmpty(ctx, 204) : sendJson(ctx, 200, this.manifest),
        );
        router.add("GET", "/download/messenger/files/:name", (ctx) => {
            const file = this.files.get(ctx.params.name!);
            if (!file) throw new HttpError(404, "Not found");
            sendBytes(ctx, file.type, file.bytes, { "cache-control": "no-store" });
        });
    }
}
