// The window, the page bridge and the built-in commands, driven through WebKitWebDriver.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { WORK_DIR } from "./harness.mjs";
import { WebDriver } from "./webdriver.mjs";

const binary = process.env.VORLA_E2E_BINARY;
const driver = new WebDriver(process.env.VORLA_E2E_WEBDRIVER);

describe("window and bridge", () => {
  before(async () => {
    await driver.start(binary);
    await driver.waitFor(async () => (await driver.run("done(!!window.__VORLA_IPC__)")) === true);
  });
  after(() => driver.stop());

  test("opens at 1280x820 without decorations, titled Vorla", async () => {
    const rect = await driver.rect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 820);
    assert.deepEqual(await driver.invoke("plugin:window|title"), { ok: "Vorla" });
    assert.deepEqual(await driver.invoke("plugin:window|is_decorated"), { ok: false });
  });

  test("maximize and unmaximize are tracked", async () => {
    assert.deepEqual(await driver.invoke("plugin:window|maximize"), { ok: null });
    await driver.waitFor(async () => (await driver.invoke("plugin:window|is_maximized")).ok === true);
    assert.deepEqual(await driver.invoke("plugin:window|unmaximize"), { ok: null });
    await driver.waitFor(async () => (await driver.invoke("plugin:window|is_maximized")).ok === false);
  });

  test("commands outside the grant are refused before they run", async () => {
    assert.deepEqual(await driver.invoke("plugin:window|set_title", { title: "x" }),
      { error: "plugin:window|set_title not allowed" });
    assert.deepEqual(await driver.invoke("plugin:window|title"), { ok: "Vorla" });
    assert.deepEqual(await driver.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }),
      { error: "Not allowed to open url file:///etc/passwd" });
    assert.deepEqual(await driver.invoke("Start_local_terminal", {}),
      { error: "Command Start_local_terminal not found" });
  });

  test("application commands answer JSON or the exact error text", async () => {
    assert.deepEqual(await driver.invoke("snippets_list"), { ok: [] });
    assert.deepEqual(await driver.invoke("snippets_upsert", { payload: { title: " ", description: "", body: "x", tags: [], folder: null } }),
      { error: "title is required" });
    assert.deepEqual(await driver.invoke("remove_known_host_entry", { lineNumber: "1" }), {
      error: "invalid args `lineNumber` for command `remove_known_host_entry`: invalid type: string \"1\", expected u64",
    });
  });

  test("bytes go as an ArrayBuffer or a typed array's view; a Blob is refused and the window lives", async () => {
    const r = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      (async () => {
        const all = Uint8Array.from({ length: 300 }, (_, i) => i & 0xff);
        const stagingId = await ipc.invoke("upload_staging_begin", {});
        await ipc.invokeBytes("upload_staging_append", { stagingId, offset: 0 }, all.buffer.slice(0, 100));
        await ipc.invokeBytes("upload_staging_append", { stagingId, offset: 100 }, new Uint8Array(all.buffer, 100, 200));
        const refused = await ipc.invokeBytes("upload_staging_append", { stagingId, offset: 300 }, new Blob([all])).then(
          () => "taken", (e) => String(e));
        const staged = await ipc.invoke("upload_staging_finish", { stagingId, fileName: "piece.bin" });
        done({ refused, staged, title: await ipc.invoke("plugin:window|title", {}) });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    assert.equal(r.refused, "invalid request");
    assert.equal(r.title, "Vorla");
    assert.deepEqual([...readFileSync(r.staged)], Array.from({ length: 300 }, (_, i) => i & 0xff));
  });

  test("a picked file goes whole, read by the window: every byte, progress up to its size; a size that differs fails and leaves nothing", async () => {
    // Over several of the window's reads, with the form's own delimiter text inside the bytes.
    const size = 3 * 1024 * 1024 + 12345;
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 31 + (i >> 9)) & 0xff;
    Buffer.from("\r\n------WebKitFormBoundary--\r\n").copy(bytes, 1024 * 1024 - 7);
    Buffer.from("\r\n------WebKitFormBoundary--\r\n").copy(bytes, size - 40);
    const picked = path.join(WORK_DIR, "picked whole.bin");
    writeFileSync(picked, bytes);
    await driver.run("const i = document.createElement('input'); i.type = 'file'; i.id = 'picked-whole'; document.body.appendChild(i); done(true)");
    await driver.sendKeys(await driver.find("#picked-whole"), picked);
    // The bridge takes the file once WebKit's change event has shown it, which may come after
    // the keys are sent.
    await driver.waitFor(async () => (await driver.run("const f = document.getElementById('picked-whole').files[0]; done(!!f && window.__VORLA_IPC__.canSendFile(f))")) || null, 10000);
    const r = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      const file = document.getElementById("picked-whole").files[0];
      const stage = async (size) => {
        const stagingId = await ipc.invoke("upload_staging_begin", {});
        const seen = [];
        const progress = ipc.channel((m) => seen.push(m.bytes));
        const sent = await ipc.invokeFile("upload_staging_file", { stagingId, size, onProgress: progress }, file).then(
          () => "sent", (e) => String(e));
        const staged = await ipc.invoke("upload_staging_finish", { stagingId, fileName: "whole.bin" }).catch((e) => "finish: " + String(e));
        return { sent, staged, seen };
      };
      (async () => {
        // Only a file the user picked: one made in the page has no path to read, even when the
        // page drops it itself.
        const made = new File(["abc"], "made.bin");
        const drop = new Event("drop", { bubbles: true });
        Object.defineProperty(drop, "dataTransfer", { value: { files: [made] } });
        document.body.dispatchEvent(drop);
        const refused = [];
        for (const other of [new Blob(["abc"]), made])
          refused.push(await ipc.invokeFile("upload_staging_file", { stagingId: "x", size: 3 }, other).then(() => "taken", (e) => String(e)));
        done({ whole: await stage(file.size), short: await stage(file.size - 1), long: await stage(file.size + 1), refused,
          canSend: [ipc.canSendFile(file), ipc.canSendFile(made)], title: await ipc.invoke("plugin:window|title", {}) });
      })().catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    assert.deepEqual(r.refused, ["invalid request", "invalid request"]);
    assert.deepEqual(r.canSend, [true, false]);
    assert.equal(r.title, "Vorla");
    assert.equal(r.whole.sent, "sent");
    assert.ok(readFileSync(r.whole.staged).equals(bytes));
    assert.ok(r.whole.seen.length > 1 && r.whole.seen.at(-1) === size, JSON.stringify(r.whole.seen));
    r.whole.seen.forEach((n, i) => i === 0 || assert.ok(n > r.whole.seen[i - 1]));
    for (const wrong of [r.short, r.long]) {
      assert.equal(wrong.sent, "the file changed while it was read");
      assert.equal(wrong.staged, "finish: unknown staged upload");
    }
  });

  test("events from a session's reader thread arrive in order", async () => {
    const r = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      let text = "", events = 0, id = null;
      const stop = ipc.listen("terminal-output", (e) => {
        if (e.payload.sessionId !== id) return;
        events++;
        text += e.payload.data;
        if (text.includes("END-OF-RUN")) {
          stop();
          ipc.invoke("stop_local_terminal", { sessionId: id }).then(() => done({ text, events }));
        }
      });
      ipc.invoke("start_local_terminal", { cols: 200, rows: 50 }).then((sid) => {
        id = sid;
        return ipc.invoke("write_to_terminal", { sessionId: sid,
          data: "i=0; while [ $i -lt 3000 ]; do i=$((i+1)); echo L$i; done; echo END-OF-''RUN\\n" });
      }).catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    const numbers = [...r.text.matchAll(/^L(\d+)\r?$/gm)].map((m) => Number(m[1]));
    assert.equal(numbers.length, 3000);
    numbers.forEach((n, i) => assert.equal(n, i + 1));
    assert.ok(r.events > 1);
  });

  test("output with NUL bytes and characters beyond the BMP reaches the page whole", async () => {
    const r = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      let text = "", id = null;
      const stop = ipc.listen("terminal-output", (e) => {
        if (e.payload.sessionId !== id) return;
        text += e.payload.data;
        if (text.includes("Z-END")) {
          stop();
          ipc.invoke("stop_local_terminal", { sessionId: id }).then(() => done({ text }));
        }
      });
      ipc.invoke("start_local_terminal", { cols: 80, rows: 24 }).then((sid) => {
        id = sid;
        return ipc.invoke("write_to_terminal", { sessionId: sid, data: "printf 'A\\\\000B\\\\360\\\\237\\\\230\\\\200C\\\\000Z-''END'\\n" });
      }).catch((e) => done({ error: String(e) }));`);
    assert.equal(r.error, undefined);
    assert.ok(r.text.includes("A\u0000B\u{1F600}C\u0000Z-END"), JSON.stringify(r.text.slice(-80)));
  });

  test("a reload stops the sessions the old page started", async () => {
    const pidFile = path.join(WORK_DIR, "reload-shell.pid");
    const started = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      ipc.invoke("start_local_terminal", { cols: 80, rows: 24 })
        .then((id) => ipc.invoke("write_to_terminal", { sessionId: id, data: "echo $$ > " + args[0] + "\\n" }).then(() => id))
        .then((id) => done({ id }), (e) => done({ error: String(e) }));`, pidFile);
    assert.equal(started.error, undefined);
    await driver.waitFor(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").trim() !== "");
    const pid = Number(readFileSync(pidFile, "utf8").trim());
    const alive = () => { try { process.kill(pid, 0); return true; } catch { return false; } };
    assert.ok(alive());
    await driver.reloadAfter("", "body");
    await driver.waitFor(() => !alive(), 30000);
    // The new page's own sessions are not touched by that stop.
    const again = await driver.invoke("start_local_terminal", { cols: 80, rows: 24 });
    assert.ok(again.ok, JSON.stringify(again));
    assert.deepEqual(await driver.invoke("stop_local_terminal", { sessionId: again.ok }), { ok: null });
  });

  test("a narrow window keeps its controls; many tabs shrink and scroll, + stays clickable", async () => {
    const reachable = (label) => driver.run(`
      const el = document.querySelector('button[aria-label="' + args[0] + '"]');
      if (!el) return done(false);
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      done(r.right <= window.innerWidth && r.left >= 0 && !!hit && el.contains(hit));`, label);
    await driver.request("POST", driver.s("/window/rect"), { width: 900, height: 700 });
    await driver.waitFor(async () => (await driver.run("done(window.innerWidth)")) <= 900);
    await driver.waitFor(() => reachable("关闭"));
    await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
    await driver.waitFor(async () => (await driver.run("done(window.innerWidth)")) === 1280);
    for (let i = 0; i < 9; i++) await driver.click(await driver.find("button.add-tab"));
    await driver.waitFor(async () => (await driver.run("done(document.querySelectorAll('[role=tab]').length)")) >= 11);
    assert.ok(await reachable("Local Terminal"), "+ is covered or outside the window");
    assert.ok(await reachable("关闭"));
    const widths = await driver.run("done(Array.from(document.querySelectorAll('[role=tab]')).map((t) => Math.round(t.getBoundingClientRect().width)))");
    assert.ok(widths.every((w) => w >= 96 && w < 200), JSON.stringify(widths));
    // The newest tab is the active one, scrolled into sight.
    assert.equal(await driver.run(`
      const tab = document.querySelector('[role=tab][aria-selected=true]');
      const strip = tab.closest('.tab-strip').getBoundingClientRect();
      const r = tab.getBoundingClientRect();
      done(r.left >= strip.left - 1 && r.right <= strip.right + 1);`), true);
    for (const close of await driver.findAll("[role=tab] button.tab-close")) await driver.run("arguments[0].click(); done(true);", { "element-6066-11e4-a52e-4f735466cecf": close }).catch(() => {});
  });

  test("a second start on the same profile raises the running window and ends", async () => {
    assert.deepEqual(await driver.invoke("plugin:window|minimize"), { ok: null });
    await driver.waitFor(async () => (await driver.invoke("plugin:window|is_minimized")).ok === true);
    const second = spawn(process.env.VORLA_E2E_REAL_BINARY, [], { env: process.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    second.stderr.on("data", (d) => { stderr += d; });
    let ended = null;
    second.on("exit", (c, signal) => { ended = { code: c ?? signal }; });
    try {
      await driver.waitFor(() => ended, 120000).catch(() => {
        throw new Error(`the second start never ended (a window of its own?)\n${stderr}`);
      });
    } finally {
      if (!ended) second.kill("SIGTERM");
    }
    assert.equal(ended.code, 0, stderr);
    assert.match(stderr, /already running for this profile/);
    await driver.waitFor(async () => (await driver.invoke("plugin:window|is_minimized")).ok === false);
    assert.deepEqual(await driver.invoke("plugin:window|title"), { ok: "Vorla" });
  });

  test("the set-up installed a colour emoji font for the terminal", () => {
    const found = spawnSync("fc-list", [":charset=1f600", "family"], { encoding: "utf8" });
    assert.match(found.stdout, /Emoji/i, "a font with 😀");
  });

  test("deep links yield the page document as text/html", async () => {
    const r = await driver.run(
      "fetch('vorla://localhost/hosts/x').then(async (res) => done({ type: res.headers.get('content-type'), body: await res.text() }), (e) => done({ error: String(e) }));");
    assert.equal(r.type, "text/html");
    const index = await driver.run(
      "fetch('vorla://localhost/index.html').then(async (res) => done(await res.text()), (e) => done(String(e)));");
    assert.equal(r.body, index);
  });

  test("navigation to another origin is refused", async () => {
    await driver.run("location.href = 'https://example.invalid/'; setTimeout(() => done(true), 500);");
    const url = await driver.url();
    assert.ok(url.startsWith("vorla://localhost/"), url);
  });

  test("local storage survives a restart", async () => {
    await driver.run("localStorage.setItem('vorla-e2e', 'kept'); done(true);");
    // Closed right away, as a user would: the window's own close, not WebDriver's kill.
    await driver.invoke("plugin:window|close").catch(() => {});  // the page may go first
    await new Promise((r) => setTimeout(r, 500));
    await driver.stop();
    await driver.start(binary);
    await driver.waitFor(async () => (await driver.run("done(!!window.__VORLA_IPC__)")) === true);
    assert.equal(await driver.run("done(localStorage.getItem('vorla-e2e'))"), "kept");
  });
});
