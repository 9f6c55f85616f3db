// Start-up to first paint of the real window, and the PSS of its process tree (the app plus
// WebKit's web and network processes). Run through bench/shell/run.sh.
import { readFileSync, readdirSync } from "node:fs";
import { WebDriver } from "../../tests/e2e/webdriver.mjs";

const binary = process.env.VORLA_E2E_BINARY;
const runs = Number(process.env.VORLA_BENCH_RUNS || 5);

function children(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

function pssKb(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function findApp() {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0")[0] === binary) return Number(entry);
    } catch {}
  }
  return 0;
}

const times = [];
let pss = null;
for (let i = 0; i < runs; i++) {
  const driver = new WebDriver(process.env.VORLA_E2E_WEBDRIVER);
  const t0 = performance.now();
  await driver.start(binary);
  await driver.waitFor(async () =>
    (await driver.run("done(performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint'))")) === true,
    30000, 20);
  times.push(performance.now() - t0);
  if (i === runs - 1) {
    await new Promise((r) => setTimeout(r, 2000));  // let the page settle
    const app = findApp();
    const tree = [app];
    for (let k = 0; k < tree.length; k++) tree.push(...children(tree[k]));
    pss = tree.map((p) => ({ pid: p, cmd: readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0")[0], kb: pssKb(p) }));
  }
  await driver.stop();
}
times.sort((a, b) => a - b);
console.log(`start-up to first contentful paint over ${runs} runs: median ${times[Math.floor(runs / 2)].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[runs - 1].toFixed(0)} ms`);
console.log("PSS of the process tree:");
for (const p of pss) console.log(`  ${String(p.kb).padStart(8)} kB  ${p.cmd}`);
console.log(`  ${String(pss.reduce((s, p) => s + p.kb, 0)).padStart(8)} kB  total`);
