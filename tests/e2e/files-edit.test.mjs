// Opening, editing, previewing, transfers and the context menu of the file pane, in the real
// window against a throwaway sshd, plus local mode for one case each.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, truncateSync, writeFileSync, closeSync, openSync } from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { randomBytes } from "node:crypto";
import { hostRecord, launchApp, seedHosts, startPeers, windowPid } from "./harness.mjs";

let peers;
let app;
let driver;
let own; // the test's own SFTP session, to prepare and inspect the server's files
let saveTarget;
const folder = `e2e-edit-${process.pid}-${Date.now()}`;
const MIB = 1024 * 1024;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

async function maybe(fn) {
  try {
    return await fn();
  } catch {
    return null;
  }
}

const waitFind = (css, ms = 30000) => driver.waitFor(() => maybe(() => driver.find(css)), ms);
const waitText = (css, text, ms = 30000) => driver.waitFor(() => maybe(() => driver.findByText(css, text)), ms);

const doubleClickUntil = (css, text, expectation, ms) => driver.doubleClickUntil(() => waitText(css, text), expectation, ms);

// Right-click on an element's centre, or `fromBottom` pixels above its lower edge (empty space).
async function contextClick(el, fromBottom) {
  await driver.scrollIntoView(el);
  let y = 0;
  if (fromBottom !== undefined) {
    const rect = await driver.request("GET", driver.s(`/element/${el}/rect`));
    y = Math.floor(rect.height / 2) - fromBottom;
  }
  await driver.request("POST", driver.s("/actions"), {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": el }, x: 0, y },
        { type: "pointerDown", button: 2 },
        { type: "pointerUp", button: 2 },
      ],
    }],
  });
  await driver.request("DELETE", driver.s("/actions"));
}

// Ctrl with one key, as a key chord of the actions API.
async function ctrl(key) {
  const CONTROL = "\uE009";
  await driver.request("POST", driver.s("/actions"), {
    actions: [{
      type: "key", id: "keyboard",
      actions: [{ type: "keyDown", value: CONTROL }, { type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "keyUp", value: CONTROL }],
    }],
  });
  await driver.request("DELETE", driver.s("/actions"));
}

// Replaces the editor's whole text and saves with Ctrl+S.
async function replaceAndSave(input, text) {
  await ctrl("a");
  await driver.sendKeys(input, text);
  await ctrl("s");
}

// The entry `item` of the open context menu once it can be clicked: shown and enabled.
async function menuItem(item) {
  const ref = await driver.request("POST", driver.s("/execute/sync"), {
    script: `return Array.from(document.querySelectorAll("[role=menu] [role=menuitem]")).find((e) =>
      e.isConnected && e.getClientRects().length > 0 && !e.disabled && e.getAttribute("aria-disabled") !== "true" &&
      (e.innerText || e.textContent || "").includes(arguments[0])) || null;`,
    args: [item],
  });
  return ref ? Object.values(ref)[0] : null;
}

// Opens the context menu of what `find` gives and clicks its `item`. On a loaded machine the
// right-click can meet a list still being drawn (a stale row, no menu), or the menu closes
// again before the click (a redraw, the scroll that brought the row into view): then the row
// is found and right-clicked again.
async function menu(find, item, fromBottom) {
  for (let attempt = 1; ; attempt++) {
    try {
      await contextClick(await find(), fromBottom);
      await driver.click(await driver.waitFor(() => maybe(() => menuItem(item)), 10000));
      return;
    } catch (error) {
      if (attempt === 4) throw error;
    }
  }
}

const remote = (name) => `${own.homePath}/${folder}/${name}`;
const rows = (scope) =>
  driver.run(
    "const r = document.querySelector(args[0]); done(r ? Array.from(r.querySelectorAll('[role=row][data-path] .file-name, [role=treeitem] .tree-name')).map((e) => e.textContent) : [])",
    scope,
  );
function maybeList(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

async function remoteNames(dir = "") {
  const r = await driver.invoke("sftp_list_directory", { sessionId: own.sessionId, path: dir ? remote(dir) : `${own.homePath}/${folder}` });
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok.entries.map((e) => e.name);
}

// A PNG of random pixels: it does not compress, so 1000 x 1000 RGB is about 3 MB.
function noisePng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  const noise = randomBytes(width * 3 * height);
  for (let y = 0; y < height; y++) noise.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 0 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function running(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return false;
  }
}

async function openSftpTab() {
  await driver.click(await driver.find("[role=tab][title='SFTP']"));
  await driver.click(await waitText(".pane-host", "Edit host"));
  await driver.click(await waitText(".layer-files button", "Connect"));
  await driver.waitFor(async () => (await rows(".layer-files")).includes(folder));
  await doubleClickUntil(".layer-files .file-row", folder, async () => (await rows(".layer-files")).includes("notes.txt"));
}

describe("file pane: open, edit, transfer, act", () => {
  before(async () => {
    peers = await startPeers();
    const profile = { name: "files-edit", env: peers.env };
    app = await launchApp(profile);
    driver = app.driver;
    saveTarget = path.join(app.dirs.home, "downloaded.bin");
    await driver.invoke("keychain_upsert_secret", {
      payload: { id: "conn:h-edit:password", label: "edit", kind: "PASSWORD", value: peers.sshd.password, connectionId: "h-edit" },
    });
    const host = hostRecord({
      id: "h-edit", name: "Edit host", port: peers.sshd.port, username: peers.sshd.user, passwordRef: "conn:h-edit:password",
    });
    await seedHosts(driver, [host]);
    writeFileSync(path.join(app.dirs.home, "local-note.md"), "# local\n");
    mkdirSync(path.join(app.dirs.home, "many-local"));
    for (let i = 0; i < 5000; i++) writeFileSync(path.join(app.dirs.home, "many-local", `l-${String(i).padStart(4, "0")}.txt`), "");
    // The save dialog answers this path in test runs.
    await app.stop();
    // A runaway download is ended by the file size limit instead of filling the disk.
    app = await launchApp({ ...profile, env: { ...peers.env, VORLA_E2E_FILE_LIMIT_KIB: String(1024 * 1024) }, overrides: { dialogSavePath: saveTarget } });
    driver = app.driver;

    const r = await driver.invoke("connect_sftp", {
      connection: { host: "127.0.0.1", port: peers.sshd.port, username: peers.sshd.user, authMethod: "password", password: peers.sshd.password },
    });
    assert.ok(r.ok, JSON.stringify(r));
    own = r.ok;
    await driver.invoke("sftp_create_directory", { sessionId: own.sessionId, path: `${own.homePath}/${folder}` });
    await driver.invoke("sftp_write_text_file", { sessionId: own.sessionId, path: remote("notes.txt"), content: "first line\n" });
    const png = noisePng(1000, 1000);
    assert.ok(png.length > 3_000_000);
    // The sshd runs on this machine: the picture goes straight into the user's folder.
    writeFileSync(path.join(own.homePath, folder, "big.png"), png, { mode: 0o644 });
    await openSftpTab();
  });

  after(async () => {
    if (own) await driver?.invoke("disconnect_sftp", { sessionId: own.sessionId });
    await app?.stop();
    await peers?.stop();
  });

  test("a remote text file opens in the bundled editor and Ctrl+S writes it back", async () => {
    const input = await doubleClickUntil(".layer-files .file-row", "notes.txt", () => maybe(() => driver.find("[role=dialog] .monaco-editor textarea")), 60000);
    await driver.waitFor(() => driver.run("done(document.activeElement && document.activeElement.closest('.monaco-editor') !== null)"));
    await replaceAndSave(input, "edited in the window");
    await driver.waitFor(async () => !(await driver.run("done(document.querySelector('[role=dialog]') !== null)")));
    const text = await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("notes.txt") });
    assert.equal(text.ok.content, "edited in the window");
    // Every resource the page loaded, workers included, came from its own origin.
    const foreign = await driver.run(
      "done(performance.getEntriesByType('resource').map((e) => e.name).filter((n) => !n.startsWith('vorla://localhost/') && !n.startsWith('blob:') && !n.startsWith('data:')))",
    );
    assert.deepEqual(foreign, []);
  });

  test("a 3 MB PNG previews", async () => {
    const size = await doubleClickUntil(
      ".layer-files .file-row",
      "big.png",
      () => driver.run("const img = document.querySelector('[role=dialog] img'); done(img && img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : null)"),
      60000,
    );
    assert.deepEqual(size, [1000, 1000]);
    assert.match(await driver.run("done(document.querySelector('[role=dialog] img').src)"), /^blob:/);
    await driver.click(await driver.find("[role=dialog] button[aria-label='×']"));
    await driver.waitFor(async () => !(await driver.run("done(document.querySelector('[role=dialog]') !== null)")));
  });

  test("a folder with an empty sub-folder dropped on the page arrives whole; picked files upload", async () => {
    // The page's drop handler gets what a browser hands it for a dropped folder.
    await driver.run(`
      const file = (name, text) => ({ isFile: true, isDirectory: false, name, file: (ok) => ok(new File([text], name)) });
      const dir = (name, children) => ({ isFile: false, isDirectory: true, name,
        createReader: () => { let sent = false; return { readEntries: (ok) => { const batch = sent ? [] : children; sent = true; ok(batch); } }; } });
      const tree = dir('tree', [file('top.txt', 'top'), dir('empty', []), dir('inner', [file('deep.txt', 'deep')])]);
      const data = { files: [], types: ['Files'], items: [{ kind: 'file', webkitGetAsEntry: () => tree }], dropEffect: 'none' };
      const area = document.querySelector('.layer-files .pane-files');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        const event = new DragEvent(type, { bubbles: true, cancelable: true });
        Object.defineProperty(event, 'dataTransfer', { value: data });
        area.dispatchEvent(event);
      }
      done(true);`);
    await driver.waitFor(async () => (await rows(".layer-files")).includes("tree"));
    assert.deepEqual((await remoteNames("tree")).sort(), ["empty", "inner", "top.txt"]);
    assert.deepEqual(await remoteNames("tree/empty"), []);
    const deep = await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("tree/inner/deep.txt") });
    assert.equal(deep.ok.content, "deep");

    const picked = [path.join(app.dirs.home, "pick-a.txt"), path.join(app.dirs.home, "pick-b.txt")];
    writeFileSync(picked[0], "a");
    writeFileSync(picked[1], "bb");
    await driver.sendKeys(await driver.find(".layer-files input[type=file]"), picked.join("\n"));
    await driver.waitFor(async () => (await rows(".layer-files")).includes("pick-b.txt"));
    assert.ok((await remoteNames()).includes("pick-a.txt"));
  });

  test("a picked file of several MiB goes over with the banner moving and arrives byte for byte", async () => {
    const picked = path.join(app.dirs.home, "picked-big.bin");
    const bytes = Buffer.alloc(7 * MIB + 123);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 12)) & 0xff;
    writeFileSync(picked, bytes);
    await driver.run(`
      window.__e2ePicked = [];
      new MutationObserver(() => {
        const el = document.querySelector('.layer-files .transfer-percent');
        if (el) window.__e2ePicked.push(el.textContent);
      }).observe(document.querySelector('.layer-files'), { subtree: true, childList: true, characterData: true });
      done(true);`);
    await driver.sendKeys(await driver.find(".layer-files input[type=file]"), picked);
    await driver.waitFor(async () => (await rows(".layer-files")).includes("picked-big.bin") && !(await driver.run("done(!!document.querySelector('.layer-files .transfer-banner'))")), 180000);
    // The sshd runs on this machine: the uploaded file is read where it landed.
    assert.equal(sha256(readFileSync(path.join(own.homePath, folder, "picked-big.bin"))), sha256(bytes));
    const seen = (await driver.run("done(window.__e2ePicked)")).map((t) => Number(t.replace("%", "")));
    assert.ok(new Set(seen).size >= 2, `percentages seen: ${seen}`);
    // Nothing of the staged copy stays in the cache.
    const staging = path.join(app.dirs.cache, "net.vorla", "upload-staging");
    assert.deepEqual(maybeList(staging), []);
  });

  test("an upload that follows a picked file's staging fails and leaves nothing remote when the file is not what the page said", async () => {
    const picked = path.join(app.dirs.home, "picked-other.bin");
    writeFileSync(picked, randomBytes(2 * MIB + 5));
    await driver.run("const i = document.createElement('input'); i.type = 'file'; i.id = 'picked-other'; document.body.appendChild(i); done(true)");
    await driver.sendKeys(await driver.find("#picked-other"), picked);
    // The bridge takes the file once WebKit's change event has shown it, which may come after
    // the keys are sent.
    await driver.waitFor(async () => (await driver.run("const f = document.getElementById('picked-other').files[0]; done(!!f && window.__VORLA_IPC__.canSendFile(f))")) || null, 10000);
    const remote = path.join(own.homePath, folder);
    const before = maybeList(remote);
    const r = await driver.run(`
      const ipc = window.__VORLA_IPC__;
      const file = document.getElementById("picked-other").files[0];
      (async () => {
        // One byte more than the file has: the window meets the form's end where a byte should be.
        const size = file.size + 1;
        const stagingId = await ipc.invoke("upload_staging_begin", {});
        const stagedPath = await ipc.invoke("upload_staging_name", { stagingId, fileName: "picked-other.bin", size });
        const [sent, uploaded] = await Promise.all([
          ipc.invokeFile("upload_staging_file", { stagingId, size }, file).then(() => "sent", (e) => String(e)),
          ipc.invoke("sftp_upload_local_paths", { sessionId: args[0], directoryPath: args[1], localPaths: [stagedPath], transferId: "e2e-other" })
            .then(() => "uploaded", (e) => String(e)),
        ]);
        await ipc.invoke("upload_staging_discard", { stagingId });
        done({ sent, uploaded });
      })().catch((e) => done({ error: String(e) }));`, own.sessionId, remote);
    // The upload fails with the staging's reason, or finds the staged file already gone when the
    // window gave up before it opened it; the page shows the staging's reason either way.
    assert.equal(r.sent, "the file changed while it was read");
    assert.ok(["the file changed while it was read", "No such file or directory (os error 2)"].includes(r.uploaded), r.uploaded);
    assert.deepEqual(maybeList(remote), before);
    assert.deepEqual(maybeList(path.join(app.dirs.cache, "net.vorla", "upload-staging")), []);
  });

  test("a 200 MiB drop of a desktop file shows the banner moving and ending at 100%", async () => {
    const big = path.join(app.dirs.home, "big.bin");
    closeSync(openSync(big, "w"));
    truncateSync(big, 200 * MIB);
    await driver.run(`
      window.__e2eSeen = [];
      new MutationObserver(() => {
        const el = document.querySelector('.layer-files .transfer-percent');
        if (el) window.__e2eSeen.push(el.textContent);
      }).observe(document.querySelector('.layer-files'), { subtree: true, childList: true, characterData: true });
      // What the shell sends for a drag of desktop files over the pane (physical pixels).
      const box = document.querySelector('.layer-files .pane-files').getBoundingClientRect();
      const position = { x: (box.left + 20) * devicePixelRatio, y: (box.top + 20) * devicePixelRatio };
      const send = (type, paths) => window.__VORLA_IPC__.__emit('window-drag-drop', JSON.stringify({ type, position, paths }));
      send('enter', []);
      send('over', []);
      send('drop', args[0]);
      done(true);`, [big]);
    await driver.waitFor(async () => (await rows(".layer-files")).includes("big.bin") && !(await driver.run("done(!!document.querySelector('.layer-files .transfer-banner'))")), 180000);
    const seen = (await driver.run("done(window.__e2eSeen)")).map((t) => Number(t.replace("%", "")));
    assert.ok(new Set(seen).size >= 2, `percentages seen: ${seen}`);
    assert.equal(seen.at(-1), 100);
    const listing = await driver.invoke("sftp_list_directory", { sessionId: own.sessionId, path: `${own.homePath}/${folder}` });
    assert.equal(listing.ok.entries.find((e) => e.name === "big.bin").size, 200 * MIB);
  });

  test("a download through the save dialog has the same SHA-256 as the server's file", async () => {
    await driver.click(await waitText(".layer-files .file-row", "big.png"));
    await driver.click(await driver.find(".layer-files button[aria-label='Download']"));
    await driver.waitFor(async () => !(await driver.run("done(!!document.querySelector('.layer-files .transfer-banner'))")), 60000);
    const server = await driver.invoke("sftp_download_file", { sessionId: own.sessionId, path: remote("big.png") });
    assert.equal(sha256(readFileSync(saveTarget)), sha256(Buffer.from(server.ok.data)));
  });

  test("new folder, rename, compress, delete and extract through the context menu", async () => {
    await menu(() => driver.find(".layer-files .pane-files"), "New Directory", 12);
    await driver.sendKeys(await waitFind("[role=dialog] input"), " pack \uE007");
    await driver.waitFor(async () => (await remoteNames()).includes("pack"));
    await driver.invoke("sftp_write_text_file", { sessionId: own.sessionId, path: remote("pack/in.txt"), content: "inside" });

    await menu(() => waitText(".layer-files .file-row", "pack"), "Rename");
    const field = await waitFind("[role=dialog] input");
    await driver.request("POST", driver.s(`/element/${field}/clear`), {});
    await driver.sendKeys(field, "pack2\uE007");
    await driver.waitFor(async () => (await remoteNames()).includes("pack2") && !(await remoteNames()).includes("pack"));

    await menu(() => waitText(".layer-files .file-row", "pack2"), "Compress");
    await driver.waitFor(async () => (await remoteNames()).includes("pack2.tar.gz"));

    await menu(() => waitText(".layer-files .file-row", "pack2"), "Delete");
    await driver.click(await waitText("[role=dialog] button", "Delete"));
    await driver.waitFor(async () => !(await remoteNames()).includes("pack2"));

    await menu(() => waitText(".layer-files .file-row", "pack2.tar.gz"), "Extract");
    await driver.waitFor(async () => (await remoteNames()).includes("pack2"));
    const back = await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("pack2/in.txt") });
    assert.equal(back.ok.content, "inside");
  });

  test("the file menu names Linux keys", async () => {
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    await contextClick(await waitText(".layer-files .file-row", "notes.txt"));
    const shown = await driver.waitFor(async () => {
      const text = await driver.run("done(Array.from(document.querySelectorAll('[role=menu]')).map((m) => m.innerText).join('\\n'))");
      return text.includes("Rename") ? text : null;
    });
    for (const hint of ["Ctrl+Shift+C"]) assert.ok(shown.includes(hint), `${hint} in\n${shown}`);
    assert.doesNotMatch(shown, /[⌘⇧⌫]/);
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
    await driver.waitFor(async () => !(await driver.run("done(!!document.querySelector('[role=menu]'))")));
  });

  test("a typed name is one name: a rename to ../escape.txt or onto a taken name is refused in words", async () => {
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    const rename = async (name) => {
      await menu(() => waitText(".layer-files .file-row", "notes.txt"), "Rename");
      const field = await waitFind("[role=dialog] input");
      await driver.request("POST", driver.s(`/element/${field}/clear`), {});
      await driver.sendKeys(field, `${name}\uE007`);
    };
    const dialogText = () => driver.run("done(document.querySelector('[role=dialog]')?.innerText ?? '')");
    await driver.invoke("sftp_write_text_file", { sessionId: own.sessionId, path: remote("taken.txt"), content: "x" });
    await driver.click(await driver.find(".layer-files button[aria-label='Refresh']"));
    await waitText(".layer-files .file-row", "taken.txt");
    for (const [name, message] of [
      ["../escape.txt", 'A name cannot contain "/"'],
      ["taken.txt", '"taken.txt" already exists in this folder.'],
    ]) {
      await rename(name);
      await driver.waitFor(async () => (await dialogText()).includes(message) || (await driver.run("done(document.body.innerText)")).includes(message));
      await driver.sendKeys(await waitFind("[role=dialog] input"), "\uE00C");
      await driver.waitFor(async () => !(await driver.run("done(!!document.querySelector('[role=dialog]'))")));
    }
    assert.ok((await remoteNames()).includes("notes.txt"));
    const parent = await driver.invoke("sftp_list_directory", { sessionId: own.sessionId, path: own.homePath });
    assert.ok(!parent.ok.entries.some((e) => e.name === "escape.txt"), "nothing moved to the parent folder");
    assert.equal((await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("taken.txt") })).ok.content, "x");
  });

  test("a cut file pasted into a folder holding its name is named in words and nothing moves", async () => {
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    await driver.invoke("sftp_create_directory", { sessionId: own.sessionId, path: remote("into") });
    await driver.invoke("sftp_write_text_file", { sessionId: own.sessionId, path: remote("into/clash.txt"), content: "kept" });
    await driver.invoke("sftp_write_text_file", { sessionId: own.sessionId, path: remote("clash.txt"), content: "moving" });
    await driver.click(await driver.find(".layer-files button[aria-label='Refresh']"));
    await menu(() => waitText(".layer-files .file-row", "clash.txt"), "Cut");
    await menu(() => waitText(".layer-files .file-row", "into"), "Paste");
    const message = 'Nothing was moved: this folder already holds "clash.txt".';
    await driver.waitFor(async () => (await driver.run("done(document.body.innerText)")).includes(message));
    assert.ok((await remoteNames()).includes("clash.txt"));
    assert.equal((await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("into/clash.txt") })).ok.content, "kept");
    assert.equal((await driver.invoke("sftp_read_text_file", { sessionId: own.sessionId, path: remote("clash.txt") })).ok.content, "moving");
  });

  test("local mode: the terminal tab's editor saves a local file, a local copy downloads, a folder is made", async () => {
    await driver.click(await driver.find("[role=tab][title='Home']"));
    await driver.click(await driver.find("button[aria-label='Local Terminal']"));
    await driver.click(await waitFind("button[aria-label='显示左侧窗口']"));
    const tree = ".terminal-frame[style*=flex] .left-panel";
    const input = await doubleClickUntil(
      `${tree} [role=treeitem]`,
      "local-note.md",
      () => maybe(() => driver.find(".terminal-frame[style*=flex] .editor-body .monaco-editor textarea")),
      60000,
    );
    await driver.waitFor(() => driver.run("done(document.activeElement && document.activeElement.closest('.editor-body') !== null)"));
    await replaceAndSave(input, "saved locally");
    await driver.waitFor(() => readFileSync(path.join(app.dirs.home, "local-note.md"), "utf8") === "saved locally");
    // The tab's editor stays open after a save.
    assert.ok(await driver.run("done(!!document.querySelector('.terminal-frame[style*=flex] .editor-body .monaco-editor'))"));
    // Its path is readable on the editor's own background.
    const contrast = await driver.run(`
      const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number).slice(0, 3);
      const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
      const header = document.querySelector('.terminal-frame[style*=flex] .editor-header');
      const path = header.querySelector('.mono');
      const a = lum(rgb(getComputedStyle(path).color)), z = lum(rgb(getComputedStyle(header).backgroundColor));
      done((Math.max(a, z) + 0.05) / (Math.min(a, z) + 0.05));`);
    assert.ok(contrast >= 4.5, `the editor's path: contrast ${contrast}`);

    await menu(() => driver.find(`${tree} .pane-files`), "New Directory", 12);
    await driver.sendKeys(await waitFind("[role=dialog] input"), "made-here\uE007");
    await driver.waitFor(async () => (await rows(tree)).includes("made-here"));

    await menu(() => waitText(`${tree} [role=treeitem]`, "pick-a.txt"), "Download");
    await driver.waitFor(async () => (await maybe(() => readFileSync(saveTarget, "utf8"))) === "a");
  });

  test("a folder of 5,000 files draws only the rows in view and stays clickable", async () => {
    const many = path.join(own.homePath, folder, "many");
    mkdirSync(many);
    for (let i = 0; i < 5000; i++) writeFileSync(path.join(many, `f-${String(i).padStart(4, "0")}.txt`), "");
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    await driver.click(await driver.find(".layer-files button[aria-label='Refresh']"));
    await doubleClickUntil(".layer-files .file-row", "many", async () => (await rows(".layer-files")).includes("f-0000.txt"));
    const drawn = () => driver.run("done(document.querySelectorAll('.layer-files .file-row[data-path]').length)");
    assert.equal(await driver.run("done(document.querySelector('.layer-files [role=grid]').getAttribute('aria-rowcount'))"), "5000");
    assert.ok((await drawn()) < 200, `rows drawn: ${await drawn()}`);
    const selectedNames = () => driver.run("done(Array.from(document.querySelectorAll('.layer-files .file-row[aria-selected=true] .file-name')).map((e) => e.textContent))");
    await driver.click(await waitText(".layer-files .file-row", "f-0000.txt"));
    await driver.waitFor(async () => JSON.stringify(await selectedNames()) === '["f-0000.txt"]');
    await driver.run("const s = document.querySelector('.layer-files .pane-files'); s.scrollTop = s.scrollHeight; done(true)");
    await driver.click(await waitText(".layer-files .file-row", "f-4999.txt"));
    await driver.waitFor(async () => JSON.stringify(await selectedNames()) === '["f-4999.txt"]');
    assert.ok((await drawn()) < 200);
    assert.deepEqual((await rows(".layer-files")).filter((n) => n === "f-0000.txt"), [], "the first rows left the page");
    await driver.run("document.querySelector('.layer-files .pane-files').scrollTop = 0; done(true)");
    await doubleClickUntil(".layer-files .file-row", "..", async () => (await rows(".layer-files")).includes("many"));

    // The terminal tab's side tree, on a local folder of as many files.
    await driver.click(await driver.findByText('[role="tab"]', "Local Terminal"));
    const tree = ".terminal-frame[style*=flex] .left-panel";
    await doubleClickUntil(`${tree} [role=treeitem]`, "many-local", async () => (await rows(tree)).includes("l-0000.txt"));
    const treeRows = () => driver.run("done(document.querySelectorAll(args[0] + ' [role=treeitem]').length)", tree);
    assert.ok((await treeRows()) < 200, `tree rows drawn: ${await treeRows()}`);
    await driver.run("const s = document.querySelector(args[0] + ' .pane-files'); s.scrollTop = s.scrollHeight; done(true)", tree);
    await driver.click(await waitText(`${tree} [role=treeitem]`, "l-4999.txt"));
    await driver.waitFor(() => driver.run("done(document.querySelector(args[0] + ' [role=treeitem][aria-selected=true]')?.textContent === 'l-4999.txt')", tree));
  });

  test("a pane whose server ended its session connects again on Refresh", async () => {
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    await driver.waitFor(async () => (await rows(".layer-files")).includes("notes.txt"));
    // Every connection to this server ends on the server's side (as on its restart).
    execFileSync("pkill", ["-P", String(peers.sshd.pid)]);
    writeFileSync(path.join(own.homePath, folder, "after-loss.txt"), "new");
    await driver.click(await driver.find(".layer-files button[aria-label='Refresh']"));
    await driver.waitFor(async () => (await rows(".layer-files")).includes("after-loss.txt"), 60000);
    const shown = await driver.run("done(document.querySelector('.layer-files').innerText)");
    assert.doesNotMatch(shown, /Session\(|Unable to startup channel|connection to the server was lost/);
    // The test's own session went with the others.
    const r = await driver.invoke("connect_sftp", {
      connection: { host: "127.0.0.1", port: peers.sshd.port, username: peers.sshd.user, authMethod: "password", password: peers.sshd.password },
    });
    assert.ok(r.ok, JSON.stringify(r));
    own = r.ok;
  });

  // Last: it ends the window. The server's file is a sparse terabyte and the page closes the
  // window at the first progress event; the window may write no file over 1 GiB (see below).
  test("closing the window during a download stops it, removes its part file and ends the process", async () => {
    const source = path.join(own.homePath, folder, "huge.bin");
    writeFileSync(source, "");
    truncateSync(source, 1024 ** 4);
    const pid = windowPid(app.dirs.home);
    assert.ok(pid, "the window's process is found");
    const into = path.join(app.dirs.home, "downloads");
    mkdirSync(into);
    await driver.run(
      `window.__VORLA_IPC__.listen("sftp-download-progress", (e) => {
         if (e.payload.bytesTransferred > 0) window.__VORLA_IPC__.invoke("plugin:window|close");
       });
       window.__VORLA_IPC__.invoke("sftp_download_to_local", args[0]).then((v) => { window.__huge = { ok: v }; }, (e) => { window.__huge = { error: String(e) }; });
       done(true)`,
      { sessionId: own.sessionId, remotePath: source, localPath: path.join(into, "huge.bin"), transferId: "huge" },
    ).catch(() => {});
    own = null; // its session ends with the window
    await driver.waitFor(() => !running(pid), 120000).catch(() => {
      throw new Error("the window's process still runs two minutes after the close");
    });
    assert.deepEqual(readdirSync(into), [], "neither a part file nor a target is left");
  });
});
