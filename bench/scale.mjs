// The scale rows of `make bench`: the buddy list signed in with N contacts (the development service's
// crowd: half of them online, spread over five groups, besides the seed's own seven), for each N:
// Sign In to the list painted, idle cores (visible and hidden), memory by process, ten presence
// changes a second (cores, and change to row), and the search box keystroke by keystroke.
// Called by run.mjs, which hands over its measuring helpers (`--only scale` runs these rows alone).

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const now = () => performance.timeOrigin + performance.now();

/** The sign-in screen's own phases after the click (the coin's animation, then the step to the list). */
export const signInPhasesMs = 1800 + 450;

/** How a measurement that did not finish shows: the page stopped answering within its deadline. */
class Unanswered extends Error {}

// Runs `body` on the page with a deadline; a page that does not answer in time is reported as such.
async function within(ms, what, body) {
  let timer;
  const deadline = new Promise((_, fail) => (timer = setTimeout(() => fail(new Unanswered(`${what}: no answer within ${ms / 1000} s`)), ms)));
  try {
    return await Promise.race([body(), deadline]);
  } finally {
    clearTimeout(timer);
  }
}

// In the page, before the click: records, frame by frame, when the list first shows a full screen of
// rows (or all of its rows, when they fit), and the longest task meanwhile.
async function watchListPainted(page) {
  await page.evaluate(() => {
    const watch = { painted: null, rows: 0, longest: 0 };
    window.__scale = watch;
    try {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) watch.longest = Math.max(watch.longest, entry.duration);
      }).observe({ type: "longtask", buffered: false });
    } catch {
      // no long-task entries in this engine: the figure stays 0
    }
    const filled = () => {
      const list = document.querySelector(".vm-list");
      const rows = list ? [...list.querySelectorAll(".vm-row")] : [];
      if (rows.length === 0) return false;
      // The rows reach the list's bottom edge, or the whole list fits above it.
      const bottom = list.getBoundingClientRect().bottom;
      return list.scrollHeight <= list.clientHeight + 1 || rows.some((row) => row.getBoundingClientRect().bottom >= bottom);
    };
    const frame = () => {
      if (filled()) {
        // The frame after the one that held the rows: they have been painted by then.
        requestAnimationFrame(() => {
          watch.painted = performance.timeOrigin + performance.now();
          watch.rows = document.querySelectorAll(".vm-list .vm-row").length;
        });
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

// Ten presence changes a second for `seconds`: every other one a status change of an online contact
// whose row is on screen (busy and back: its coin's state changes, its place does not), timed from the
// request to the row showing it; the others sign a random crowd contact in or out (rows move, rows
// flash, "has signed in" toasts come), timed only in the cores they cost.
async function presenceChanges(page, service, crowd, seconds, treeCores, pid) {
  const watched = await page.evaluate(() => {
    const list = document.querySelector(".vm-list").getBoundingClientRect();
    return [...document.querySelectorAll('.vm-list .vm-row:not([data-offline])')]
      .filter((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= list.top && box.bottom <= list.bottom && row.querySelector('.vm-contact-coin[data-state="online"]');
      })
      .map((row) => row.id.slice("vm-row-".length))
      .filter((key) => key.startsWith("crowd"))
      .slice(0, 6);
  });
  if (watched.length === 0) throw new Error("no online crowd contact on screen to watch");
  await page.evaluate(() => {
    const expected = new Map();
    const seen = {};
    const check = () => {
      for (const [key, { state, seq }] of expected) {
        const coin = document.querySelector(`#vm-row-${CSS.escape(key)} .vm-contact-coin`);
        if (coin?.getAttribute("data-state") === state) {
          seen[seq] = performance.timeOrigin + performance.now();
          expected.delete(key);
        }
      }
    };
    new MutationObserver(check).observe(document.querySelector(".vm-list"), { subtree: true, childList: true, attributes: true, attributeFilter: ["data-state"] });
    window.__presence = { expect: (key, state, seq) => (expected.set(key, { state, seq }), check()), seen };
  });
  // Those signing in and out are of the other groups, so that the watched rows keep their places.
  const others = crowd.filter((_, i) => i % 5 !== 0);
  const online = new Map(crowd.map((handle, i) => [handle, i % 2 === 0]));
  const busy = new Map();
  const sentAt = [];
  let failed = null;
  const used = await treeCores(pid, async () => {
    const started = now();
    for (let tick = 0; now() - started < seconds * 1000; tick++) {
      await sleep(Math.max(0, started + tick * 100 - now()));
      let change;
      if (tick % 2 === 0) {
        const key = watched[(tick / 2) % watched.length];
        const next = !busy.get(key);
        busy.set(key, next);
        const seq = sentAt.length;
        await page.evaluate((key, state, seq) => window.__presence.expect(key, state, seq), key, next ? "busy" : "online", seq).catch(() => {});
        sentAt.push(now());
        change = { handle: key, online: true, status: next ? "phone" : "available" };
      } else {
        const handle = others[Math.floor(Math.random() * others.length)];
        online.set(handle, !online.get(handle));
        change = { handle, online: online.get(handle) };
      }
      const answer = await service.control("presence", { changes: [change] });
      if (answer.status !== 200) failed = `the service did not take the change: ${JSON.stringify(answer)}`;
    }
    // What is still on its way is waited for, within a deadline, and counted as late as it arrives.
    await waitUntil(() => page.evaluate((n) => Object.keys(window.__presence.seen).length >= n, sentAt.length), 30000);
  });
  if (failed) throw new Error(failed);
  const seen = await within(20000, "the presence arrivals", () => page.evaluate(() => window.__presence.seen));
  const latencies = sentAt.map((at, seq) => (seen[seq] === undefined ? Infinity : seen[seq] - at));
  return { cores: used.total, kinds: used.byKind, latencies };
}

async function waitUntil(check, ms) {
  const deadline = now() + ms;
  while (now() < deadline) {
    const done = await within(Math.max(1000, deadline - now()), "a check", check).catch(() => false);
    if (done) return true;
    await sleep(100);
  }
  return false;
}

// Types `text` into the search box and then clears it (select all, then Backspace), timing each key
// from its keydown to the frame after its change.
async function searchKeystrokes(page, text) {
  await page.evaluate(() => {
    const input = document.querySelector('input[aria-label="Find a contact"]');
    const times = [];
    let downAt = null;
    input.addEventListener("keydown", (event) => (downAt = event.timeStamp));
    input.addEventListener("input", () => {
      const at = downAt;
      requestAnimationFrame(() => setTimeout(() => times.push(performance.now() - at), 0));
    });
    window.__search = times;
  });
  await page.focus('input[aria-label="Find a contact"]');
  const keys = [...text.split("").map((key) => async () => page.keyboard.press(key)), async () => {
    await page.keyboard.down("Control");
    await page.keyboard.press("a");
    await page.keyboard.up("Control");
    await page.keyboard.press("Backspace");
  }];
  for (const [i, press] of keys.entries()) {
    await press();
    if (!(await waitUntil(() => page.evaluate((n) => window.__search.length >= n, i + 1), 30000))) break;
    await sleep(200);
  }
  return page.evaluate(() => window.__search).catch(() => []);
}

/**
 * The scale rows. `tools` are run.mjs's helpers; `counts` the list sizes; `runs` how often each is
 * measured; `idleSeconds` and `changeSeconds` the windows of the idle and presence rows.
 */
export async function scale(keyringHome, tools, { counts, runs, idleSeconds, changeSeconds }) {
  const { signedInSession, treeCores, treePss, totalMiB, reportBreakdown, spread, median, percentile, loadAverage, invoke, waitFor, settleMs } = tools;
  const rows = new Map();
  for (const count of counts) {
    const r = { visibleKinds: [], hiddenKinds: [], changeKinds: [], signIn: [], afterPhases: [], longest: [], visible: [], hidden: [], pss: [], processes: [], changeCores: [], p50: [], p99: [], first: [], keys: [], clear: [], load: [], unanswered: [] };
    rows.set(count, r);
    for (let run = 0; run < runs; run++) {
      await signedInSession(keyringHome, async ({ app, buddyList, service }) => {
        const added = await service.control("crowd", { user: "ann", count });
        if (added.status !== 200) throw new Error(`the crowd was not added: ${JSON.stringify(added)}`);
        const crowd = added.body.handles;
        const signIn = await buddyList.waitForSelector("::-p-text(Sign In)", { timeout: 60000 });
        await watchListPainted(buddyList);
        const clicked = now();
        await signIn.click();
        try {
          const painted = await within(120000, "the list", () => waitFor("the list painted", () => buddyList.evaluate(() => window.__scale.painted), { timeout: 120000, interval: 50 }));
          r.signIn.push(painted - clicked);
          r.afterPhases.push(painted - clicked - signInPhasesMs);
          r.longest.push(await buddyList.evaluate(() => window.__scale.longest));
          await sleep(settleMs);
          const processes = treePss(app.child.pid);
          r.processes.push(processes);
          r.pss.push(totalMiB(processes));
          const visibleUse = await treeCores(app.child.pid, () => sleep(idleSeconds * 1000));
          r.visible.push(visibleUse.total);
          r.visibleKinds.push(visibleUse.byKind);
          const changes = await presenceChanges(buddyList, service, crowd, changeSeconds, treeCores, app.child.pid);
          r.changeCores.push(changes.cores);
          r.changeKinds.push(changes.kinds);
          r.p50.push(percentile(changes.latencies, 50));
          r.p99.push(percentile(changes.latencies, 99));
          await sleep(settleMs);
          // A letter that most names hold, then two that narrow the list down, then clearing the box.
          const keys = await searchKeystrokes(buddyList, "ada");
          if (keys.length < 4) throw new Unanswered(`the search answered ${keys.length} of 4 keys`);
          r.first.push(keys[0]);
          r.keys.push(Math.max(...keys.slice(0, -1)));
          r.clear.push(keys.at(-1));
          const hidden = await invoke(buddyList, "plugin:window|hide", { label: "buddy-list" });
          if (!hidden.ok) throw new Error(`the buddy list did not hide: ${hidden.error}`);
          await waitFor("the buddy list's page to be hidden", () => buddyList.evaluate(() => document.visibilityState === "hidden"), { timeout: 30000 });
          await sleep(settleMs);
          const hiddenUse = await treeCores(app.child.pid, () => sleep(idleSeconds * 1000));
          r.hidden.push(hiddenUse.total);
          r.hiddenKinds.push(hiddenUse.byKind);
        } catch (error) {
          if (!(error instanceof Unanswered || /timed? ?out/i.test(error.message))) throw error;
          r.unanswered.push(error.message);
        }
        r.load.push(loadAverage());
      });
    }
  }

  const show = (values, digits, unit) => (values.length === 0 ? "unanswered" : spread(values, digits, unit));
  const ms = (values) => show(values.filter(Number.isFinite), 0, " ms") + (values.some((v) => !Number.isFinite(v)) ? " (some never shown)" : "");
  const line = (name, pick) => console.log(`${name.padEnd(40)} ${counts.map((n) => `N=${n}: ${pick(rows.get(n))}`).join(" | ")}`);
  console.log(`scale: the buddy list with N crowd contacts (half online, five groups) besides the seed's 7; median (min–max) over ${runs} runs`);
  line("  Sign In to the list painted", (r) => show(r.signIn, 0, " ms"));
  line(`    after the screen's phases (${signInPhasesMs} ms)`, (r) => show(r.afterPhases, 0, " ms"));
  line("    longest task", (r) => show(r.longest, 0, " ms"));
  line(`  idle cores, visible (${idleSeconds} s)`, (r) => show(r.visible, 3, ""));
  line(`  idle cores, hidden (${idleSeconds} s)`, (r) => show(r.hidden, 3, ""));
  line("  memory (PSS, whole tree)", (r) => show(r.pss, 0, " MiB"));
  for (const n of counts) if (rows.get(n).processes.length) reportBreakdown(`    per process, N=${n}`, rows.get(n).processes);
  line(`  10 presence changes/s (${changeSeconds} s): cores`, (r) => show(r.changeCores, 3, ""));
  line("    change to row, p50", (r) => ms(r.p50));
  line("    change to row, p99", (r) => ms(r.p99));
  line("  search: first key", (r) => show(r.first, 0, " ms"));
  line("    slowest typed key", (r) => show(r.keys, 0, " ms"));
  line("    clearing the box", (r) => show(r.clear, 0, " ms"));
  const kinds = (runsOfKinds) => {
    const names = [...new Set(runsOfKinds.flatMap((k) => Object.keys(k)))].sort();
    return names.map((kind) => `${kind} ${median(runsOfKinds.map((k) => k[kind] ?? 0)).toFixed(3)}`).join(", ");
  };
  for (const n of counts) {
    const r = rows.get(n);
    if (r.visibleKinds.length) console.log(`  N=${n}: cores by process (medians): idle visible ${kinds(r.visibleKinds)}; hidden ${kinds(r.hiddenKinds)}; presence changes ${kinds(r.changeKinds)}`);
    console.log(`  N=${n}: load average after each run: ${r.load.join(" | ")}${r.unanswered.length ? `; unanswered: ${r.unanswered.join("; ")}` : ""}`);
  }
}
