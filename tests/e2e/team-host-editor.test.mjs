// The host editor with a team: a new host saved straight to the team, then edited from the
// hosts list; the edit reaches the service with the typed password shared and leaves this
// device's keychain alone, and the shared password logs in to a throwaway sshd.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { dialogField, secretLookup, startPeers } from "./harness.mjs";
import { byCss, byText, clickUntil, cardMenu, cardNames, launchAccountApp, openHome, openSettingsSection, setField, signIn } from "./account-helpers.mjs";
import { startAccountService } from "../fixtures/account-service/server.mjs";

const TEAM = "e2e-editor-team";
const HOST = "e2e-editor-host";
const FIRST_PASSWORD = "not-the-password";

let fake;
let peers;
let app;
let ada;

const team = () => fake.teamsNamed(TEAM)[0];
const shared = () => team().connections.find((h) => h.name === HOST);
const dialogOpen = (d) => d.run("done(document.querySelector('[role=dialog]') !== null)");

async function typeField(d, label, text) {
  const el = await dialogField(d, label);
  assert.ok(el, `field ${label}`);
  await d.clear(el);
  await d.sendKeys(el, text);
}

/** Chooses the option with the visible text `text` in the dialog's select titled `label`. */
async function chooseOption(d, label, text) {
  const done = await d.run(
    `const title = Array.from(document.querySelectorAll('[role=dialog] .field-label')).find((l) => l.textContent.trim() === args[0]);
     const select = title && title.closest('.field').querySelector('select');
     const option = select && Array.from(select.options).find((o) => o.textContent.trim() === args[1]);
     if (!option) return done(false);
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, option.value);
     select.dispatchEvent(new Event('change', { bubbles: true }));
     done(true);`,
    label,
    text,
  );
  assert.ok(done, `${label}: ${text}`);
}

describe("team hosts in the host editor", () => {
  before(async () => {
    fake = await startAccountService({ tls: true });
    peers = await startPeers();
    ada = fake.addUser({ username: "e2e-editor-ada", email: "editor-ada@example.test" });
    app = await launchAccountApp(fake, { name: "team-editor", env: peers.env });
    const d = app.driver;
    await signIn(d, fake, ada.id, "e2e-editor-ada");
    await openSettingsSection(d, "team-sharing");
    await setField(d, "#team-sharing input[placeholder='Enter a new team name']", TEAM);
    await byCss(d, "#team-sharing button[aria-label='Create Team']:not([disabled])");
    await clickUntil(d, "#team-sharing button[aria-label='Create Team']:not([disabled])", () => team() !== undefined);
    await byText(d, "#team-sharing .teams-header", TEAM);
  });
  after(async () => {
    await app?.stop();
    await peers?.stop();
    await fake?.stop();
  });

  test("a new host saved to Team Space goes to the team's list, not the personal one", async () => {
    const d = app.driver;
    const { sshd } = peers;
    await openHome(d, "Hosts");
    await d.click(await byText(d, "button", "NEW HOST"));
    await d.waitFor(() => dialogOpen(d));
    await chooseOption(d, "Save To", "Team Space");
    await byText(d, "[role=dialog] option", TEAM);
    await chooseOption(d, "Team Space", TEAM);
    await typeField(d, "Name", HOST);
    await typeField(d, "Host", sshd.host);
    await typeField(d, "Port", String(sshd.port));
    await typeField(d, "Username", sshd.user);
    await typeField(d, "Password", FIRST_PASSWORD);
    await d.click(await byText(d, "[role=dialog] button", "Add Host"));
    await d.waitFor(async () => !(await dialogOpen(d)));
    await d.waitFor(() => shared() !== undefined, 20000);
    assert.equal(shared().sharedPassword, FIRST_PASSWORD);
    await d.waitFor(async () => (await cardNames(d)).includes(HOST), 20000);
    const personal = await d.run("done(JSON.parse(localStorage.getItem('vorla-connections') || '{}'))");
    assert.doesNotMatch(JSON.stringify(personal), new RegExp(HOST));
  });

  test("Edit on a writable team host writes the typed password to the team and not to the keychain", async () => {
    const d = app.driver;
    const { sshd } = peers;
    const id = shared().id;
    // A new team host also keeps this device's own entry; the edit must leave it alone.
    assert.equal(secretLookup(`conn:${id}:password`), FIRST_PASSWORD);
    const menu = await cardMenu(d, HOST);
    assert.deepEqual(menu.items, ["Connect", "Edit", "Remove from Team"]);
    await menu.pick("Edit");
    await byText(d, "[role=dialog] .modal-title", "Edit Host");
    assert.equal(await dialogField(d, "Save To"), null);
    assert.ok(await byText(d, "[role=dialog] .field-label", "Saved"));
    await typeField(d, "Password", sshd.password);
    await d.click(await byText(d, "[role=dialog] button", "Save Host"));
    await d.waitFor(async () => !(await dialogOpen(d)));
    await d.waitFor(() => shared()?.sharedPassword === sshd.password, 20000);
    assert.equal(shared().id, id);
    assert.equal(team().connections.length, 1);
    assert.equal(shared().passwordRef, undefined);
    assert.equal(secretLookup(`conn:${id}:password`), FIRST_PASSWORD);
  });

  test("the edited team host logs in with the shared password", async () => {
    const d = app.driver;
    const posts = () => fake.requests({ method: "POST", path: "/api/v1/connection-logs" }).filter((r) => r.body.action === "connected");
    await d.doubleClick(await d.find(`li[aria-label='${HOST}']`));
    await d.waitFor(() => posts().length === 1, 45000);
    assert.equal(posts()[0].body.team_id, team().id);
  });
});
