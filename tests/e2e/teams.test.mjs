// Two users of the local account fake, each in a window of their own: A creates a team,
// invites B and shares a host; B accepts, sees the team host read-only and logs in with
// the shared password.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startPeers } from "./harness.mjs";
import { addSshHost, byCss, byText, clickUntil, cardMenu, cardNames, launchAccountApp, openHome, openSettingsSection, setField, signIn } from "./account-helpers.mjs";
import { startAccountService } from "../fixtures/account-service/server.mjs";

const TEAM = "e2e-team";
const HOST = "e2e-team-host";

let fake;
let peers;
let a;
let b;
let ada;
let bob;

const team = () => fake.teamsNamed(TEAM)[0];

describe("teams", () => {
  before(async () => {
    fake = await startAccountService({ tls: true });
    peers = await startPeers();
    ada = fake.addUser({ username: "e2e-ada", email: "ada@example.test" });
    bob = fake.addUser({ username: "e2e-bob", email: "bob@example.test" });
    a = await launchAccountApp(fake, { name: "teams-a", env: peers.env });
    b = await launchAccountApp(fake, { name: "teams-b", keyring: "b", env: peers.env });
    await signIn(a.driver, fake, ada.id, "e2e-ada");
    await signIn(b.driver, fake, bob.id, "e2e-bob");
  });
  after(async () => {
    await a?.stop();
    await b?.stop();
    await peers?.stop();
    await fake?.stop();
  });

  test("A creates a team and invites B by user name", async () => {
    const d = a.driver;
    await openSettingsSection(d, "team-sharing");
    await setField(d, "#team-sharing input[placeholder='Enter a new team name']", TEAM);
    await byCss(d, "#team-sharing button[aria-label='Create Team']:not([disabled])");
    await clickUntil(d, "#team-sharing button[aria-label='Create Team']:not([disabled])", () => team() !== undefined);
    await byText(d, "#team-sharing .teams-header", TEAM);
    await setField(d, "#team-sharing input[placeholder='Enter email or username']", "e2e-bob");
    await d.click(await byText(d, "#team-sharing button:not([disabled])", "Send Invite"));
    await byText(d, "#team-sharing [role=list]", "bob@example.test");
  });

  test("A shares a saved host with the team", async () => {
    const { sshd } = peers;
    await addSshHost(a.driver, { name: HOST, host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password });
    const menu = await cardMenu(a.driver, HOST);
    assert.ok(menu.items.includes("Share to Team"), menu.items.join(","));
    await menu.pick("Share to Team");
    await a.driver.waitFor(() => team().connections.some((h) => h.name === HOST), 20000);
    // Members connect with what the sharer shared: the password travels in clear by design.
    assert.equal(team().connections[0].sharedPassword, sshd.password);
    // A's keychain ids would tell a member's window which of its own entries to read.
    assert.doesNotMatch(JSON.stringify(team().connections[0]), /Ref"/);
  });

  test("B accepts, sees the host as a read-only team host and logs in with the shared password", async () => {
    const d = b.driver;
    await openSettingsSection(d, "team-sharing");
    await byText(d, "#team-sharing", "Pending Invitations");
    await d.click(await byText(d, "#team-sharing button", "Accept"));
    await d.waitFor(() => team().members.get(bob.id) === "member");
    await byText(d, "#team-sharing .teams-header", TEAM);
    await openHome(d, "Hosts");
    await d.waitFor(async () => (await cardNames(d)).includes(HOST), 20000);
    const menu = await cardMenu(d, HOST);
    assert.deepEqual(menu.items, ["Connect"]);
    await menu.close();
    const text = await d.run("done(document.querySelector(\"li[aria-label='\" + args[0] + \"']\").innerText)", HOST);
    assert.match(text, new RegExp(TEAM));
    const posts = () => fake.requests({ method: "POST", path: "/api/v1/connection-logs" }).filter((r) => r.body.action === "connected");
    await d.doubleClick(await d.find(`li[aria-label='${HOST}']`));
    await d.waitFor(() => posts().length === 1, 45000);
    assert.equal(posts()[0].body.team_id, team().id);
    // A plain member's connection facts are refused by the service and stay on B's side.
    await d.waitFor(() => fake.requests({ method: "PUT", path: `/api/v1/teams/${team().id}/connections` }).some((r) => r.status === 403), 20000);
    assert.equal(team().connections.length, 1);
  });

  // A team host written by someone else names B's own entry: the password of B's host "bank".
  test("a team host naming one of B's own keychain entries gets nothing of it: B is asked", async () => {
    const d = b.driver;
    const { sshd } = peers;
    await addSshHost(d, { name: "bank", host: sshd.host, port: sshd.port, username: sshd.user, password: sshd.password });
    const bankRef = await d.waitFor(() =>
      d.run("done(JSON.parse(localStorage.getItem('vorla-connections') || '{}').state?.connections?.find((h) => h.name === 'bank')?.passwordRef ?? null)"),
    );
    team().connections.push({
      id: "box", name: "Team Box", host: sshd.host, port: sshd.port, username: sshd.user,
      protocol: "ssh", authMethod: "password", encoding: "utf-8", passwordRef: bankRef,
    });
    // The window reads the team's hosts afresh when it starts.
    await d.reloadAfter("", "[role=tab][title='Home']");
    await openHome(d, "Hosts");
    await d.waitFor(async () => (await cardNames(d)).includes("Team Box"), 30000);
    const connected = () => fake.requests({ method: "POST", path: "/api/v1/connection-logs" }).filter((r) => r.body.action === "connected").length;
    const before = connected();
    await d.doubleClick(await d.find("li[aria-label='Team Box']"));
    const overlay = () => d.run("done(Array.from(document.querySelectorAll('.connect-overlay')).map((o) => o.innerText).join('\\n'))");
    await d.waitFor(async () => (await overlay()).includes("Authentication Required"), 45000);
    assert.equal(connected(), before);
  });
});
