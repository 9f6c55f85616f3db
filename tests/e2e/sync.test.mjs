// Two devices (own profiles and keyrings) signed in to one account of the local fake:
// a host with a password travels from the first to the second, which logs in with the
// mirrored password; deleting it on the first removes it from the second.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startPeers } from "./harness.mjs";
import { addSshHost, byText, cardMenu, cardNames, launchAccountApp, openHome, openSettingsSection, signIn } from "./account-helpers.mjs";
import { startAccountService } from "../fixtures/account-service/server.mjs";

const HOST = "e2e-synced";

let fake;
let peers;
let a;
let b;
let user;

const collections = () => fake.collectionsOf(user.id);
const syncNow = async (driver) => {
  const before = fake.requests({ path: "/api/v1/sync/collections" }).length;
  await openSettingsSection(driver, "sync");
  await driver.click(await byText(driver, "#sync button", "Sync Now"));
  await driver.waitFor(() => fake.requests({ path: "/api/v1/sync/collections" }).length > before);
};

describe("sync between two devices", () => {
  before(async () => {
    fake = await startAccountService({ tls: true });
    peers = await startPeers();
    user = fake.addUser({ username: "e2e-sync", email: "sync@example.test" });
    a = await launchAccountApp(fake, { name: "sync-a", env: peers.env });
    b = await launchAccountApp(fake, { name: "sync-b", keyring: "b", env: peers.env });
  });
  after(async () => {
    await a?.stop();
    await b?.stop();
    await peers?.stop();
    await fake?.stop();
  });

  test("both devices sign in to the same account", async () => {
    await signIn(a.driver, fake, user.id, "e2e-sync");
    await signIn(b.driver, fake, user.id, "e2e-sync");
  });

  test("a host added on the first device reaches the service with only an encrypted password", async () => {
    const { sshd } = peers;
    await addSshHost(a.driver, { name: HOST, host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password });
    await a.driver.waitFor(() => collections().connections.some((h) => h.name === HOST), 30000);
    const stored = collections();
    const host = stored.connections.find((h) => h.name === HOST);
    const entry = stored.keychain_entries.find((e) => e.id === host.passwordRef);
    assert.ok(entry, "the host's password is in the mirrored keychain");
    assert.equal(entry.encryptedValue.algorithm, "AES-GCM");
    for (const e of stored.keychain_entries) assert.ok(e.encryptedValue === null || typeof e.encryptedValue.ciphertext === "string");
    assert.ok(!JSON.stringify(fake.state.collections).includes(sshd.password), "no clear secret on the service");
    assert.ok(!JSON.stringify(fake.requests()).includes(sshd.password), "no clear secret in any request");
  });

  test("the second device pulls the host and logs in with the mirrored password", async () => {
    await syncNow(b.driver);
    await openHome(b.driver, "Hosts");
    await b.driver.waitFor(async () => (await cardNames(b.driver)).includes(HOST), 30000);
    const posts = () => fake.requests({ method: "POST", path: "/api/v1/connection-logs" }).filter((r) => r.body.connection_name === HOST && r.body.action === "connected");
    assert.equal(posts().length, 0);
    await b.driver.doubleClick(await b.driver.find(`li[aria-label='${HOST}']`));
    // The log entry is posted only once the login marker arrived.
    await b.driver.waitFor(() => posts().length === 1, 45000);
    assert.equal(posts()[0].body.connection_port, peers.sshd.port);
  });

  test("deleting the host on the first device removes it from the second", async () => {
    // The connection on the second device stamped the host (last connection, detected OS) and
    // pushed it; let that settle so the deletion is the newer change.
    const settled = async () => {
      const local = JSON.parse(await b.driver.run("done(localStorage.getItem('vorla-connections'))")).state.connections.find((h) => h.name === HOST);
      const remote = collections().connections.find((h) => h.name === HOST);
      return Boolean(local && remote && local.updatedAt === remote.updatedAt);
    };
    for (let stable = 0; stable < 2; ) {
      await b.driver.waitFor(settled, 30000);
      await new Promise((r) => setTimeout(r, 2500));
      stable = (await settled()) ? stable + 1 : 0;
    }
    await openHome(a.driver, "Hosts");
    const menu = await cardMenu(a.driver, HOST);
    await menu.pick("Delete");
    await a.driver.waitFor(() => !collections().connections.some((h) => h.name === HOST), 30000);
    await b.driver.click(await b.driver.find("[role=tab][title='Home']"));
    await syncNow(b.driver);
    await openHome(b.driver, "Hosts");
    await b.driver.waitFor(async () => !(await cardNames(b.driver)).includes(HOST), 30000);
    assert.ok(!JSON.stringify(fake.state.collections).includes(peers.sshd.password));
  });
});
