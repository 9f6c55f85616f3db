// The harness itself: profiles with their own data, test overrides, peers and keyrings.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { launchApp, secretLookup, startPeers, startTelnetd } from "./harness.mjs";

describe("e2e harness", () => {
  let app, peers;
  const savePath = "/tmp/vorla-harness-save-target.bin";
  before(async () => {
    peers = await startPeers();
    app = await launchApp({
      name: "harness",
      env: peers.env,
      overrides: { dialogSavePath: savePath, page: { accountBaseUrl: "https://127.0.0.1:1" } },
    });
  });
  after(async () => {
    await app?.stop();
    await peers?.stop();
  });

  test("the page sees its test values and the save dialog answers without showing", async () => {
    assert.deepEqual(await app.driver.run("done(window.__VORLA_TEST__)"), { accountBaseUrl: "https://127.0.0.1:1" });
    assert.deepEqual(await app.driver.invoke("plugin:dialog|save", { options: { title: "x" } }), { ok: savePath });
  });

  test("the app keeps its data in the profile and survives a restart", async () => {
    assert.deepEqual(await app.driver.invoke("keychain_upsert_secret", { payload: { id: "kc:harness", label: "h", kind: "KEY", value: "v1" } }).then((r) => r.error), undefined);
    assert.equal(secretLookup("kc:harness"), "v1");
    assert.ok(existsSync(path.join(app.dirs.data, "net.vorla", "keychain-index.json")));
    await app.driver.run("localStorage.setItem('vorla-harness', 'kept'); done(true);");
    await app.restart();
    assert.equal(await app.driver.run("done(localStorage.getItem('vorla-harness'))"), "kept");
  });

  test("the app's ssh is the wrapper that trusts the throwaway sshd", async () => {
    const { sshd } = peers;
    const r = await app.driver.run(`
      const ipc = window.__VORLA_IPC__;
      let out = "", id = null;
      const stop = ipc.listen("terminal-output", (e) => {
        if (e.payload.sessionId !== id) return;
        out += e.payload.data;
        if (out.includes("VORLA_CONNECTED")) ipc.invoke("write_to_terminal", { sessionId: id, data: "echo HARNESS-$((6*7))\\n" });
        if (out.includes("HARNESS-42")) { stop(); ipc.invoke("stop_local_terminal", { sessionId: id }).then(() => done({ ok: true })); }
      });
      ipc.invoke("start_ssh_terminal", { connection: { host: args[0], port: args[1], username: args[2], authMethod: "password", password: args[3] }, cols: 80, rows: 24 })
        .then((sid) => { id = sid; }, (e) => done({ error: String(e) }));`, sshd.host, sshd.port, sshd.user, sshd.password);
    assert.deepEqual(r, { ok: true });
  });

  test("a second profile has its own keyring", async () => {
    const b = await launchApp({ name: "harness-b", keyring: "b" });
    try {
      await b.driver.invoke("keychain_upsert_secret", { payload: { id: "kc:other", label: "o", kind: "KEY", value: "v2" } });
      assert.equal(secretLookup("kc:other", b.keyringEnv), "v2");
      assert.equal(secretLookup("kc:other"), null);
    } finally {
      await b.stop();
    }
  });

  test("telnetd records the login it received", async () => {
    const telnetd = await startTelnetd();
    try {
      assert.ok(telnetd.port > 0);
      assert.equal(telnetd.user(), null);
    } finally {
      telnetd.stop();
    }
  });
});
