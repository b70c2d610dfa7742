// A data folder on a small file system of the test's own (a tmpfs, mounted as root), which a test
// fills to the brim and frees again.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";

/** Mounting the small file system needs root; a suite that needs it is skipped otherwise. */
export const asRoot = process.getuid?.() === 0;

/** Runs a command of the test's own and fails with what it said when it does not succeed. */
function must(command, args) {
  const done = spawnSync(command, args, { encoding: "utf8" });
  assert.equal(done.status, 0, `${command} ${args.join(" ")}: ${done.stderr}`);
}

/** The small file system at `home`'s data folder: `mount` it, `fill` it, `free` it, `unmount` it. */
export function smallDataFolder(home) {
  const fillers = [join(home.dataHome, "filler-large"), join(home.dataHome, "filler-pages")];
  return {
    mount() {
      mkdirSync(home.dataHome, { recursive: true });
      must("mount", ["-t", "tmpfs", "-o", "size=96m,mode=0700", "tmpfs", home.dataHome]);
    },
    /** Fills it to its last page: large blocks first, then single pages. */
    fill() {
      for (const [file, block] of [[fillers[0], "1M"], [fillers[1], "4k"]]) {
        const done = spawnSync("dd", ["if=/dev/zero", `of=${file}`, `bs=${block}`], { encoding: "utf8" });
        assert.match(done.stderr, /No space left on device/, "dd ran until the file system was full");
      }
    },
    free: () => fillers.forEach((file) => rmSync(file, { force: true })),
    unmount: () => spawnSync("umount", [home.dataHome]),
  };
}
