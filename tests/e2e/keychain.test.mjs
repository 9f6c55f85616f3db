// Saved hosts and the keychain in the real window: the start-up move of clear secrets into the
// Secret Service, a login whose password lives only there, and the keychain view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { HOSTS_KEY, HOSTS_VERSION, launchApp, secretLookup, seedHosts, startPeers } from "./harness.mjs";

const HOST_ID = "0f8c2a4e-5b1d-4c3e-9a7f-1e2d3c4b5a69";

let peers;
let app;
const driver = () => app.driver;

const storage = (key) => driver().run("done(localStorage.getItem(args[0]))", key);
const storedHosts = async () => JSON.parse((await storage(HOSTS_KEY)) ?? "null");
const allStorageText = () => driver().run("done(Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n'))");
const bodyText = () => driver().run("done(document.body.innerText)");
const listEntries = async () => (await driver().invoke("keychain_list_entries")).ok;

// An element found by a script (body returns it), as a WebDriver reference.
async function pick(body, ...args) {
  const d = driver();
  const ref = await d.request("POST", d.s("/execute/sync"), { script: body, args });
  if (!ref) throw new Error(`nothing found by ${body}`);
  return Object.values(ref)[0];
}

const field = (label, tag) =>
  pick(`const l = Array.from(document.querySelectorAll('[role=dialog] label')).find((e) => e.innerText.trim().startsWith(arguments[0]));
        return l ? l.querySelector(arguments[1]) : null;`, label, tag);
const rowButton = (rowText, name) =>
  pick(`const row = Array.from(document.querySelectorAll('li')).find((e) => e.innerText.includes(arguments[0]));
        return row ? row.querySelector('button[aria-label="' + arguments[1] + '"]') : null;`, rowText, name);
const hasRow = (text) => driver().run("done(Array.from(document.querySelectorAll('li')).some((e) => e.innerText.includes(args[0])))", text);
const dialogOpen = () => driver().run("done(!!document.querySelector('[role=dialog]'))");

async function mirrorEntry(id) {
  const mirror = JSON.parse((await storage("vorla-keychain-sync-mirror")) ?? '{"state":{"entries":[]}}');
  return mirror.state.entries.find((e) => e.id === id);
}

async function createInView(label, value) {
  await driver().click(await driver().findByText("button", "New"));
  await driver().waitFor(dialogOpen);
  await driver().sendKeys(await field("Label", "input"), label);
  await driver().sendKeys(await field("Private Key / Value", "textarea"), value);
  await driver().click(await pick("return Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.innerText.trim() === 'Save');"));
  await driver().waitFor(async () => !(await dialogOpen()));
  await driver().waitFor(() => hasRow(label.trim()));
  const entry = (await listEntries()).find((e) => e.label === label.trim());
  assert.ok(entry, `${label} is in the index`);
  return entry;
}

describe("saved hosts and the keychain", () => {
  before(async () => {
    peers = await startPeers();
    app = await launchApp({ name: "keychain", env: peers.env });
  });
  after(async () => {
    await app?.stop();
    await peers?.stop();
  });

  test("a host saved by an older version with a clear password is moved into the Secret Service at start", async () => {
    const legacy = {
      id: HOST_ID, name: "old box", host: "127.0.0.1", port: peers.sshd.port, username: peers.sshd.user,
      authMethod: "password", password: peers.sshd.password, createdAt: 1700000000000,
    };
    await seedHosts(driver(), [legacy], { version: 3 });
    await app.restart();

    const ref = `conn:${HOST_ID}:password`;
    const stored = await driver().waitFor(async () => {
      const value = await storedHosts();
      return value?.version === HOSTS_VERSION && value.state.connections[0]?.passwordRef === ref ? value : null;
    });
    const host = stored.state.connections[0];
    assert.equal(host.password, undefined);
    assert.equal(host.sourceScope, "personal");
    assert.equal(secretLookup(ref), peers.sshd.password);
    assert.ok(!(await allStorageText()).includes(peers.sshd.password), "no clear password in local storage");

    const entry = (await listEntries()).find((e) => e.id === ref);
    assert.deepEqual({ label: entry.label, kind: entry.kind, connectionId: entry.connectionId },
      { label: `${peers.sshd.user}@127.0.0.1:${peers.sshd.port}`, kind: "PASSWORD", connectionId: HOST_ID });

    const page = await driver().run("done({ secure: window.isSecureContext, subtle: typeof crypto.subtle?.encrypt === 'function' })");
    assert.deepEqual(page, { secure: true, subtle: true });
  });

  test("that host logs in to sshd with its password read from the Secret Service by reference", async () => {
    const { state } = await storedHosts();
    const host = state.connections[0];
    assert.equal(host.password, undefined);
    // Signed out there is no mirror copy, so the resolved connection is the record with its reference.
    const result = await driver().run(`
      const ipc = window.__VORLA_IPC__;
      let text = "", id = null, typed = false;
      const timer = setTimeout(() => done({ error: "timed out", text }), 30000);
      const stop = ipc.listen("terminal-output", (e) => {
        if (e.payload.sessionId !== id) return;
        text += e.payload.data;
        if (!typed && text.includes("VORLA_CONNECTED")) {
          typed = true;
          ipc.invoke("write_to_terminal", { sessionId: id, data: "echo logged-in-$((40+2))\\n" });
        }
        if (text.includes("logged-in-42")) {
          clearTimeout(timer);
          stop();
          ipc.invoke("stop_local_terminal", { sessionId: id }).then(() => done({ text }));
        }
      });
      ipc.invoke("start_ssh_terminal", { connection: args[0], cols: 80, rows: 24 })
        .then((sid) => { id = sid; }, (e) => done({ error: String(e) }));`, host);
    assert.equal(result.error, undefined, result.text);
    assert.match(result.text, /logged-in-42/);
    assert.ok(!(await bodyText()).includes(peers.sshd.password));
    assert.ok(!(await allStorageText()).includes(peers.sshd.password));

    // The same host opened from the hosts list: its terminal resolves the record and logs in.
    await driver().click(await driver().findByText("button.nav-item", "Hosts"));
    await driver().sectionShown();
    await driver().doubleClick(await driver().waitFor(async () => {
      try { return await driver().find("li[aria-label='old box']"); } catch { return null; }
    }));
    await driver().waitFor(async () => (await storedHosts()).state.connections[0].lastConnected > 0, 30000);
    assert.ok(!(await allStorageText()).includes(peers.sshd.password));
    await driver().click(await driver().find("[role=tab][title='Home']"));
    await driver().waitFor(() => driver().run("done(document.querySelector('[role=tab][aria-selected=true]').title === 'Home')"));
  });

  test("the keychain view lists key entries only, creates, reveals and deletes them", async () => {
    assert.deepEqual(await driver().invoke("keychain_upsert_secret", {
      payload: { id: "conn:other:password", label: "hidden-password-entry", kind: "PASSWORD", value: "pw-not-listed" },
    }), { ok: null });
    await driver().click(await driver().findByText("button.nav-item", "Keychain"));
    await driver().sectionShown();
    await driver().findByText("h1", "Keychain");
    await driver().waitFor(async () => (await bodyText()).includes("No keychain entries yet."));
    assert.ok(!(await bodyText()).includes("hidden-password-entry"));
    assert.ok((await listEntries()).some((e) => e.id === "conn:other:password"));

    const entry = await createInView("  E2E deploy key ", "  e2e-secret-value-1  ");
    assert.match(entry.id, /^kc:[0-9a-f-]{36}$/);
    assert.equal(entry.kind, "KEY");
    assert.equal(secretLookup(entry.id), "e2e-secret-value-1");

    // Signed out there is no mirror copy to reveal; the credential store is not read for it.
    await driver().click(await rowButton("E2E deploy key", "Reveal"));
    await driver().waitFor(async () => (await bodyText()).includes("No local cached copy is available for this entry yet."));
    await driver().run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); done(true)");
    await driver().waitFor(async () => !(await dialogOpen()));

    await driver().click(await rowButton("E2E deploy key", "Delete"));
    await driver().waitFor(async () => !(await hasRow("E2E deploy key")));
    assert.ok(!(await listEntries()).some((e) => e.id === entry.id));
    assert.equal(secretLookup(entry.id), null);
    assert.ok((await mirrorEntry(entry.id))?.deletedAt > 0, "mirror tombstone");
  });

  test("a failing back-end delete still tombstones the mirror copy", async () => {
    const entry = await createInView("E2E failing delete", "value-2");
    const index = path.join(app.dirs.data, "net.vorla", "keychain-index.json");
    const original = readFileSync(index, "utf8");
    writeFileSync(index, "{broken");
    try {
      assert.ok((await driver().invoke("keychain_delete_entry", { id: "kc:nothing" })).error, "the back end fails deletes now");
      await driver().click(await rowButton("E2E failing delete", "Delete"));
      await driver().waitFor(async () => (await mirrorEntry(entry.id))?.deletedAt > 0);
    } finally {
      writeFileSync(index, original);
    }
  });
});
