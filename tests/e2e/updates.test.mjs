// Application updates in the real window, against a release server on loop-back with its own
// test CA and packages signed by minisign: up to date, a tampered package refused, a signed one
// installed over the (stand-in) executable with progress events.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { randomBytes } from "node:crypto";
import { launchApp, SOURCE_DIR, WORK_DIR } from "./harness.mjs";

const dir = path.join(WORK_DIR, "updates");
let app;
let driver;
let server;
let offer = "none"; // what /update answers: "none", "tampered" or "signed"
let held = null; // while set, answers to /update wait in it until the test lets them go

function run(command, args, options = {}) {
  const r = spawnSync(command, args, { encoding: "utf8", ...options });
  assert.equal(r.status, 0, `${command} ${args.join(" ")}: ${r.stderr}`);
  return r.stdout;
}

// A CA of the test's own and a server certificate for 127.0.0.1 signed by it.
function makeCertificates() {
  const at = (name) => path.join(dir, name);
  run("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=Vorla test CA", "-keyout", at("ca.key"), "-out", at("ca.pem")]);
  run("openssl", ["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
    "-keyout", at("server.key"), "-out", at("server.csr")]);
  writeFileSync(at("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  run("openssl", ["x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-days", "2", "-extfile", at("ext.cnf"), "-out", at("server.pem")]);
}

// A package holding a `vorla` executable, signed; and another package carrying that signature.
function makePackages() {
  const src = path.join(dir, "src");
  mkdirSync(src, { recursive: true });
  // Incompressible, so the download comes in many chunks.
  writeFileSync(path.join(src, "vorla"), Buffer.concat([Buffer.from("#!/bin/sh\necho new vorla\nexit 0\n"), randomBytes(3 << 20)]));
  chmodSync(path.join(src, "vorla"), 0o755);
  run("tar", ["-czf", path.join(dir, "signed.tar.gz"), "-C", src, "vorla"]);
  writeFileSync(path.join(src, "vorla"), "#!/bin/sh\necho tampered\n");
  run("tar", ["-czf", path.join(dir, "tampered.tar.gz"), "-C", src, "vorla"]);
  run("minisign", ["-G", "-W", "-p", path.join(dir, "key.pub"), "-s", path.join(dir, "key.sec")]);
  run("minisign", ["-S", "-s", path.join(dir, "key.sec"), "-m", path.join(dir, "signed.tar.gz"), "-t", "vorla 0.2.0 test"]);
}

const b64 = (file) => readFileSync(file).toString("base64");

function manifest(port) {
  if (offer === "none") return { version: "0.1.0", notes: "", url: `https://127.0.0.1:${port}/signed.tar.gz`, signature: b64(path.join(dir, "signed.tar.gz.minisig")) };
  return {
    version: "0.2.0",
    notes: "Faster transfers.",
    pub_date: "2026-12-16T00:00:00Z",
    platforms: {
      "linux-x86_64": {
        url: `https://127.0.0.1:${port}/${offer === "tampered" ? "tampered" : "signed"}.tar.gz`,
        signature: b64(path.join(dir, "signed.tar.gz.minisig")),
      },
    },
  };
}

async function startServer() {
  server = https.createServer({ key: readFileSync(path.join(dir, "server.key")), cert: readFileSync(path.join(dir, "server.pem")) }, (req, res) => {
    const port = server.address().port;
    if (req.url === "/update") {
      const answer = () => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(manifest(port)));
      };
      if (held) return held.push(answer);
      return answer();
    }
    const file = { "/signed.tar.gz": "signed.tar.gz", "/tampered.tar.gz": "tampered.tar.gz" }[req.url];
    if (!file) {
      res.writeHead(404);
      return res.end();
    }
    const body = readFileSync(path.join(dir, file));
    res.writeHead(200, { "content-type": "application/gzip", "content-length": body.length });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server.address().port;
}

async function button(text) {
  return driver.waitFor(async () => {
    try {
      return await driver.findByText("button", text);
    } catch {
      return null;
    }
  });
}

const pageText = () => driver.run("done(document.getElementById('update')?.innerText ?? '')");
const waitForText = (text, ms = 30000) => driver.waitFor(async () => (await pageText()).includes(text), ms);

describe("application updates", () => {
  const executable = path.join(dir, "installed", "vorla");

  before(async () => {
    mkdirSync(path.dirname(executable), { recursive: true });
    writeFileSync(executable, "old program\n");
    chmodSync(executable, 0o755);
    makeCertificates();
    makePackages();
    const port = await startServer();
    app = await launchApp({
      name: "updates",
      overrides: {
        updaterEndpoint: `https://127.0.0.1:${port}/update`,
        updaterCaFile: path.join(dir, "ca.pem"),
        updaterPublicKey: b64(path.join(dir, "key.pub")),
        updaterExecutable: executable,
      },
    });
    driver = app.driver;
    await driver.click(await button("Settings"));
    await waitForText("Check for Updates");
  });
  after(async () => {
    await app?.stop();
    server?.close();
  });

  test("no newer release: Vorla is up to date, with a last-checked line", async () => {
    offer = "none";
    await driver.click(await button("Check for Updates"));
    await waitForText("Vorla is up to date.");
    const text = await pageText();
    assert.match(text, /Last checked: /);
    assert.ok(!text.includes("Current version:"), text);
  });

  // WebKit lets go of the page's message context after about ten seconds without a message;
  // answers that come later must still reach the page, and the window must live on.
  test("answers held across more than ten silent seconds arrive, cycle after cycle", async () => {
    offer = "none";
    for (let cycle = 0; cycle < 3; cycle++) {
      held = [];
      const answers = driver.run(`
        Promise.all([0, 1, 2, 3].map(() => window.__VORLA_IPC__.invoke("plugin:updater|check", {})))
          .then((r) => done({ ok: r }), (e) => done({ error: String(e) }));`);
      await driver.waitFor(() => held.length === 4, 30000);
      await new Promise((r) => setTimeout(r, 12000));
      const waiting = held;
      held = null;
      waiting.forEach((answer) => answer());
      assert.deepEqual(await answers, { ok: [null, null, null, null] });
    }
    assert.deepEqual(await driver.invoke("plugin:window|title"), { ok: "Vorla" });
  });

  test("a tampered package ends in the updater's error and leaves the executable alone", async () => {
    offer = "tampered";
    await driver.click(await button("Check for Updates"));
    await waitForText("Update available");
    assert.match(await pageText(), /Latest version: 0\.2\.0/);
    await driver.click(await button("Download and Install"));
    await waitForText("the update's signature does not match the downloaded package");
    assert.equal(readFileSync(executable, "utf8"), "old program\n");
  });

  test("a signed package reaches installing with progress and replaces the executable", async () => {
    offer = "signed";
    await driver.click(await button("Check for Updates"));
    await waitForText("Update available");
    await driver.click(await button("Download and Install"));
    await waitForText("Installing update. The app may restart automatically.");
    // "Installing" shows from the download's end; the rename into place comes after the check.
    await driver.waitFor(() => readFileSync(executable).length > 3 << 20, 30000);
    assert.equal(run(executable, []).trim(), "new vorla");

    // The shell's own progress channel: Started with the length, chunks adding up to it, Finished.
    const events = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      const events = [];
      ipc.invoke('plugin:updater|check', {})
        .then((update) => ipc.invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: ipc.channel((m) => events.push(m)) }))
        .then(() => done(events), (e) => done({ error: e }));`);
    assert.ok(Array.isArray(events), JSON.stringify(events));
    const length = readFileSync(path.join(dir, "signed.tar.gz")).length;
    assert.deepEqual(events[0], { event: "Started", data: { contentLength: length } });
    assert.deepEqual(events.at(-1), { event: "Finished" });
    const chunks = events.slice(1, -1);
    assert.ok(chunks.length > 1, `${chunks.length} progress events`);
    assert.ok(chunks.every((e) => e.event === "Progress"));
    assert.equal(chunks.reduce((sum, e) => sum + e.data.chunkLength, 0), length);
  });
});

// The built page in headless Chromium over its DevTools pipe (fd 3 in, fd 4 out, NUL-framed).
async function inPlainBrowser(expression) {
  const dist = path.join(SOURCE_DIR, "frontend", "dist");
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".wasm": "application/wasm" };
  const files = http.createServer((req, res) => {
    const file = path.join(dist, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => files.listen(0, "127.0.0.1", resolve));
  const profile = path.join(dir, "chromium");
  mkdirSync(profile, { recursive: true });
  const chrome = spawn("chromium", ["--headless=new", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe", "--window-size=1400,900", "--lang=en-US", `--user-data-dir=${profile}`, "about:blank"], {
    stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"],
  });
  let buffer = "";
  let nextId = 1;
  const waiting = new Map();
  const loads = [];
  chrome.stdio[4].on("data", (chunk) => {
    buffer += chunk.toString();
    for (let at; (at = buffer.indexOf("\0")) >= 0; buffer = buffer.slice(at + 1)) {
      const message = JSON.parse(buffer.slice(0, at));
      if (message.method === "Page.loadEventFired") loads.splice(0).forEach((resolve) => resolve());
      waiting.get(message.id)?.(message);
      waiting.delete(message.id);
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      chrome.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    });
  try {
    const { result: { targetId } } = await send("Target.createTarget", { url: "about:blank" });
    const { result: { sessionId } } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    const loaded = new Promise((resolve) => loads.push(resolve));
    await send("Page.navigate", { url: `http://127.0.0.1:${files.address().port}/index.html` }, sessionId);
    await loaded;
    const reply = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
    assert.ok(reply.result && !reply.result.exceptionDetails, JSON.stringify(reply));
    return reply.result.result.value;
  } finally {
    chrome.kill();
    files.close();
  }
}

describe("application updates in an ordinary browser", () => {
  test("the section says the desktop runtime is needed and its buttons are disabled", async () => {
    mkdirSync(dir, { recursive: true });
    const seen = await inPlainBrowser(`(async () => {
      const until = Date.now() + 20000;
      const find = (sel, text) => Array.from(document.querySelectorAll(sel)).find((e) => (e.innerText || '').includes(text));
      while (!find('button', 'Settings') && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      find('button', 'Settings').click();
      while (!document.getElementById('update') && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      const buttons = Array.from(document.querySelectorAll('#update .card button'));
      return { text: document.getElementById('update').innerText, buttons: buttons.map((b) => [b.innerText.trim(), b.disabled]) };
    })()`);
    assert.match(seen.text, /Automatic updates require the desktop runtime\./);
    assert.deepEqual(seen.buttons, [["Check for Updates", true]]);
  });
});
