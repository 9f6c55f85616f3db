// The page's stored data on a damaged profile, in the real window: a host list cut short or
// in the wrong shape does not stop the start, is kept where the user can recover it and is
// not written over by the start-up work.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { HOSTS_KEY, hostRecord, hostsValue, launchApp } from "./harness.mjs";

let app;
let driver;

const host = (id, name) => hostRecord({ id, name, host: `${id}.lan`, port: 22, username: "root" });

const storage = () =>
  driver.run("const out = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); out[k] = localStorage.getItem(k); } done(out);");
const backupsOf = (all, key) => Object.keys(all).filter((k) => k.startsWith(`${key}.damaged-`));
const alerts = () => driver.run("done(Array.from(document.querySelectorAll('[role=alert]')).map((a) => a.innerText))");
const cardNames = () => driver.run("done(Array.from(document.querySelectorAll('.host-cards [role=listitem], .host-cards li')).map((c) => c.getAttribute('aria-label')))");

async function startWith(entries) {
  await driver.seedStorage(entries);
  await driver.reloadAfter("localStorage.removeItem('vorla-team-sharing');", ".nav-item");
  // The team loader empties the team hosts once it has run; signed out it also stores the
  // (empty) team choice, which shows that it ran.
  await driver.waitFor(async () => (await storage())["vorla-team-sharing"] !== undefined, 30000);
}

describe("stored data on a damaged profile", () => {
  before(async () => {
    app = await launchApp({ name: "storage" });
    driver = app.driver;
  });
  after(() => app?.stop());

  test("a host list cut short is kept as it was, set aside once and told at every start until the hosts change", async () => {
    const full = hostsValue([host("a", "alpha"), host("b", "beta")]);
    const raw = full.slice(0, full.length - 40);
    await startWith({ [HOSTS_KEY]: raw });
    await driver.waitFor(async () => (await alerts()).some((text) => text.includes("The stored host list could not be read.")));
    let all = await storage();
    assert.equal(all[HOSTS_KEY], raw, "the stored text is not written over");
    const [backup] = backupsOf(all, HOSTS_KEY);
    assert.ok(backup, "a copy is kept");
    assert.equal(all[backup], raw);
    assert.ok((await alerts()).some((text) => text.includes(`"${backup}"`)), "the notice names the copy");

    await driver.run("localStorage.removeItem('vorla-team-sharing'); done(true)");
    await app.restart();
    driver = app.driver;
    await driver.waitFor(async () => (await alerts()).some((text) => text.includes("The stored host list could not be read.")));
    await driver.waitFor(async () => (await storage())["vorla-team-sharing"] !== undefined, 30000);
    all = await storage();
    assert.equal(all[HOSTS_KEY], raw);
    assert.deepEqual(backupsOf(all, HOSTS_KEY), [backup], "the same value is not copied twice");
  });

  test("a host list of the current version in the wrong shape shows its sound hosts instead of the crash panel", async () => {
    const raw = hostsValue([null, host("c", "gamma"), 7, { ...host("d", "delta"), name: 5 }], { activeConnectionId: 3 });
    await startWith({ [HOSTS_KEY]: raw });
    await driver.waitFor(async () => (await cardNames()).includes("gamma"));
    assert.deepEqual((await cardNames()).length, 2);
    await driver.waitFor(async () => (await alerts()).some((text) => text.includes("Parts of the stored host list could not be read")));
    const all = await storage();
    assert.equal(all[HOSTS_KEY], raw);
    assert.ok(backupsOf(all, HOSTS_KEY).some((key) => all[key] === raw));
  });
});
