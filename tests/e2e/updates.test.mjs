// Application updates in the real window, against a release server on loop-back with its own
// test CA and packages signed by minisign: up to date, a tampered package refused, a signed one
// installed over the (stand-in) executable with progress events.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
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

const NEW = "vorla_0.2.0_linux-x86_64.tar.gz";
const OLD = "vorla_0.1.0_linux-x86_64.tar.gz";
// Signed packages of other versions whose names begin with the offered one.
const RC = "vorla_0.2.0-rc1_linux-x86_64.tar.gz";
const REBUILT = "vorla-0.2.0-1.tar.gz";

// Release packages named as releases are, each signed with the signing tool's default trusted
// comment (it names the file): the new one, an old one, and a tampered copy of the new one.
function makePackages() {
  const src = path.join(dir, "src");
  mkdirSync(src, { recursive: true });
  const pack = (name, program) => {
    writeFileSync(path.join(src, "vorla"), program);
    chmodSync(path.join(src, "vorla"), 0o755);
    run("tar", ["-czf", path.join(dir, name), "-C", src, "vorla"]);
  };
  // Incompressible, so the download comes in many chunks.
  pack(NEW, Buffer.concat([Buffer.from("#!/bin/sh\necho new vorla\nexit 0\n"), randomBytes(3 << 20)]));
  pack(OLD, "#!/bin/sh\necho old vorla\n");
  pack(RC, "#!/bin/sh\necho rc vorla\n");
  pack(REBUILT, "#!/bin/sh\necho rebuilt vorla\n");
  mkdirSync(path.join(dir, "tampered"), { recursive: true });
  pack(path.join("tampered", NEW), "#!/bin/sh\necho tampered\n");
  run("minisign", ["-G", "-W", "-p", path.join(dir, "key.pub"), "-s", path.join(dir, "key.sec")]);
  for (const name of [NEW, OLD, RC, REBUILT]) run("minisign", ["-S", "-s", path.join(dir, "key.sec"), "-m", path.join(dir, name)]);
}

const b64 = (file) => readFileSync(file).toString("base64");

// What /update offers: a version, the package's path on the server and whose signature.
const offers = {
  none: { version: "0.1.0", path: `/${OLD}`, signed: OLD },
  tampered: { version: "0.2.0", path: `/tampered/${NEW}`, signed: NEW },
  signed: { version: "0.2.0", path: `/${NEW}`, signed: NEW },
  oldAsNew: { version: "9.9.9", path: `/${OLD}`, signed: OLD },
  oldRenamed: { version: "9.9.9", path: "/vorla_9.9.9_linux-x86_64.tar.gz", signed: OLD },
  rcAsRelease: { version: "0.2.0", path: `/${RC}`, signed: RC },
  rebuiltAsRelease: { version: "0.2.0", path: `/${REBUILT}`, signed: REBUILT },
  tooLarge: { version: "0.2.0", path: `/endless/${NEW}`, signed: NEW },
  announcedTooLarge: { version: "0.2.0", path: `/announced/${NEW}`, signed: NEW },
};

function manifest(port) {
  const o = offers[offer];
  const url = `https://127.0.0.1:${port}${o.path}`;
  const signature = b64(path.join(dir, `${o.signed}.minisig`));
  if (offer === "none") return { version: o.version, notes: "", url, signature };
  return {
    version: o.version,
    notes: "Faster transfers.",
    pub_date: "2026-12-16T00:00:00Z",
    platforms: { "linux-x86_64": { url, signature } },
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
    // A body with no length that never ends, and one that announces 600 MiB.
    if (req.url.startsWith("/endless/")) {
      res.writeHead(200, { "content-type": "application/gzip" });
      const chunk = randomBytes(1 << 16);
      const pump = () => { while (!res.destroyed && res.write(chunk)); };
      res.on("drain", pump);
      req.socket.on("close", () => res.destroy());
      return pump();
    }
    if (req.url.startsWith("/announced/")) {
      res.writeHead(200, { "content-type": "application/gzip", "content-length": 600 << 20 });
      return res.write(randomBytes(1024));
    }
    const file = path.join(dir, decodeURIComponent(req.url));
    if (!file.startsWith(dir) || !existsSync(file) || !file.endsWith(".tar.gz")) {
      res.writeHead(404);
      return res.end();
    }
    const body = readFileSync(file);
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
        updaterDownloadLimit: 8 << 20,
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
      // The silence is what is tested, not a wait for a state: WebKit lets go of an unused
      // message context after about 10 s, which nothing in the page shows. A loaded machine
      // only makes the silence longer.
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

  // Nothing may be left beside the executable but the executable itself.
  const besideExecutable = () => readdirSync(path.dirname(executable)).sort();

  test("a package signed for another version is refused under the offered one", async () => {
    for (const [which, version, error] of [
      ["oldAsNew", "9.9.9", `the signed package ${OLD} is not version 9.9.9`],
      ["oldRenamed", "9.9.9", `the update signature is for ${OLD}, not for vorla_9.9.9_linux-x86_64.tar.gz`],
      ["rcAsRelease", "0.2.0", `the signed package ${RC} is not version 0.2.0`],
      ["rebuiltAsRelease", "0.2.0", `the signed package ${REBUILT} is not version 0.2.0`],
    ]) {
      offer = which;
      await driver.click(await button("Check for Updates"));
      await driver.waitFor(async () => (await pageText()).includes(`Latest version: ${version}`), 30000);
      await driver.click(await button("Download and Install"));
      await waitForText(error);
      assert.equal(readFileSync(executable, "utf8"), "old program\n");
      assert.deepEqual(besideExecutable(), ["vorla"]);
    }
  });

  test("a package larger than the limit, or announcing it, is refused and leaves no part file", async () => {
    for (const which of ["tooLarge", "announcedTooLarge"]) {
      offer = which;
      await driver.click(await button("Check for Updates"));
      await waitForText("Update available");
      await driver.click(await button("Download and Install"));
      await waitForText("the update package is larger than the limit of 8 MiB");
      assert.equal(readFileSync(executable, "utf8"), "old program\n");
      assert.deepEqual(besideExecutable(), ["vorla"]);
    }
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
    const length = readFileSync(path.join(dir, NEW)).length;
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
