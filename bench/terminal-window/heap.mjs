// What a terminal tab leaves behind in the web process (run through run.sh with
// VORLA_BENCH_ONLY=heap): VORLA_BENCH_ROUNDS (4) rounds, each opening a local tab, running `yes`
// for 10 s, Ctrl+C, closing the tab. After each round the web process's memory is read as it is,
// then after a full garbage collection forced through WebKit's remote inspector, with the size
// of the JavaScript heap that survives it. Memory that a forced collection gives back was
// garbage the engine had not collected yet; what survives it is what the page keeps.
// WebDriver and the inspector's server do not run together, so the window is started directly
// and driven through the inspector (Runtime.evaluate): the keys go to the session as the
// terminal would send them, not through the keyboard.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { freePort } from "../../tests/e2e/harness.mjs";
import { command, memoryFields, processTree } from "../processes.mjs";

const binary = process.env.VORLA_E2E_BINARY;
const ROUNDS = Number(process.env.VORLA_BENCH_ROUNDS || 4);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
const mb = (kb) => (kb / 1024).toFixed(0);

// ---- processes ----------------------------------------------------------------------------

const webProcessOf = (appPid) => processTree(appPid).find((p) => /WebKitWebProcess/.test(command(p)));
// PSS, and the anonymous memory: the process's own heap, whatever other WebKit processes on
// the machine share of its libraries (which moves PSS by tens of MB from run to run).
function memoryOf(pid) {
  const fields = memoryFields(pid);
  return { pss: fields.Pss, anon: fields.Anonymous };
}
const memoryText = (m) => `PSS ${mb(m.pss)} MB, anonymous ${mb(m.anon)} MB`;

// ---- the inspector ------------------------------------------------------------------------

// The page's target through the inspector's HTTP server; commands go to it wrapped in the
// Target domain's messages.
async function connectInspector(port) {
  const base = `http://127.0.0.1:${port}`;
  const until = Date.now() + 60000;
  let socketPath;
  for (;;) {
    try {
      const listing = await fetch(base + "/").then((r) => r.text());
      const found = listing.match(/ws=' \+ window\.location\.host \+ '([^']+)'/);
      if (found && listing.includes("vorla://localhost")) {
        socketPath = found[1];
        break;
      }
    } catch {
      // not listening yet
    }
    if (Date.now() > until) throw new Error("the inspector lists no page of the app");
    await sleep(300);
  }
  const socket = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error("the inspector's socket did not open"));
  });
  let next = 1;
  let target = null;
  let targetFound;
  const targetKnown = new Promise((resolve) => (targetFound = resolve));
  const pending = new Map();
  const listeners = new Map();
  socket.onmessage = (event) => {
    const message = JSON.parse(typeof event.data === "string" ? event.data : Buffer.from(event.data).toString());
    if (message.method === "Target.targetCreated" && message.params.targetInfo.type === "page" && !target) {
      target = message.params.targetInfo.targetId;
      targetFound();
    } else if (message.method === "Target.dispatchMessageFromTarget") {
      const inner = JSON.parse(message.params.message);
      if (inner.id && pending.has(inner.id)) {
        const { resolve, reject } = pending.get(inner.id);
        pending.delete(inner.id);
        if (inner.error) reject(new Error(`${inner.error.message}`));
        else resolve(inner.result);
      } else if (inner.method) for (const fn of listeners.get(inner.method) ?? []) fn(inner.params);
    }
  };
  await Promise.race([targetKnown, sleep(20000).then(() => Promise.reject(new Error("the inspector announced no page")))]);
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id: next++, method: "Target.sendMessageToTarget", params: { targetId: target, message: JSON.stringify({ id, method, params }) } }));
    });
  return {
    send,
    on: (method, fn) => listeners.set(method, [...(listeners.get(method) ?? []), fn]),
    evaluate: async (expression) => {
      const result = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
      if (result.wasThrown) throw new Error(`the page threw: ${JSON.stringify(result.result)}`);
      return result.result.value;
    },
    close: () => socket.close(),
  };
}

// The JavaScript heap after a full collection (a snapshot takes one first), by class. The
// engine's compiled code (code blocks, executables, structures) grows as more of the app's
// code warms up: it is told apart from the page's data.
const COMPILED = /CodeBlock|Executable|Structure|SymbolTable/;
async function jsHeap(inspector) {
  const snapshot = JSON.parse((await inspector.send("Heap.snapshot")).snapshotData);
  const nodes = snapshot.nodes;
  const classes = new Map();
  let bytes = 0;
  let code = 0;
  // Each node is id, size, class, flags.
  for (let i = 0; i < nodes.length; i += 4) {
    const name = snapshot.nodeClassNames[nodes[i + 2]];
    const entry = classes.get(name) ?? { count: 0, bytes: 0 };
    entry.count++;
    entry.bytes += nodes[i + 1];
    classes.set(name, entry);
    bytes += nodes[i + 1];
    if (COMPILED.test(name)) code += nodes[i + 1];
  }
  return { bytes, data: bytes - code, code, cells: nodes.length / 4, classes };
}
const MiB = (bytes) => (bytes / 1048576).toFixed(1);
const heapText = (h) => `JS heap ${MiB(h.bytes)} MB in ${h.cells} cells (data ${MiB(h.data)} MB, compiled code ${MiB(h.code)} MB), ${h.classes.get("Function")?.count ?? 0} functions`;
// The classes that grew most from one heap to another.
function growth(from, to) {
  return [...to.classes.entries()]
    .map(([name, e]) => ({ name, count: e.count - (from.classes.get(name)?.count ?? 0), bytes: e.bytes - (from.classes.get(name)?.bytes ?? 0) }))
    .filter((g) => g.bytes > 0 && !COMPILED.test(g.name))
    .sort((a, b) => b.bytes - a.bytes)
    .slice(0, 6)
    .map((g) => `${g.name} +${g.count} (+${(g.bytes / 1024).toFixed(0)} kB)`)
    .join(", ");
}

// ---- rounds -------------------------------------------------------------------------------

const port = await freePort();
const app = spawn(binary, [], {
  detached: true,
  stdio: "ignore",
  env: { ...process.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
});
const stopApp = () => {
  try {
    process.kill(-app.pid, "SIGTERM");
  } catch {
    // gone
  }
};
process.on("exit", stopApp);

try {
  const inspector = await connectInspector(port);
  const page = (expression) => inspector.evaluate(expression);
  for (let tries = 0; !(await page("!!window.__VORLA_IPC__ && !!document.querySelector('[role=tablist]') && !document.querySelector('.boot-frame')")); tries++) {
    if (tries > 200) throw new Error("the app did not come up");
    await sleep(300);
  }
  // The sessions in the order their output first arrived: the newest is the new tab's.
  await page("window.__benchSessions = []; window.__VORLA_IPC__.listen('terminal-output', (e) => { if (!window.__benchSessions.includes(e.payload.sessionId)) window.__benchSessions.push(e.payload.sessionId); }); true");
  await inspector.send("Heap.enable");
  const collections = [];
  inspector.on("Heap.garbageCollected", (p) => collections.push(p.collection.type));
  const web = webProcessOf(app.pid);
  await sleep(2000);
  await inspector.send("Heap.gc");
  await sleep(2000);
  console.log(`idle, after a forced collection (load ${load()}): ${memoryText(memoryOf(web))}; ${heapText(await jsHeap(inspector))}`);

  const kept = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const known = await page("window.__benchSessions.length");
    const tabs = await page("document.querySelectorAll('[role=tab]').length");
    await page("document.querySelector(\"button[aria-label='Local Terminal']\").click(), true");
    let session;
    for (let tries = 0; !session; tries++) {
      if (tries > 200) throw new Error("the new tab's session printed nothing");
      const ids = await page("window.__benchSessions");
      if (ids.length > known) session = ids[ids.length - 1];
      else await sleep(200);
    }
    await sleep(1500);
    const type = (data) => page(`window.__VORLA_IPC__.invoke('write_to_terminal', { sessionId: ${JSON.stringify(session)}, data: ${JSON.stringify(data)} }).then(() => true)`);
    await type("yes\n");
    collections.length = 0;
    let peak = 0;
    for (let second = 0; second < 10; second++) {
      await sleep(1000);
      peak = Math.max(peak, memoryOf(web).anon);
    }
    const fullDuring = collections.filter((c) => c === "full").length;
    await type("\x03");
    await sleep(4000);
    await page("document.querySelector(\"[role=tab][aria-selected=true] button[aria-label$='×']\").click(), true");
    for (let tries = 0; (await page("document.querySelectorAll('[role=tab]').length")) > tabs; tries++) {
      if (tries > 200) throw new Error("the tab did not close");
      await sleep(200);
    }
    await sleep(3000);
    const after = memoryOf(web);
    await inspector.send("Heap.gc");
    await sleep(2000);
    const collected = memoryOf(web);
    const heap = await jsHeap(inspector);
    kept.push({ anon: collected.anon, heap });
    console.log(
      `round ${round} (load ${load()}): anonymous peak under yes ${mb(peak)} MB (${fullDuring} full collections meanwhile); ` +
        `3 s after the tab closed ${memoryText(after)}; after a forced collection ${memoryText(collected)}; ${heapText(heap)}`,
    );
  }
  // Flat: after the collection no round is more than a tenth above the first, in the process's
  // heap and in the page's data.
  const flat = kept.every((k) => k.anon <= kept[0].anon * 1.1 && k.heap.data <= kept[0].heap.data * 1.1);
  console.log(
    `after a forced collection: anonymous ${kept.map((k) => mb(k.anon)).join(", ")} MB, JS data ${kept.map((k) => MiB(k.heap.data)).join(", ")} MB, compiled code ${kept.map((k) => MiB(k.heap.code)).join(", ")} MB: ` +
      (flat ? "every round within 10% of the first (nothing kept)" : "some round more than 10% above the first (something is kept)"),
  );
  console.log(`  grown from round 1 to round ${kept.length} (data): ${growth(kept[0].heap, kept[kept.length - 1].heap) || "nothing"}`);
  inspector.close();
} finally {
  stopApp();
}
process.exit(0);
