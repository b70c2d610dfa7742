// The page process of the real app (one renderer holds every window's page) killed as the kernel's
// out-of-memory killer does, and the pages that come back after it.
import { readFileSync, readdirSync } from "node:fs";
import { waitFor } from "./harness.mjs";

/** The ids of the web engine's renderer processes of the app's process group `group`. */
export function rendererPids(group) {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(pgrp) !== group || state === "Z") continue;
      if (/(^|[\0 ])--type=renderer([\0 ]|$)/.test(readFileSync(`/proc/${entry}/cmdline`, "utf8"))) pids.push(Number(entry));
    } catch {
      // ended while it was read
    }
  }
  return pids;
}

/** Kills the app's page process (the renderer with the most memory: it holds every page) by its id, and answers the id once it has ended. */
export async function killPageProcess(app) {
  const pids = await waitFor("the page process", () => {
    const found = rendererPids(app.child.pid);
    return found.length > 0 ? found : null;
  });
  const resident = (pid) => {
    try {
      return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      return 0;
    }
  };
  const pid = pids.sort((a, b) => resident(b) - resident(a))[0];
  process.kill(pid, "SIGKILL");
  await waitFor(`the page process ${pid} to end`, () => !rendererPids(app.child.pid).includes(pid));
  return pid;
}

/**
 * Waits until a page at `path` + `query` other than those of `before` shows what `check` answers true
 * for, and answers it: each window takes a new page after a death, and may take another while it comes up.
 */
export async function renewedPage(app, before, what, path, check, query = "", timeout = 30000) {
  let found;
  const old = new Set(before.map((page) => page.target()));
  await waitFor(what, async () => {
    const targets = app.browser.targets().filter((t) => t.type() === "page" && t.url().startsWith(`vorn-app://localhost${path}${query}`) && !old.has(t));
    for (const target of targets) {
      const shown = await target.page();
      if (await check(shown).catch(() => false)) return (found = shown);
    }
    return null;
  }, { timeout });
  return found;
}
