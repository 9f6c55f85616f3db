// Terminal figures in the real window (run through bench/terminal-window/run.sh):
// 1. PSS of the process tree with four terminal tabs, against the same window on an empty page;
// 2. `cat` of a 64 MiB text file in a local tab, from the Enter key until its last line is
//    drawn, against a bare xterm.js fed the same bytes in the same window;
// 3. `yes` then Ctrl+C: how long output goes on, the web process's memory meanwhile, and the
//    page's long frames (with those of a bare xterm.js under the same flood);
// 4. the window process's anonymous memory (its heap) idle, after a tab printed 100 MiB, and
//    once that tab is closed: what the window keeps of what a terminal printed.
// VORLA_BENCH_ONLY=memory runs the last one alone, VORLA_BENCH_ONLY=yes the third;
// VORLA_BENCH_ONLY=flood runs 2 and 3 in alternating rounds (VORLA_BENCH_ROUNDS, default 3)
// and prints each round against the aims, with the CPU time each process took during the cats.
// The bare xterm.js has the tab's columns and rows (read from the tab's pty), is fed the same
// "\r\n" lines the tab receives, built before its clock starts and cut in the sizes of the
// output events the tab got during its cat; both sides print the renderer they drew with.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchApp, SOURCE_DIR, WORK_DIR } from "../../tests/e2e/harness.mjs";
import { command, memoryFields, pids, processTree } from "../processes.mjs";

const MIB = 1024 * 1024;
const FILE_MIB = Number(process.env.VORLA_BENCH_MIB || 64);
const binary = process.env.VORLA_E2E_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- processes ----------------------------------------------------------------------------

// The app and everything below it except the terminal sessions' own programs.
function appTree() {
  const app = pids().find((p) => command(p) === binary);
  return processTree(app).filter((p) => /vorla$|WebKit/.test(command(p)));
}

const pssKb = (pid) => memoryFields(pid).Pss ?? 0;
const anonymousKb = (pid) => memoryFields(pid).Anonymous ?? 0;

// CPU time (user + system, in ms, children included) of the window process, its web process,
// WebKit's other processes, the X server and everything else (the shell and cat among them).
function cpuTimes() {
  const tick = 10; // USER_HZ is 100 on Linux
  const tree = new Set(appTree());
  const out = { window: 0, web: 0, other: 0, xvfb: 0, rest: 0 };
  for (const p of pids()) {
    let stat;
    try { stat = readFileSync(`/proc/${p}/stat`, "utf8"); } catch { continue; }
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const ms = (Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14])) * tick;
    const cmd = command(p);
    if (tree.has(p)) out[/WebKitWebProcess/.test(cmd) ? "web" : /vorla$/.test(cmd) ? "window" : "other"] += ms;
    else if (/Xvfb/.test(cmd) && readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0").includes(process.env.DISPLAY)) out.xvfb += ms;
    else out.rest += ms;
  }
  return out;
}
const cpuSince = (a) => { const b = cpuTimes(); return Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - a[k]])); };
const cpuText = (c) => Object.entries(c).map(([k, v]) => `${k} ${(v / 1000).toFixed(2)} s`).join(", ");

const treePss = () => appTree().reduce((sum, p) => sum + pssKb(p), 0);
// The web process's PSS and its anonymous memory. PSS counts a share of the libraries' pages,
// which moves by tens of MB with the other WebKit processes on the machine; the anonymous
// memory is the process's own heap, what the page keeps (and its garbage not collected yet).
const webProcessMemory = () => {
  const web = appTree().filter((p) => /WebKitWebProcess/.test(command(p)));
  return { kb: web.reduce((s, p) => s + pssKb(p), 0), anonKb: web.reduce((s, p) => s + anonymousKb(p), 0) };
};
const memoryText = (m) => `PSS ${m.kb} kB (anonymous ${m.anonKb} kB)`;

// ---- the page -----------------------------------------------------------------------------

let driver;

// An async script that may run for minutes.
const runLong = (body, ...args) =>
  driver.request("POST", driver.s("/execute/async"), {
    script: `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);\n${body}`,
    args,
  }, 900000);

// The active tab's terminal container, and the text on its screen: read from the terminal's
// buffer (the page is started with the terminalText override), whatever the renderer.
const activeContainer = "Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none').querySelector('.terminal-host .terminal-container')";
const screenOf = (containerExpression) => `((c) => (c && c.vorlaTerminalText ? c.vorlaTerminalText() : '(no terminal)'))(${containerExpression})`;
const activeText = screenOf(activeContainer);

async function typeInTerminal(text) {
  await driver.run(`
    document.querySelectorAll('[data-bench-input]').forEach((el) => el.removeAttribute('data-bench-input'));
    Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none')
      .querySelector('.terminal-host .xterm-helper-textarea').setAttribute('data-bench-input', '1');
    done(true);`);
  await driver.sendKeys(await driver.find("[data-bench-input='1']"), text);
}

async function openLocalTab() {
  await driver.click(await driver.find("button[aria-label='Local Terminal']"));
  let text = '';
  try {
    await driver.waitFor(async () => /[$#]\s*$/.test((text = (await driver.run(`done(${activeText})`)).trimEnd())), 20000);
  } catch {
    throw new Error(`no prompt; the terminal shows: ${JSON.stringify(text.slice(-300))}`);
  }
}

// Watches the active tab's screen each frame; resolves with the time `needle` first showed.
// With `afterOutput`, the watch starts once the tab's output holding the needle has reached the
// page, as the bare page's starts once it has handed over all its data: a frame loop running
// through the whole flood would cost the tab frames the bare page does not draw.
async function watchScreen(needle, afterOutput = false) {
  await driver.run(`
    const container = ${activeContainer};
    window.__benchSeen = 0;
    const look = () => {
      if (${screenOf("container")}.includes(args[0])) { window.__benchSeen = performance.now(); return; }
      requestAnimationFrame(look);
    };
    if (!args[1]) {
      look();
    } else {
      let before = '';
      const stop = window.__VORLA_IPC__.listen('terminal-output', (e) => {
        const data = e.payload.data;
        // The needle ends the output, give or take a prompt: only the end is searched.
        const end = before + data.slice(-4096);
        before = data.slice(-64);
        if (end.includes(args[0])) { stop(); look(); }
      });
    }
    done(true);`, needle, afterOutput);
  return async () => driver.waitFor(async () => (await driver.run("done(window.__benchSeen)")) || null, 900000, 200);
}

// ---- 1. memory of four tabs -------------------------------------------------------------------

async function memoryOfFourTabs() {
  const origin = await driver.url();
  await driver.navigate("about:blank");
  await sleep(3000);
  const empty = treePss();
  await driver.navigate(origin);
  await driver.waitFor(async () => (await driver.run("done(document.querySelectorAll('[role=tab]').length)")) > 0, 20000);
  for (let i = 0; i < 4; i++) await openLocalTab();
  await sleep(3000);
  const four = treePss();
  return { empty, four };
}

// ---- 2. cat of a large file -------------------------------------------------------------------

function line(n) {
  return `line ${String(n).padStart(8, "0")} ${"the quick brown fox jumps over the lazy dog ".repeat(2).slice(0, 64)}\n`;
}

function writeBigFile(file) {
  const lines = [];
  let size = 0;
  for (let n = 0; size < FILE_MIB * MIB; n++) {
    const text = line(n);
    lines.push(text);
    size += text.length;
  }
  writeFileSync(file, lines.join(""));
  return { count: lines.length, size };
}

// The renderer a terminal host element draws with.
const rendererIn = (hostExpression) => `(() => {
    const at = ${hostExpression};
    if (!at) return 'none';
    const domRows = at.querySelector('.xterm-rows');
    if (domRows && domRows.childElementCount > 0) return 'DOM';
    return Array.from(at.querySelectorAll('canvas')).some((c) => { try { return !!(c.getContext('webgl2') || c.getContext('webgl')); } catch { return false; } }) ? 'WebGL' : 'canvas';
  })()`;
const activeHost = "Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none').querySelector('.terminal-host')";

// What the last cat in the tab had: its pty's size, its renderer and its output events' sizes.
let tabShape = { cols: 80, rows: 24, renderer: "unknown", eventSizes: [] };

// In the active tab, which holds a shell at its prompt.
async function catInApp(file) {
  const sizeFile = path.join(WORK_DIR, "tab-size.txt");
  rmSync(sizeFile, { force: true });
  await typeInTerminal(`stty size > ${sizeFile}.part && mv ${sizeFile}.part ${sizeFile}; clear\n`);
  await driver.waitFor(async () => existsSync(sizeFile) || null, 20000, 100);
  const [rows, cols] = readFileSync(sizeFile, "utf8").trim().split(/\s+/).map(Number);
  await sleep(500);
  await driver.run(`
    window.__benchEventSizes = [];
    window.__benchStopSizes = window.__VORLA_IPC__.listen('terminal-output', (e) => { window.__benchEventSizes.push(e.payload.data.length); });
    done(true);`);
  // The clock starts when the page gets the Enter key: typing the line before it, a key at a
  // time through WebDriver, is not the terminal's work (the bare page's data is ready too).
  const command = `cat ${file}; echo END-$((4200+42))`;
  await typeInTerminal(command);
  await driver.waitFor(async () => (await driver.run(`done(${activeText})`)).includes(command) || null, 20000, 50);
  await driver.run(`
    window.__benchEnter = 0;
    const onEnter = (e) => { if ((e.key === 'Enter' || e.keyCode === 13) && !window.__benchEnter) { window.__benchEnter = performance.now(); document.removeEventListener('keydown', onEnter, true); } };
    document.addEventListener('keydown', onEnter, true);
    done(true);`);
  const drawn = await watchScreen("END-4242", true);
  await typeInTerminal("\uE007");
  const seen = await drawn();
  const start = await driver.run("done(window.__benchEnter)");
  if (!start) throw new Error("the page never saw the Enter key that starts the cat");
  const took = seen - start;
  const eventSizes = await driver.run("window.__benchStopSizes(); done(window.__benchEventSizes.filter((n) => n > 0))");
  tabShape = { cols, rows, renderer: await driver.run(`done(${rendererIn(activeHost)})`), eventSizes };
  return took;
}

const eventSizesText = (sizes) => {
  if (!sizes.length) return "none";
  const sorted = [...sizes].sort((a, b) => a - b);
  return `${sizes.length} events, median ${sorted[sorted.length >> 1]}, max ${sorted[sorted.length - 1]} units`;
};

// Page code: a bare xterm.js (`term`, in `host`) over the active tab's terminal, with its
// place, size and options.
const bareTerminal = `
    const box = ${activeContainer}.getBoundingClientRect();
    const host = document.createElement('div');
    Object.assign(host.style, { position: 'fixed', left: box.left + 'px', top: box.top + 'px', width: box.width + 'px', height: box.height + 'px', zIndex: 99999, background: '#16161e' });
    document.body.appendChild(host);
    const mono = getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim();
    const term = new globalThis.Terminal({ cols: args[args.length - 2], rows: args[args.length - 1], cursorBlink: true, cursorStyle: 'bar', fontFamily: mono + ", 'Courier New', monospace", fontSize: 14, lineHeight: 1.5, scrollback: 1000, allowProposedApi: true });
    term.open(host);
    // Focused, as the tab's terminal is while its output is watched (a focused terminal blinks
    // its cursor, and the page draws its caret).
    term.focus();`;

async function catInBareXterm(count) {
  const library = readFileSync(path.join(SOURCE_DIR, "frontend/node_modules/@xterm/xterm/lib/xterm.js"), "utf8");
  const webgl = readFileSync(path.join(SOURCE_DIR, "frontend/node_modules/@xterm/addon-webgl/lib/addon-webgl.js"), "utf8");
  const css = readFileSync(path.join(SOURCE_DIR, "frontend/node_modules/@xterm/xterm/css/xterm.css"), "utf8");
  // Loaded once: evaluating the library again each round would leave its code behind.
  if ((await driver.run("done(typeof globalThis.Terminal)")) !== "function") await driver.run(`${library}\n;${webgl}\n;done(typeof globalThis.Terminal)`);
  // Same place, size, options and renderer as the tab's terminal; the tab's bytes (the pty
  // turns each "\n" into "\r\n"), cut before the clock starts in the sizes of the tab's events,
  // fed with the watermark flow control xterm.js documents.
  const result = await runLong(`
    if (!document.getElementById('bench-xterm-style')) {
      const style = document.createElement('style');
      style.id = 'bench-xterm-style';
      style.textContent = args[1];
      document.head.appendChild(style);
    }
    ${bareTerminal}
    if (args[2] === 'WebGL') { try { term.loadAddon(new globalThis.WebglAddon.WebglAddon()); } catch (e) { console.warn(e); } }
    const line = (n) => 'line ' + String(n).padStart(8, '0') + ' ' + 'the quick brown fox jumps over the lazy dog '.repeat(2).slice(0, 64) + '\\r\\n';
    const sizes = args[3].length ? args[3] : [8192];
    const chunks = [];
    let chunk = '', next = 0;
    for (let n = 0; n <= args[0]; n++) {
      chunk += n < args[0] ? line(n) : 'END-4242\\r\\n';
      while (chunk.length >= sizes[next % sizes.length]) {
        const size = sizes[next++ % sizes.length];
        chunks.push(chunk.slice(0, size));
        chunk = chunk.slice(size);
      }
    }
    if (chunk) chunks.push(chunk);
    // The screen read from the buffer, as on the tab's side.
    const screen = () => { const b = term.buffer.active; let t = ''; for (let r = 0; r < term.rows; r++) t += (b.getLine(b.viewportY + r)?.translateToString(true) ?? '') + '\\n'; return t; };
    const renderer = ${rendererIn("host")};
    const start = performance.now();
    let i = 0, pending = 0, allWritten = false;
    const HIGH = 1024 * 1024, LOW = 256 * 1024;
    const look = () => {
      if (allWritten && screen().includes('END-4242')) { done({ ms: performance.now() - start, renderer, chunks: chunks.length }); term.dispose(); host.remove(); return; }
      requestAnimationFrame(look);
    };
    const feed = () => {
      while (i < chunks.length && pending <= HIGH) {
        const size = chunks[i].length;
        pending += size;
        const last = ++i === chunks.length;
        term.write(chunks[i - 1], () => { pending -= size; if (last) allWritten = true; if (pending < LOW) setTimeout(feed, 0); });
      }
      if (i === chunks.length && pending <= HIGH) { i++; look(); }
    };
    feed();`, count, css, tabShape.renderer, tabShape.eventSizes, tabShape.cols, tabShape.rows);
  bareRenderer = result.renderer;
  return result.ms;
}

let bareRenderer = "unknown";
const shapeText = () => `${tabShape.cols}x${tabShape.rows}, tab renderer ${tabShape.renderer}, bare renderer ${bareRenderer}, tab output ${eventSizesText(tabShape.eventSizes)}`;

// ---- 3. yes then Ctrl+C --------------------------------------------------------------------

async function yesThenCtrlC() {
  await typeInTerminal("clear\n");
  await sleep(500);
  await driver.run(`
    window.__benchLast = 0;
    window.__benchKey = 0;
    window.__benchInterrupt = 0;
    const unlisten = window.__VORLA_IPC__.listen('terminal-output', () => { window.__benchLast = performance.now(); });
    const unlistenInterrupt = window.__VORLA_IPC__.listen('terminal-interrupt', () => { window.__benchInterrupt = performance.now(); });
    // When the page gets the key: what a WebDriver request adds before that is not the app's.
    const onKey = (e) => { if (e.ctrlKey && e.key === 'c') window.__benchKey = performance.now(); };
    document.addEventListener('keydown', onKey, true);
    const container = ${activeContainer};
    window.__benchChanged = 0;
    window.__benchGaps = [];
    let seen = '', frame = performance.now(), watching = true;
    // Ends the watch, so rounds do not pile up listeners and frame callbacks (and, once deleted,
    // no longer holds the tab's terminal through its container).
    window.__benchStopWatch = () => { watching = false; unlisten(); unlistenInterrupt(); document.removeEventListener('keydown', onKey, true); };
    const look = () => {
      if (!watching) return;
      const at = performance.now();
      if (at - frame > 250) window.__benchGaps.push(Math.round(at - frame));
      frame = at;
      const text = ${screenOf("container")};
      if (text !== seen) { seen = text; window.__benchChanged = performance.now(); }
      requestAnimationFrame(look);
    };
    look();
    done(true);`);
  await typeInTerminal("yes\n");
  const memory = [];
  for (const at of [1, 3, 6, 10]) {
    await sleep(at * 1000 - (memory.length ? [1, 3, 6, 10][memory.length - 1] * 1000 : 0));
    memory.push({ at, ...webProcessMemory() });
  }
  const pressedAt = await driver.run("done(performance.timeOrigin + performance.now())");
  await typeInTerminal("\uE009c\uE000");
  await sleep(4000);
  const { last, changed, gaps, key, interrupt } = await driver.run("window.__benchStopWatch(); delete window.__benchStopWatch; const t = (v) => (v ? performance.timeOrigin + v : 0); done({ last: t(window.__benchLast), changed: t(window.__benchChanged), gaps: window.__benchGaps, key: t(window.__benchKey), interrupt: t(window.__benchInterrupt) })");
  // From the page's keydown: the app's own part of the wait.
  const fromKey = key || pressedAt;
  return { memory, outputMs: last - fromKey, drawnMs: changed - fromKey, requestMs: key ? key - pressedAt : NaN, interruptMs: interrupt ? interrupt - fromKey : NaN, gaps };
}

// The same flood in a bare xterm.js (loaded by catInBareXterm): its long frames, for comparison.
async function bareYesGaps() {
  return runLong(`
    ${bareTerminal}
    const chunk = 'y\\r\\n'.repeat(2730);
    const HIGH = 256 * 1024, LOW = 64 * 1024;
    const start = performance.now(), gaps = [];
    let pending = 0, frame = start;
    const look = () => {
      const at = performance.now();
      if (at - frame > 250) gaps.push(Math.round(at - frame));
      frame = at;
      if (at - start < 10000) requestAnimationFrame(look);
      else { done(gaps); term.dispose(); host.remove(); }
    };
    const feed = () => {
      while (pending <= HIGH && performance.now() - start < 10000) {
        pending += chunk.length;
        term.write(chunk, () => { pending -= chunk.length; if (pending < LOW) setTimeout(feed, 0); });
      }
    };
    look();
    feed();`, tabShape.cols, tabShape.rows);
}

// ---- 4. what the window keeps of a terminal's output -------------------------------------------

async function windowHeapAfterPrinting(mib) {
  const windowPid = appTree()[0];
  await sleep(3000);
  const idle = anonymousKb(windowPid);
  await openLocalTab();
  const drawn = await watchScreen("END-4343");
  await typeInTerminal(`yes ${"x".repeat(99)} | head -c ${mib * MIB}; echo END-$((4300+43))\n`);
  await drawn();
  const printed = anonymousKb(windowPid);
  const tabs = () => driver.run("done(document.querySelectorAll('[role=tab]').length)");
  const before = await tabs();
  await driver.click(await driver.find("[role=tab][aria-selected=true] button[aria-label$='×']"));
  await driver.waitFor(async () => (await tabs()) < before, 20000);
  await sleep(5000);
  return { idle, printed, closed: anonymousKb(windowPid) };
}

// ---- run ----------------------------------------------------------------------------------

// Times from the key reaching the page; the WebDriver request's own delay before it apart.
const ctrlCText = (yes) =>
  `the interrupt back in the page ${yes.interruptMs.toFixed(0)} ms, last output ${yes.outputMs.toFixed(0)} ms and screen still ${yes.drawnMs.toFixed(0)} ms after the key (the key took ${yes.requestMs.toFixed(0)} ms to reach the page)`;
const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
// Ctrl+C: the screen still within 300 ms on 4 cores or more, 500 ms on 2.
const ctrlCAim = () => {
  const cores = process.env.VORLA_BENCH_CORES || "all";
  return cores !== "all" && Number(cores) <= 2 ? 500 : 300;
};
// The tab's time against the bare page's on the same cores.
const CAT_AIM = 1.1;

async function closeActiveTab() {
  const tabs = () => driver.run("done(document.querySelectorAll('[role=tab]').length)");
  const before = await tabs();
  await driver.click(await driver.find("[role=tab][aria-selected=true] button[aria-label$='×']"));
  await driver.waitFor(async () => (await tabs()) < before, 20000);
}

const RENDERER = process.env.VORLA_BENCH_RENDERER || "";
const app = await launchApp({ name: "bench", overrides: { page: { terminalText: true, ...(RENDERER ? { terminalRenderer: RENDERER } : {}) } } });
driver = app.driver;
console.log("GL:", await driver.run("const gl = document.createElement('canvas').getContext('webgl2'); if (!gl) return done('none'); const i = gl.getExtension('WEBGL_debug_renderer_info'); done(String(i ? gl.getParameter(i.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)) + ' / ' + gl.getParameter(gl.RENDERER))"));
await driver.request("POST", driver.s("/timeouts"), { script: 900000 });
try {
  if (process.env.VORLA_BENCH_ONLY === "memory") {
    const heap = await windowHeapAfterPrinting(100);
    console.log(`window process anonymous memory: idle ${heap.idle} kB, after a tab printed 100 MiB ${heap.printed} kB, that tab closed ${heap.closed} kB (+${heap.closed - heap.idle} kB)`);
    process.exit(0);
  }
  if (process.env.VORLA_BENCH_ONLY === "yes") {
    // yes then Ctrl+C alone, VORLA_BENCH_ROUNDS times, each in a new tab closed after it: the
    // web process's memory after each round shows whether a round leaves anything behind.
    const stillAim = ctrlCAim();
    const rounds = Number(process.env.VORLA_BENCH_ROUNDS || 3);
    const afters = [];
    for (let round = 1; round <= rounds; round++) {
      await openLocalTab();
      const yes = await yesThenCtrlC();
      await closeActiveTab();
      await sleep(3000);
      afters.push(webProcessMemory());
      console.log(`yes then Ctrl+C ${round} (load ${loadNow()}): ${ctrlCText(yes)} (aim < ${stillAim} ms); web process ${yes.memory.map(memoryText).join(", ")}, after the round with its tab closed ${memoryText(afters[afters.length - 1])}`);
    }
    console.log(`web process after each round: PSS ${afters.map((m) => (m.kb / 1024).toFixed(0)).join(", ")} MB, anonymous ${afters.map((m) => (m.anonKb / 1024).toFixed(0)).join(", ")} MB (VORLA_BENCH_ONLY=heap tells garbage not collected yet from memory kept)`);
    process.exit(0);
  }
  const file = path.join(WORK_DIR, "big.txt");
  const { count, size } = writeBigFile(file);
  const cores = process.env.VORLA_BENCH_CORES || "all";
  if (process.env.VORLA_BENCH_ONLY === "flood") {
    // Alternating rounds: the tab and a bare xterm.js take turns going first, then yes and
    // Ctrl+C in the tab, which is then closed: each round starts from the same page.
    const rounds = Number(process.env.VORLA_BENCH_ROUNDS || 3);
    const stillAim = ctrlCAim();
    const summary = [];
    for (let round = 1; round <= rounds; round++) {
      const load = loadNow();
      await openLocalTab();
      let appMs, bareMs;
      let appCpu, bareCpu;
      const inApp = async () => { const c = cpuTimes(); appMs = await catInApp(file); appCpu = cpuSince(c); };
      const inBare = async () => { const c = cpuTimes(); bareMs = await catInBareXterm(count); bareCpu = cpuSince(c); };
      if (round % 2) {
        await inApp();
        await inBare();
      } else {
        await inBare();
        await inApp();
      }
      const yes = await yesThenCtrlC();
      await closeActiveTab();
      await sleep(3000);
      const after = webProcessMemory();
      const ratio = appMs / bareMs;
      const peak = { kb: Math.max(...yes.memory.map((m) => m.kb)), anonKb: Math.max(...yes.memory.map((m) => m.anonKb)) };
      summary.push({ round, load, loadAfter: loadNow(), ratio, still: yes.drawnMs, peak, after });
      console.log(`round ${round} (${cores} cores, load ${load} at the start, ${loadNow()} at the end): cat of ${(size / MIB).toFixed(0)} MiB: tab ${(appMs / 1000).toFixed(2)} s, bare xterm.js ${(bareMs / 1000).toFixed(2)} s, tab/bare ${ratio.toFixed(2)} (aim <= ${CAT_AIM}); yes then Ctrl+C: ${ctrlCText(yes)} (aim < ${stillAim} ms); web process under yes ${yes.memory.map(memoryText).join(", ")}, after the round with its tab closed ${memoryText(after)}`);
      console.log(`  ${shapeText()}`);
      console.log(`  CPU time during the cat: tab: ${cpuText(appCpu)}; bare: ${cpuText(bareCpu)}`);
    }
    const ratios = summary.map((r) => r.ratio);
    const stills = summary.map((r) => r.still);
    const afters = summary.map((r) => r.after);
    const peaks = summary.map((r) => r.peak);
    const catMet = summary.filter((r) => r.ratio <= CAT_AIM).length;
    const stillMet = summary.filter((r) => r.still < stillAim).length;
    // Flat: no round ends more than a tenth above the first, in the process's own memory (its
    // PSS moves with what other processes share of its libraries).
    const flat = afters.every((m) => m.anonKb <= afters[0].anonKb * 1.1) && peaks.every((m) => m.anonKb <= peaks[0].anonKb * 1.1);
    const mbList = (list, key) => list.map((m) => (m[key] / 1024).toFixed(0)).join(", ");
    console.log(`summary (${cores} cores, load ${summary.map((r) => r.load).join("/")}):`);
    console.log(`  cat tab/bare ${ratios.map((r) => r.toFixed(2)).join(", ")}: aim <= ${CAT_AIM} met in ${catMet} of ${rounds} rounds`);
    console.log(`  Ctrl+C screen still ${stills.map((m) => m.toFixed(0)).join(", ")} ms: aim < ${stillAim} ms met in ${stillMet} of ${rounds} rounds`);
    console.log(`  web process under yes, peak PSS ${mbList(peaks, "kb")} MB, anonymous ${mbList(peaks, "anonKb")} MB; after each round PSS ${mbList(afters, "kb")} MB, anonymous ${mbList(afters, "anonKb")} MB: ${flat ? "anonymous memory in every round within 10% of the first (flat, aim met)" : "anonymous memory in some round more than 10% above the first (aim missed)"}`);
    process.exit(0);
  }

  const { empty, four } = await memoryOfFourTabs();
  console.log(`PSS of the process tree: empty page ${empty} kB, four terminal tabs ${four} kB, ratio ${(four / empty).toFixed(2)} (aim <= 1.3)`);

  await openLocalTab();
  const appMs = await catInApp(file);
  const bareMs = await catInBareXterm(count);
  const mb = size / MIB;
  console.log(`cat of ${mb.toFixed(1)} MiB (${count} lines), ${shapeText()}:`);
  console.log(`  terminal tab ${(appMs / 1000).toFixed(2)} s (${(mb / (appMs / 1000)).toFixed(1)} MiB/s), bare xterm.js ${(bareMs / 1000).toFixed(2)} s (${(mb / (bareMs / 1000)).toFixed(1)} MiB/s), tab/bare ${(appMs / bareMs).toFixed(2)} (aim <= ${CAT_AIM}, load ${loadNow()})`);

  const yes = await yesThenCtrlC();
  console.log(`yes then Ctrl+C (load ${loadNow()}): ${ctrlCText(yes)} (aim < ${ctrlCAim()} ms)`);
  console.log(`  web process PSS while yes runs: ${yes.memory.map((m) => `${m.at}s ${m.kb} kB`).join(", ")}`);
  const frames = (gaps) => (gaps.length ? `${gaps.join(", ")} ms` : "none");
  console.log(`  frames over 250 ms while yes ran: ${frames(yes.gaps)}; in a bare xterm.js fed y lines for 10 s: ${frames(await bareYesGaps())}`);
  const heap = await windowHeapAfterPrinting(100);
  console.log(`window process anonymous memory: idle ${heap.idle} kB, after a tab printed 100 MiB ${heap.printed} kB, that tab closed ${heap.closed} kB (+${heap.closed - heap.idle} kB)`);
} finally {
  await app.stop();
}
