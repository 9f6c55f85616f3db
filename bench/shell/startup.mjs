// Start-up of the real window against the same window on a one-line page, and the memory of its
// process tree (the app plus WebKit's web and network processes). Run through bench/shell/run.sh.
// The headline figures are the app's own first render against the one-line page's first paint,
// and the tree's USS (the pages' private memory; PSS also carries a share of whatever other
// WebKit processes run on the machine). The first contentful paint (the document's frame) and
// PSS follow.
import { readFileSync } from "node:fs";
import { WebDriver } from "../../tests/e2e/webdriver.mjs";
import { command, memoryFields, pids, processTree } from "../processes.mjs";

const binary = process.env.VORLA_E2E_BINARY;
// Starts per page and round. Each start's figure carries when its page's own start falls after
// the window's (850-1500 ms, the same machinery for both pages): with 7 starts the two medians
// differed by up to 200 ms from that alone, 0.2 on the ratio. More starts narrow it.
const runs = Number(process.env.VORLA_BENCH_RUNS || 15);

const pssKb = (pid) => memoryFields(pid).Pss ?? 0;
// Unique set size: the pages only this process holds.
const ussKb = (pid) => {
  const fields = memoryFields(pid);
  return (fields.Private_Clean ?? 0) + (fields.Private_Dirty ?? 0);
};

function alive(pid) {
  try {
    return !/^\S+ \S+ Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8").replace(/\(.*\)/, "x"));
  } catch {
    return false;
  }
}

const findApp = () => pids().find((p) => command(p) === binary) ?? 0;

const rounds = Number(process.env.VORLA_BENCH_ROUNDS || 3);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ")[0];
}

function figuresOf() {
  return { times: [], seen: [], rendered: [], origins: [], phases: [], pss: null };
}

// One start through the driver at `url`, into `into`: the time to first contentful paint, and
// after the last start the PSS of the process tree a few seconds after it settled. The paint's
// time is the page's own record of it, on the same wall clock as the start: when the driver's
// polling first sees it depends on how busy the page is after it, which is not the paint.
async function start(url, isApp, into, last) {
  const { times, seen, rendered, origins, phases } = into;
  const driver = new WebDriver(url);
  const t0 = performance.timeOrigin + performance.now();
  await driver.start(binary);
  let paintedAt = null;
  await driver.waitFor(async () => {
    paintedAt = await driver.run(
      "const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint'); done(p ? performance.timeOrigin + p.startTime : null)");
    return paintedAt !== null;
  }, 30000, 20);
  seen.push(performance.timeOrigin + performance.now() - t0);
  times.push(paintedAt - t0);
  origins.push((await driver.run("done(performance.timeOrigin)")) - t0);
  // The first paint is the document's frame; the app's own first render follows it.
  if (isApp) {
    let renderedAt = null;
    await driver.waitFor(async () => {
      renderedAt = await driver.run(
        "const m = performance.getEntriesByName('vorla-app-rendered')[0]; done(m ? performance.timeOrigin + m.startTime : null)");
      return renderedAt !== null;
    }, 5000, 20).catch(() => {}); // a build without the mark
    if (renderedAt !== null) {
      rendered.push(renderedAt - t0);
      // Where the page's part of it goes, from the page's own start: the document's frame
      // painted, the app's chunk asked for, its modules parsed and run, its first render done.
      phases.push(await driver.run(
        "const at = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? m.startTime : null; }; const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint'); done([p ? p.startTime : null, at('vorla-app-import'), at('vorla-app-evaluated'), at('vorla-app-rendered')])"));
    }
  }
  if (last) {
    // Both pages draw two frames more before they are measured: a window's draw buffers are
    // allocated as its frames are drawn, so one that has drawn a single frame and one that has
    // drawn two differ by those buffers, not by what the page holds.
    await sleep(500);
    await driver.run("document.body.style.outline = '1px solid transparent'; requestAnimationFrame(() => requestAnimationFrame(() => { document.body.style.outline = ''; requestAnimationFrame(() => done(true)); }))");
    await sleep(Number(process.env.VORLA_BENCH_SETTLE_MS || 3000)); // let the page settle
  }
  const app = findApp();
  const tree = app ? processTree(app) : [];
  if (last) into.pss = tree.map((p) => ({ pid: p, cmd: command(p), kb: pssKb(p), uss: ussKb(p) }));
  await driver.stop();
  // The next start waits for the whole tree, WebKit's processes too: a page that takes longer
  // to end would otherwise slow the start after it, which is not its own start.
  await driver.waitFor(async () => tree.every((p) => !alive(p)), 30000, 20);
}

const summary = ({ times, seen, rendered, pss }) =>
  ({ paint: median(times), seen: median(seen), rendered: rendered.length ? median(rendered) : null, pss: pss.reduce((s, p) => s + p.kb, 0), uss: pss.reduce((s, p) => s + p.uss, 0), tree: pss });

const empty = process.env.VORLA_BENCH_EMPTY_WEBDRIVER;
let met = 0;
for (let round = 1; round <= rounds; round++) {
  const load = loadAverage();
  // The two take turns start by start, and which goes first alternates, so a change in the
  // machine's load during a round weighs on both alike.
  const order = round % 2 ? ["app", "empty"] : ["empty", "app"];
  const collected = { app: figuresOf(), empty: figuresOf() };
  for (let i = 0; i < runs; i++)
    for (const which of order)
      await start(which === "app" ? process.env.VORLA_E2E_WEBDRIVER : empty, which === "app", collected[which], i === runs - 1);
  const figures = { app: summary(collected.app), empty: summary(collected.empty) };
  const paintRatio = figures.app.paint / figures.empty.paint;
  const renderRatio = figures.app.rendered !== null ? figures.app.rendered / figures.empty.paint : null;
  const pssRatio = figures.app.pss / figures.empty.pss;
  const ussRatio = figures.app.uss / figures.empty.uss;
  const renderMet = renderRatio !== null && renderRatio <= 1.15;
  const ussMet = ussRatio <= 1.15;
  if (renderMet && ussMet) met++;
  console.log(`round ${round} (load ${load}), medians of ${runs} starts:`);
  console.log(
    renderRatio !== null
      ? `  the app's first render ${figures.app.rendered.toFixed(0)} ms, the one-line page's first paint ${figures.empty.paint.toFixed(0)} ms, render ratio ${renderRatio.toFixed(2)} (aim <= 1.15)${renderMet ? "" : "  -- aim missed"}`
      : "  the app's first render: not marked by this build");
  console.log(`  idle USS of the process tree: app ${figures.app.uss} kB, one-line page ${figures.empty.uss} kB, ratio ${ussRatio.toFixed(2)} (aim <= 1.15)${ussMet ? "" : "  -- aim missed"}`);
  console.log(`  first contentful paint (the document's frame): app ${figures.app.paint.toFixed(0)} ms, one-line page ${figures.empty.paint.toFixed(0)} ms, ratio ${paintRatio.toFixed(2)}`);
  console.log(`  idle PSS of the process tree: app ${figures.app.pss} kB, one-line page ${figures.empty.pss} kB, ratio ${pssRatio.toFixed(2)}`);
  console.log(`  each start: app render ${collected.app.rendered.map((t) => t.toFixed(0)).join(", ")} ms, app paint ${collected.app.times.map((t) => t.toFixed(0)).join(", ")} ms; one-line page paint ${collected.empty.times.map((t) => t.toFixed(0)).join(", ")} ms`);
  const phase = (k) => {
    const xs = collected.app.phases.map((p) => p[k]).filter((x) => x !== null);
    return xs.length ? `+${median(xs).toFixed(0)}` : "-";
  };
  console.log(`  the page's own start after the window's start: app ${median(collected.app.origins).toFixed(0)} ms, one-line page ${median(collected.empty.origins).toFixed(0)} ms; from it, the one-line page paints at +${median(collected.empty.times.map((t, k) => t - collected.empty.origins[k])).toFixed(0)} ms, the app's frame paints at ${phase(0)}, its chunk is asked for at ${phase(1)}, parsed and run by ${phase(2)}, its first render done at ${phase(3)} ms`);
  // The same ratio with each page's figure taken from its own start, over one start common to
  // both (the median of all their starts): when a page's start falls is the same machinery for
  // both, so this leaves out how far apart the two medians of it fell by chance. The medians of
  // the two pages' own starts above show whether one page's start falls later.
  const ownRender = collected.app.phases.map((p) => p[3]).filter((x) => x !== null);
  if (ownRender.length) {
    const common = median([...collected.app.origins, ...collected.empty.origins]);
    const ownPaint = median(collected.empty.times.map((t, k) => t - collected.empty.origins[k]));
    console.log(`  over a common page start (${common.toFixed(0)} ms, the median of both pages' own starts): render ratio ${((common + median(ownRender)) / (common + ownPaint)).toFixed(2)}`);
  }
  console.log(`  first seen by the driver's polling: app ${figures.app.seen.toFixed(0)} ms, one-line page ${figures.empty.seen.toFixed(0)} ms, ratio ${(figures.app.seen / figures.empty.seen).toFixed(2)}`);
  if (round === rounds)
    for (const which of ["app", "empty"])
      for (const p of figures[which].tree) console.log(`    ${which.padEnd(5)} PSS ${String(p.kb).padStart(8)} kB  USS ${String(p.uss).padStart(8)} kB  ${p.cmd}`);
}
console.log(`aims met in ${met} of ${rounds} rounds`);
