// The chat rows of `make bench`: a minute of chatting in a conversation window, signed in against the
// development service with its scripted peer, against a reference that does the same visible work
// with the bare web engine (bench_chat_window: a window of a conversation's size, the program's
// engine switches and window drawing, one page with a log and a text box). Both are driven by the
// same typing, one run of each in turn, and measured over the main process, the renderer and the
// whole process tree. The engine's own timings of each page are printed beside them, as the first
// place to look when the ratio moves.

const appLog = { field: "textarea.vm-textarea", answers: ".vm-log .vm-line .vm-msg" };
const referenceLog = { field: "textarea", answers: "#log > div" };

/**
 * One message a second for `seconds`, typed into the text box `field` and sent with Enter; the peer
 * answers each (typing first). Answers how many were sent.
 */
export async function chatFor(page, seconds, field, { now, sleep }) {
  const started = now();
  let sent = 0;
  while (now() - started < seconds * 1000 - 500) {
    await page.focus(field);
    await page.keyboard.type(`message ${sent} of the benchmark, how are you?`);
    await page.keyboard.press("Enter");
    sent++;
    await sleep(Math.max(0, started + sent * 1000 - now()));
  }
  await sleep(Math.max(0, started + seconds * 1000 - now()));
  return sent;
}

/** Waits until the log shows the peer's answer to each of the `sent` messages. */
async function waitForAnswers(page, sent, answers, waitFor) {
  const answered = await waitFor("the peer's answers in the log", () =>
    page.evaluate((selector, want) => {
      const count = [...document.querySelectorAll(selector)].filter((line) => line.textContent.includes("You said: message")).length;
      return count >= want ? count : 0;
    }, answers, sent), { timeout: 20000, interval: 200 });
  if (answered < sent) throw new Error(`the peer answered ${answered} of ${sent} messages`);
}

// The engine's counters of one page (its main thread's work for that page), over the remote-debugging
// port: what `engineRates` takes apart.
const counters = ["TaskDuration", "ScriptDuration", "RecalcStyleDuration", "RecalcStyleCount", "LayoutDuration", "LayoutCount"];

async function engineCounters(page) {
  const session = await page.createCDPSession();
  await session.send("Performance.enable");
  const read = async () => Object.fromEntries((await session.send("Performance.getMetrics")).metrics.filter(({ name }) => counters.includes(name)).map(({ name, value }) => [name, value]));
  return { read, detach: () => session.detach().catch(() => {}) };
}

/** Reads the counters of `pages` (by name) around `during`; answers them per second for each page. */
async function engineRates(pages, during) {
  const watched = await Promise.all(Object.entries(pages).map(async ([name, page]) => ({ name, ...(await engineCounters(page)) })));
  try {
    const before = await Promise.all(watched.map(({ read }) => read()));
    const started = performance.now();
    const result = await during();
    const after = await Promise.all(watched.map(({ read }) => read()));
    const seconds = (performance.now() - started) / 1000;
    const rates = Object.fromEntries(watched.map(({ name }, i) => [name, Object.fromEntries(counters.map((counter) => [counter, ((after[i][counter] ?? 0) - (before[i][counter] ?? 0)) / seconds]))]));
    return { result, rates };
  } finally {
    await Promise.all(watched.map(({ detach }) => detach()));
  }
}

function engineLine(name, runsOfRates, spread) {
  const of = (counter) => runsOfRates.map((rates) => rates[counter]);
  return `${name}: main thread ${spread(of("TaskDuration"), 3)}, script ${spread(of("ScriptDuration"), 3)}, ` +
    `style ${spread(of("RecalcStyleDuration"), 4)} in ${spread(of("RecalcStyleCount"), 1)} recalcs/s, ` +
    `layout ${spread(of("LayoutDuration"), 4)} in ${spread(of("LayoutCount"), 1)}/s`;
}

/**
 * The chat rows. `bench` holds what run.mjs measures with: `runs`, `seconds`, `settleMs`, the
 * reference binary, `session` (runs a body in a signed-in program with the scripted peer),
 * `openChat`, `launch`, `makeHome`, `environment`, `firstPaint`, `treeCores`, `report`, `spread`,
 * `loadAverage`, `waitFor`, `now` and `sleep`.
 */
export async function chatRows(bench) {
  const { runs, seconds, settleMs, referenceBinary, sleep, treeCores } = bench;
  const results = { app: [], reference: [], appEngine: [], referenceEngine: [], load: [] };

  const app = () => bench.session(async ({ app, buddyList }) => {
    const chat = await bench.openChat(app, buddyList, "bob");
    await sleep(settleMs);
    let sent = 0;
    const { rates } = await engineRates({ chat, buddyList }, async () => {
      results.app.push(await treeCores(app.child.pid, async () => {
        sent = await chatFor(chat, seconds, appLog.field, bench);
      }));
    });
    results.appEngine.push(rates);
    await waitForAnswers(chat, sent, appLog.answers, bench.waitFor);
  });

  const reference = async () => {
    const home = bench.makeHome();
    const program = await bench.launch(referenceBinary, bench.environment(home));
    try {
      const page = await program.page("bench-chat://");
      await bench.firstPaint(page);
      await page.waitForSelector(referenceLog.field, { timeout: 30000 });
      await sleep(settleMs);
      let sent = 0;
      const { rates } = await engineRates({ page }, async () => {
        results.reference.push(await treeCores(program.child.pid, async () => {
          sent = await chatFor(page, seconds, referenceLog.field, bench);
        }));
      });
      results.referenceEngine.push(rates);
      await waitForAnswers(page, sent, referenceLog.answers, bench.waitFor);
    } finally {
      await program.stop();
      home.remove();
    }
  };

  // Which goes first changes from run to run, so that a load that rises or falls over the rows
  // weighs on both alike.
  for (let run = 0; run < runs; run++) {
    for (const measure of run % 2 ? [reference, app] : [app, reference]) await measure();
    results.load.push(bench.loadAverage());
  }

  const cores = { unit: " cores", digits: 3, referenceName: "reference" };
  const of = (which, kind) => results[which].map((used) => (kind === "total" ? used.total : used.byKind[kind] ?? 0));
  const row = `chat 1 msg/s for ${seconds} s`;
  bench.report(`${row}: main process`, of("app", "main"), of("reference", "main"), cores);
  bench.report(`${row}: renderer`, of("app", "renderer"), of("reference", "renderer"), cores);
  bench.report(`${row}: all processes`, of("app", "total"), of("reference", "total"), cores);
  for (const which of ["app", "reference"]) {
    const kinds = [...new Set(results[which].flatMap((used) => Object.keys(used.byKind)))].sort();
    console.log(`  by process, ${which}: ${kinds.map((kind) => `${kind} ${bench.spread(of(which, kind), 3)}`).join(", ")}`);
  }
  console.log(`  ${engineLine("chat page (s/s)", results.appEngine.map((r) => r.chat), bench.spread)}`);
  console.log(`  ${engineLine("buddy list (s/s)", results.appEngine.map((r) => r.buddyList), bench.spread)}`);
  console.log(`  ${engineLine("reference page (s/s)", results.referenceEngine.map((r) => r.page), bench.spread)}`);
  console.log(`  load average after each run: ${results.load.join(" | ")}`);
}
