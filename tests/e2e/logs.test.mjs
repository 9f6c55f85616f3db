// Connection logs with the local account fake: a connection while signed in is posted with
// its members and shows as one row in the Logs view; a member the service refuses sees the
// owners-only text on the team logs.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startPeers } from "./harness.mjs";
import { addSshHost, byText, cardNames, launchAccountApp, openHome, signIn } from "./account-helpers.mjs";
import { startAccountService } from "../fixtures/account-service/server.mjs";

const HOST = "e2e-logged";

let fake;
let peers;
let app;
let driver;
let ada;

describe("connection logs", () => {
  before(async () => {
    fake = await startAccountService({ tls: true });
    peers = await startPeers();
    ada = fake.addUser({ username: "e2e-ada", email: "ada@example.test" });
    // A team whose record claims the log right for a plain member; the service decides by role.
    fake.addTeam({ name: "e2e-ops", owner: fake.addUser({ username: "owner" }).id, members: [{ user_id: ada.id, role: "member" }], flags: { [ada.id]: { can_view_connection_logs: true } } });
    app = await launchAccountApp(fake, { name: "logs", env: peers.env });
    driver = app.driver;
    await signIn(driver, fake, ada.id, "e2e-ada");
  });
  after(async () => {
    await app?.stop();
    await peers?.stop();
    await fake?.stop();
  });

  test("connecting a saved host posts the log entry with its members", async () => {
    const { sshd } = peers;
    await addSshHost(driver, { name: HOST, host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password });
    await driver.waitFor(async () => (await cardNames(driver)).includes(HOST));
    await driver.doubleClick(await driver.find(`li[aria-label='${HOST}']`));
    const connected = () => fake.requests({ method: "POST", path: "/api/v1/connection-logs" }).filter((r) => r.body.action === "connected");
    await driver.waitFor(() => connected().length === 1, 45000);
    assert.deepEqual(connected()[0].body, {
      action: "connected",
      session_type: "ssh",
      connection_name: HOST,
      connection_host: sshd.host,
      connection_port: sshd.port,
      connection_username: sshd.user,
      device_name: "Linux",
    });
    assert.equal(connected()[0].authorized, true);
  });

  test("the Logs view shows one row for the connection, local and service copies joined", async () => {
    await openHome(driver, "Logs");
    await byText(driver, ".logs-view", "Connection Logs");
    const rows = async () =>
      driver.run(
        "done(Array.from(document.querySelectorAll('.logs-table [role=row]:not(.logs-head)')).map((r) => r.innerText).filter((t) => t.includes(args[0]) && t.includes('Connected')))",
        HOST,
      );
    await driver.waitFor(async () => (await rows()).length === 1, 20000);
    await new Promise((r) => setTimeout(r, 1500));
    await driver.click(await byText(driver, ".logs-view button", "Refresh"));
    await driver.waitFor(() => fake.requests({ method: "GET", path: "/api/v1/connection-logs" }).length >= 2);
    const [row] = await rows();
    assert.equal((await rows()).length, 1);
    // The service's copy brings the address and place it saw.
    assert.match(row, /198\.51\.100\.7/);
    assert.match(row, /Test Lab/);

    // In the dark theme every button of the view is readable on what lies behind it.
    await openHome(driver, "Settings");
    await driver.click(await byText(driver, "button", "Dark"));
    await openHome(driver, "Logs");
    await byText(driver, ".logs-view", "Connection Logs");
    const contrasts = await driver.run(`
      const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
      const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
      const behind = (el) => { for (let e = el; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor); if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return c.slice(0, 3); } return [255, 255, 255]; };
      done(Array.from(document.querySelectorAll('.logs-view button')).filter((b) => b.innerText.trim()).map((b) => {
        const a = lum(rgb(getComputedStyle(b).color)), z = lum(behind(b));
        return [b.innerText.trim(), Math.round(((Math.max(a, z) + 0.05) / (Math.min(a, z) + 0.05)) * 10) / 10];
      }));`);
    assert.ok(contrasts.some(([text]) => text === "My Logs"), JSON.stringify(contrasts));
    for (const [text, ratio] of contrasts) assert.ok(ratio >= 3, `${text}: contrast ${ratio}`);
    await openHome(driver, "Settings");
    await driver.click(await byText(driver, "button", "Light"));
    await openHome(driver, "Logs");
    await byText(driver, ".logs-view", "Connection Logs");
  });

  test("a member the service refuses sees the owners-only text on the team logs", async () => {
    await driver.click(await byText(driver, ".logs-scopes button", "e2e-ops"));
    const alert = await byText(driver, ".logs-view [role=alert]", "Only team owners or administrators can view logs for the whole team.");
    assert.ok(alert);
  });
});
