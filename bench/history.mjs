// The long-conversation rows of `make bench`: a conversation of 2,000 lines written by the
// development service, opened in its window and scrolled to its first line a page at a time, as a
// reader does. Each page is timed in the page itself, from the scroll to the top to the frame after
// its lines came in (the fetch from the service included), with the engine's own script, layout and
// style time for the page from its remote-debugging port; memory is measured once the first page is
// shown and again at the top, after a garbage collection, and divided by the lines added.
//
// Called from bench/run.mjs with its helpers; `node bench/run.mjs --only history` runs these rows alone.

const historyLines = 2000;
const peer = "bob";
// Each page must come in within this; the whole conversation has 40 of them.
const pageDeadlineMs = 20000;

// In the conversation's page: scrolls the log to its top and waits for the lines of the next older
// page, then for the frame that shows them. Answers the times (ms, on the page's clock) and the log.
function olderPageInPage(deadlineMs) {
  const log = document.querySelector(".vm-log");
  const count = () => log.querySelectorAll(".vm-line").length;
  const before = count();
  const firstBefore = log.querySelector(".vm-line");
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const timer = setTimeout(() => {
      watcher.disconnect();
      reject(new Error(`no older lines came in ${deadlineMs} ms (${before} lines in the log)`));
    }, deadlineMs);
    const watcher = new MutationObserver(() => {
      if (count() === before) return;
      watcher.disconnect();
      clearTimeout(timer);
      const inserted = performance.now();
      // After the next frame's callbacks the frame is drawn; a message posted then runs after it.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          const top = firstBefore.getBoundingClientRect().top - log.getBoundingClientRect().top;
          resolve({
            ms: performance.now() - started,
            insertedMs: inserted - started,
            lines: count(),
            more: log.querySelector(".vm-older") !== null,
            // Where the former first line is now, relative to the log's top: kept on screen by the view.
            formerFirstTop: top,
          });
        };
        channel.port2.postMessage(null);
      });
    });
    watcher.observe(log, { childList: true, subtree: true });
    log.scrollTop = 0;
  });
}

// In the conversation's page: waits until the first page is in the log and drawn.
function firstPageInPage(deadlineMs) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const check = () => {
      if (document.querySelectorAll(".vm-log .vm-line").length >= 20) {
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.timeOrigin + performance.now());
          channel.port2.postMessage(null);
        });
        return;
      }
      if (performance.now() - started > deadlineMs) return reject(new Error("the first page of lines did not come"));
      setTimeout(check, 2);
    };
    check();
  });
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map(({ name, value }) => [name, value]));
}

async function collectGarbage(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
}

export async function history({ runs, keyringHome, signedInSession, openConversations, now, sleep, settleMs, treePss, totalMiB, median, spread }) {
  const results = { open: [], first: [], last: [], medianPage: [], worstRatio: [], lastRatio: [], total: [], pages: [], script: [], layout: [], style: [], pssPerLine: [], heapPerLine: [], nodesPerLine: [], pssOpen: [], pssTop: [], pssKinds: [], trend: [], perThousand: [], kept: [] };
  for (let run = 0; run < runs; run++) {
    await signedInSession(keyringHome, async ({ app, buddyList, service }) => {
      const seeded = await service.control("history", { user: "ann", with: peer, count: historyLines });
      if (seeded.status !== 200) throw new Error(`the service did not write the history: ${JSON.stringify(seeded)}`);
      const button = await buddyList.waitForSelector("button.vm-signin-btn", { timeout: 30000 });
      await button.click();
      await buddyList.waitForSelector(".vm-list .vm-row", { timeout: 30000 });
      await sleep(settleMs);
      // From the window's creation to its first page of lines drawn (found from when the page is
      // reachable on: at worst a little late).
      const openedAt = now();
      const [chat] = await openConversations(app, buddyList, [peer]);
      results.open.push((await chat.evaluate(firstPageInPage, 30000)) - openedAt);
      await sleep(settleMs);
      const cdp = await chat.createCDPSession();
      await cdp.send("Performance.enable");
      await collectGarbage(cdp);
      const pssOpen = treePss(app.child.pid);
      const atOpen = { pss: totalMiB(pssOpen), engine: await metrics(cdp), lines: await chat.$$eval(".vm-log .vm-line", (all) => all.length) };
      const pages = [];
      const engine = { script: [], layout: [], style: [] };
      let kept = 0;
      for (;;) {
        const before = await metrics(cdp);
        const page = await chat.evaluate(olderPageInPage, pageDeadlineMs);
        const after = await metrics(cdp);
        pages.push(page.ms);
        engine.script.push((after.ScriptDuration - before.ScriptDuration) * 1000);
        engine.layout.push((after.LayoutDuration - before.LayoutDuration) * 1000);
        engine.style.push((after.RecalcStyleDuration - before.RecalcStyleDuration) * 1000);
        // The reader's place: the line that was first stays below the lines put before it.
        if (page.formerFirstTop > 0) kept++;
        if (!page.more) break;
      }
      const first = await chat.$eval(".vm-log .vm-line .vm-msg", (el) => el.textContent);
      if (first !== "Hi Bob!") throw new Error(`the log's first line is ${JSON.stringify(first)}, not the conversation's first`);
      await sleep(settleMs);
      await collectGarbage(cdp);
      const pssTop = treePss(app.child.pid);
      const atTop = { pss: totalMiB(pssTop), engine: await metrics(cdp) };
      const lines = await chat.$$eval(".vm-log .vm-line", (all) => all.length);
      const added = lines - atOpen.lines;
      results.pages.push(pages.length);
      results.first.push(pages[0]);
      results.last.push(pages.at(-1));
      results.medianPage.push(median(pages));
      results.worstRatio.push(Math.max(...pages) / pages[0]);
      results.lastRatio.push(pages.at(-1) / pages[0]);
      results.total.push(pages.reduce((sum, ms) => sum + ms, 0));
      results.script.push(engine.script);
      results.layout.push(engine.layout);
      results.style.push(engine.style);
      results.pssOpen.push(atOpen.pss);
      results.pssTop.push(atTop.pss);
      results.pssPerLine.push(((atTop.pss - atOpen.pss) * 1024) / added);
      const kinds = new Set([...pssOpen, ...pssTop].map(({ kind }) => kind));
      const ofKind = (processes, kind) => totalMiB(processes.filter((p) => p.kind === kind));
      results.pssKinds.push(Object.fromEntries([...kinds].map((kind) => [kind, ((ofKind(pssTop, kind) - ofKind(pssOpen, kind)) * 1024) / added])));
      // How much a page costs more for each thousand lines already in the log: the slope of the
      // least-squares line through the pages' times (the lines held grow by 50 a page).
      const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
      const at = pages.map((_, i) => i);
      const [meanAt, meanMs] = [mean(at), mean(pages)];
      const slope = at.reduce((sum, i) => sum + (i - meanAt) * (pages[i] - meanMs), 0) / at.reduce((sum, i) => sum + (i - meanAt) ** 2, 0);
      results.perThousand.push((slope * 1000) / 50);
      const firstFive = median(pages.slice(0, 5));
      results.trend.push(median(pages.slice(-5)) / firstFive);
      results.heapPerLine.push((atTop.engine.JSHeapUsedSize - atOpen.engine.JSHeapUsedSize) / 1024 / added);
      results.nodesPerLine.push((atTop.engine.Nodes - atOpen.engine.Nodes) / added);
      results.kept.push(kept === pages.length ? 1 : 0);
      await cdp.detach();
    });
  }
  const row = (name, values, digits, unit) => console.log(`${name.padEnd(40)} ${spread(values, digits, unit)}`);
  const at = (lists, pick) => lists.map(pick);
  console.log(`conversation of ${historyLines} lines (${results.pages[0]} older pages of 50, to the top):`);
  row("  open → first page shown", results.open, 0, " ms");
  row("  older page: the first", results.first, 1, " ms");
  row("  older page: the median", results.medianPage, 1, " ms");
  row("  older page: the last (at the top)", results.last, 1, " ms");
  row("  older page: slowest / first", results.worstRatio, 2, "×");
  row("  older page: last / first", results.lastRatio, 2, "×");
  row("  older page: last 5 / first 5 (medians)", results.trend, 2, "×");
  row("  older page: more per 1000 lines held", results.perThousand, 1, " ms");
  row("  every older page, in all", results.total.map((ms) => ms / 1000), 2, " s");
  for (const [name, lists] of [["script", results.script], ["layout", results.layout], ["style", results.style]]) {
    console.log(`${`  engine ${name}, first / last page`.padEnd(40)} ${spread(at(lists, (l) => l[0]), 1, " ms")} / ${spread(at(lists, (l) => l.at(-1)), 1, " ms")}`);
  }
  row("  PSS, whole tree, first page shown", results.pssOpen, 0, " MiB");
  row("  PSS, whole tree, at the top", results.pssTop, 0, " MiB");
  row("  memory per line added: PSS", results.pssPerLine, 1, " KiB");
  const kinds = [...new Set(results.pssKinds.flatMap((k) => Object.keys(k)))].sort();
  console.log(`    by process: ${kinds.map((kind) => `${kind} ${spread(results.pssKinds.map((k) => k[kind] ?? 0), 1, " KiB")}`).join(", ")}`);
  row("  memory per line added: JS heap", results.heapPerLine, 2, " KiB");
  row("  memory per line added: DOM nodes", results.nodesPerLine, 1, "");
  if (results.kept.some((k) => !k)) console.log("  NOTE: in some run a page did not keep the reader's place");
}
