// The SFTP tab in a folder of many files (run through bench/file-pane/run.sh): how long the
// listing takes to be drawn after the double click, and how long a click takes to be drawn
// (from the event to the next frame), over rows at the top and after a scroll to the end.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { hostRecord, launchApp, seedHosts, startPeers } from "../../tests/e2e/harness.mjs";

const FILES = Number(process.env.VORLA_BENCH_FILES || 5000);
const CLICKS = 20;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const peers = await startPeers();
const profile = { name: "bench-files", env: peers.env };
let app = await launchApp(profile);
let driver = app.driver;
try {
  const folder = `bench-${process.pid}`;
  const connection = { host: "127.0.0.1", port: peers.sshd.port, username: peers.sshd.user, authMethod: "password", password: peers.sshd.password };
  const own = (await driver.invoke("connect_sftp", { connection })).ok;
  const many = path.join(own.homePath, folder, "many");
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(path.join(many, `f-${String(i).padStart(5, "0")}.txt`), "x".repeat(i % 100));
  await driver.invoke("keychain_upsert_secret", {
    payload: { id: "conn:h-bench:password", label: "bench", kind: "PASSWORD", value: peers.sshd.password, connectionId: "h-bench" },
  });
  const host = hostRecord({
    id: "h-bench", name: "Bench host", port: peers.sshd.port, username: peers.sshd.user, passwordRef: "conn:h-bench:password",
  });
  await seedHosts(driver, [host]);
  await app.stop();
  app = await launchApp(profile);
  driver = app.driver;
  await driver.request("POST", driver.s("/timeouts"), { script: 600000 });

  const waitText = (css, text) => driver.waitFor(async () => {
    try { return await driver.findByText(css, text); } catch { return null; }
  }, 60000);
  await driver.click(await driver.find("[role=tab][title='SFTP']"));
  await driver.click(await waitText(".pane-host", "Bench host"));
  await driver.click(await waitText(".layer-files button", "Connect"));
  await waitText(".layer-files .file-row", folder);
  await driver.doubleClickUntil(() => waitText(".layer-files .file-row", folder), async () => !!(await driver.run("done(!!Array.from(document.querySelectorAll('.layer-files .file-row .file-name')).find((e) => e.textContent === 'many'))")), 60000);

  // The double click on the folder until its first row is drawn.
  const listMs = await driver.run(`
    const row = Array.from(document.querySelectorAll('.layer-files .file-row')).find((r) => r.textContent.includes('many'));
    const t0 = performance.now();
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0, detail: 2 }));
    const poll = () => {
      if (document.querySelector('.layer-files .file-row[data-path$="f-00000.txt"]')) requestAnimationFrame(() => done(performance.now() - t0));
      else requestAnimationFrame(poll);
    };
    poll();`);

  // A click on a drawn row, until the frame after it.
  const clicks = async () => driver.run(`
    const times = [];
    const rows = () => Array.from(document.querySelectorAll('.layer-files .file-row[data-path]'));
    const one = (i) => {
      if (i === args[0]) return done(times);
      const all = rows();
      const row = all[(i * 7) % all.length];
      const t0 = performance.now();
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, detail: 1 }));
      requestAnimationFrame(() => setTimeout(() => { times.push(performance.now() - t0); one(i + 1); }, 0));
    };
    one(0);`, CLICKS);
  const top = await clicks();
  const drawn = await driver.run("done(document.querySelectorAll('.layer-files .file-row[data-path]').length)");
  await driver.run("const s = document.querySelector('.layer-files .pane-files'); s.scrollTop = s.scrollHeight; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))");
  const end = await clicks();
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`;
  console.log(`file pane, ${FILES} files: listing drawn ${listMs.toFixed(0)} ms after the double click; ${drawn} rows in the page`);
  console.log(`  a click drawn: at the top ${fmt(top)}; after a scroll to the end ${fmt(end)} (aim < 100 ms)`);
} finally {
  await app.stop();
  await peers.stop();
}
