// Saved hosts in the real window: the editor writes secrets to the credential store and
// only references to local storage; the list searches, filters, opens tabs and deletes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { dialogField, launchApp, secretLookup } from "./harness.mjs";

const PASSWORD = "e2e-Host-pw1";
const PROXY_PASSWORD = "e2e-Proxy-pw1";

let app;
let driver;

const storageValue = (key) => driver.run("done(localStorage.getItem(args[0]))", key);
const allStorage = () =>
  driver.run("const out = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); out[k] = localStorage.getItem(k); } done(out);");
const savedHosts = async () => JSON.parse((await storageValue("vorla-connections")) ?? '{"state":{"connections":[]}}').state.connections;
const cardNames = () => driver.run("done(Array.from(document.querySelectorAll('.host-cards [role=listitem], .host-cards li')).map((c) => c.getAttribute('aria-label')))");

async function button(text) {
  return driver.waitFor(async () => {
    try {
      return await driver.findByText("button", text);
    } catch {
      return null;
    }
  });
}

async function field(label) {
  const el = await dialogField(driver, label);
  assert.ok(el, `field ${label}`);
  return el;
}

async function type(label, text) {
  await driver.sendKeys(await field(label), text);
}

async function choose(label, value) {
  const ok = await driver.run(
    `const el = args[0];
     el.value = args[1];
     el.dispatchEvent(new Event('change', { bubbles: true }));
     done(el.value === args[1]);`,
    { "element-6066-11e4-a52e-4f735466cecf": await field(label) },
    value,
  );
  assert.ok(ok, `${label} = ${value}`);
}

async function addHost({ name, host, protocol, password, group, tag, proxy }) {
  await driver.click(await button("NEW HOST"));
  await driver.waitFor(() => driver.run("done(document.querySelector('[role=dialog]') !== null)"));
  if (protocol) await choose("Protocol", protocol);
  await type("Name", name);
  await type("Host", host);
  await type("Password", password);
  if (group) await type("Group (Optional)", `${group},`);
  if (tag) await type("Tags (Optional)", `${tag},`);
  if (proxy) {
    await driver.click(await driver.find("[role=dialog] [role=switch]"));
    await type("Proxy Host", proxy.host);
    await type("Proxy Username", proxy.username);
    await type("Proxy Password", proxy.password);
  }
  await driver.click(await button("Add Host"));
  await driver.waitFor(() => driver.run("done(document.querySelector('[role=dialog]') === null)"));
}

describe("saved hosts", () => {
  before(async () => {
    app = await launchApp({ name: "hosts" });
    driver = app.driver;
    await button("NEW HOST");
  });
  after(() => app?.stop());

  let sshId;

  test("an SSH host with a typed password survives a restart with only references stored", async () => {
    await addHost({ name: "e2e-web", host: "127.0.0.1", password: PASSWORD, group: "Prod", tag: "api", proxy: { host: "127.0.0.1", username: "jump", password: PROXY_PASSWORD } });
    await app.restart();
    driver = app.driver;
    await driver.waitFor(async () => (await cardNames()).includes("e2e-web"));

    const [host] = await savedHosts();
    sshId = host.id;
    assert.match(sshId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(host.passwordRef, `conn:${sshId}:password`);
    assert.equal(host.proxy.passwordRef, `conn:${sshId}:proxy_password`);
    assert.deepEqual(host.groups, ["Prod"]);
    const everything = JSON.stringify(await allStorage());
    assert.ok(!everything.includes(PASSWORD), "no clear password in local storage");
    assert.ok(!everything.includes(PROXY_PASSWORD), "no clear proxy password in local storage");

    assert.equal(await secretLookup(`conn:${sshId}:password`), PASSWORD);
    assert.equal(await secretLookup(`conn:${sshId}:proxy_password`), PROXY_PASSWORD);

    const logs = JSON.parse(await storageValue("vorla-local-connection-logs")).state.logs;
    assert.equal(logs.length, 1);
    assert.equal(logs[0].action, "created");
    assert.equal(logs[0].session_type, "host");
    assert.equal(logs[0].connection_name, "e2e-web");
    assert.equal(logs[0].device_name, "Linux");
  });

  test("three hosts: cards and badges, search, group and tag filters", async () => {
    await addHost({ name: "e2e-switch", host: "sw.lan", protocol: "telnet", password: "t", group: "Lab", tag: "net" });
    await addHost({ name: "e2e-desk", host: "win.lan", protocol: "rdp", password: "r", tag: "api" });
    await driver.waitFor(async () => (await cardNames()).length === 3);
    assert.deepEqual(await cardNames(), ["e2e-web", "e2e-switch", "e2e-desk"]);
    const text = await driver.run("done(document.querySelector('.host-cards').innerText)");
    // A SOCKS5 proxy left at its default port gets SOCKS's own 1080.
    for (const line of ["ssh, root@127.0.0.1:22", "telnet, root@sw.lan:23", "rdp, administrator@win.lan:3389", "Proxy: SOCKS5 · jump@127.0.0.1:1080"]) assert.ok(text.includes(line), line);
    const telnet = (await savedHosts()).find((h) => h.name === "e2e-switch");
    assert.equal(telnet.port, 23);
    // A group of one host is counted in the singular.
    const groups = await driver.run("done(Array.from(document.querySelectorAll('.hv-group-card')).map((c) => c.innerText.replace(/\\s+/g, ' ').trim()))");
    assert.ok(groups.includes("Lab 1 Host"), JSON.stringify(groups));
    assert.ok(groups.some((g) => /^All Hosts 3 Hosts$/i.test(g)), JSON.stringify(groups));

    const search = await driver.find("input[type=search]");
    await driver.sendKeys(search, "sw.l");
    await driver.waitFor(async () => JSON.stringify(await cardNames()) === '["e2e-switch"]');
    await driver.run("const el = document.querySelector('input[type=search]'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, ''); el.dispatchEvent(new Event('input', { bubbles: true })); done(true);");
    await driver.waitFor(async () => (await cardNames()).length === 3);

    await driver.click(await driver.findByText("button", "Lab"));
    await driver.waitFor(async () => JSON.stringify(await cardNames()) === '["e2e-switch"]');
    await driver.click(await driver.findByText("button", "Lab"));
    await driver.waitFor(async () => (await cardNames()).length === 3);

    await driver.click(await driver.find("button[aria-label='Search tags']"));
    const api = await driver.waitFor(async () => {
      try {
        return await driver.findByText("[role=menuitemradio]", "api");
      } catch {
        return null;
      }
    });
    await driver.click(api);
    await driver.waitFor(async () => JSON.stringify(await cardNames()) === '["e2e-web","e2e-desk"]');
    await driver.click(await driver.find("button[aria-label='api']"));
    await driver.click(await driver.waitFor(async () => {
      try {
        return await driver.findByText("[role=menuitem]", "Clear selection");
      } catch {
        return null;
      }
    }));
    await driver.waitFor(async () => (await cardNames()).length === 3);
  });

  test("a double click on the SSH host opens its terminal tab", async () => {
    await driver.doubleClick(await driver.find("li[aria-label='e2e-web']"));
    const tabId = await driver.waitFor(() =>
      driver.run("const f = document.querySelector('[data-tab-id^=\"conn-' + args[0] + '-\"]'); done(f && f.getAttribute('data-tab-id'));", sshId),
    );
    assert.match(tabId, new RegExp(`^conn-${sshId}-\\d{13}$`));
    const active = await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");
    assert.equal(active, "e2e-web");
    await driver.click(await driver.find("[role=tab][title='Home']"));
    await driver.waitFor(() => driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title === 'Home')"));
  });

  test("deleting a host removes it, its credential-store entries and logs it", async () => {
    await driver.click(await driver.waitFor(() => driver.find("button[aria-label='e2e-web …'][aria-haspopup]").catch(() => null)));
    await driver.click(await driver.waitFor(async () => {
      try {
        return await driver.findByText("[role=menuitem]", "Delete");
      } catch {
        return null;
      }
    }));
    await driver.waitFor(async () => !(await cardNames()).includes("e2e-web"));
    // The host's entries go one after the other.
    await driver.waitFor(async () => (await secretLookup(`conn:${sshId}:password`)) === null, 30000);
    await driver.waitFor(async () => (await secretLookup(`conn:${sshId}:proxy_password`)) === null, 30000);
    const entries = await driver.invoke("keychain_list_entries");
    assert.ok(!entries.ok.some((e) => e.id.startsWith(`conn:${sshId}:`)), "no conn:<id>: index entry left");
    const logs = JSON.parse(await storageValue("vorla-local-connection-logs")).state.logs;
    assert.equal(logs[0].action, "deleted");
    assert.equal(logs[0].connection_name, "e2e-web");
  });
});
