// The home view's port forwarding, known hosts and snippets pages in the real window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { freePort, hostRecord, launchApp, profileDirs, seedHosts, startPeers } from "./harness.mjs";

const CTRL = "\uE009";
const selectAll = `${CTRL}a${CTRL}`;

function startEchoServer() {
  return new Promise((resolve) => {
    const server = net.createServer((socket) => socket.pipe(socket));
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

/** Sends `text` to the port and resolves with what comes back, or null when nothing listens yet. */
function roundTrip(port, text) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    let answer = "";
    const timer = setTimeout(() => { socket.destroy(); resolve(answer || null); }, 3000);
    socket.once("connect", () => socket.write(text));
    socket.on("data", (chunk) => {
      answer += chunk;
      if (answer.length >= text.length) { clearTimeout(timer); socket.destroy(); resolve(answer); }
    });
    socket.once("error", () => { clearTimeout(timer); resolve(null); });
    socket.once("close", () => { clearTimeout(timer); resolve(answer || null); });
  });
}

// Run in the terminal, it leaves a file behind: proof that Send wrote it there.
const BODY = `printf 'VORLA_SNIPPET_%s' $((6*7)) > "$HOME/snippet-sent.txt"`;

const KNOWN_HOSTS = [
  "github.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl github",
  "[10.1.2.3]:2222 ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBEmKSENjQEezOmxkZMy7opKgwFB9nkt5YRrYMjNuG5N87uRgg6CLrbo5wAdT",
  "# a comment line",
  "|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBkL",
  "build.example.org ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 ci runner",
];

describe("home management views", () => {
  let app, peers, echo, driver, knownHostsPath;

  const nav = async (label) => {
    await driver.click(await driver.findByText(".nav-item", label));
    await driver.sectionShown();
  };
  const button = (text, scope = "") => driver.findByText(`${scope} button`.trim(), text);
  const byLabel = (label) => driver.find(`[aria-label="${label}"]`);
  // The field of a visible label, as a user finds it.
  const field = async (label) => {
    const ref = await driver.request("POST", driver.s("/execute/sync"), {
      script: "const l = [...document.querySelectorAll('label')].find((e) => e.querySelector('span')?.textContent === arguments[0]); return l ? l.querySelector('input, textarea, select') : null;",
      args: [label],
    });
    if (!ref) throw new Error(`no field labelled ${label}`);
    return Object.values(ref)[0];
  };
  const bodyText = () => driver.run("done(document.body.innerText)");
  const hoverThenClick = async (el) => {
    // Card buttons show while the pointer is over the card, as a user sees them.
    await driver.request("POST", driver.s("/actions"), {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": el }, x: 0, y: 0 }] }],
    });
    await driver.request("DELETE", driver.s("/actions"));
    await driver.click(el);
  };

  before(async () => {
    peers = await startPeers();
    echo = await startEchoServer();
    const dirs = profileDirs("views");
    mkdirSync(path.join(dirs.home, ".ssh"), { recursive: true });
    knownHostsPath = path.join(dirs.home, ".ssh", "known_hosts");
    writeFileSync(knownHostsPath, `${KNOWN_HOSTS.join("\n")}\n`);
    app = await launchApp({ name: "views", env: peers.env });
    driver = app.driver;

    // A saved SSH host for the forward; its password sits in the credential store.
    const host = hostRecord({
      id: "fwd-host", name: "Forward peer", port: peers.sshd.port, username: peers.sshd.user, passwordRef: "conn:fwd-host:password",
    });
    assert.deepEqual(await driver.invoke("keychain_upsert_secret", {
      payload: { id: "conn:fwd-host:password", label: "forward", kind: "PASSWORD", value: peers.sshd.password, connectionId: "fwd-host" },
    }), { ok: null });
    // The same server behind a SOCKS5 proxy that refuses the stored proxy password.
    const refused = {
      ...host, id: "refused-host", name: "Refused peer", passwordRef: "conn:refused-host:password",
      proxy: { type: "socket", host: "127.0.0.1", port: peers.socks.port, username: peers.socks.user, passwordRef: "conn:refused-host:proxy" },
    };
    for (const [id, value] of [["conn:refused-host:password", peers.sshd.password], ["conn:refused-host:proxy", "not-the-proxy-password"]]) {
      assert.deepEqual(await driver.invoke("keychain_upsert_secret", {
        payload: { id, label: "refused", kind: "PASSWORD", value, connectionId: "refused-host" },
      }), { ok: null });
    }
    await seedHosts(driver, [host, refused]);
    await driver.reloadAfter("", ".nav-item");
  });

  after(async () => {
    await app?.stop();
    await peers?.stop();
    echo?.close();
  });

  test("a local forward through sshd carries bytes and Stop removes it", async () => {
    await nav("Port Forwarding");
    await driver.click(await button("New Rule"));
    await driver.waitFor(async () => (await bodyText()).includes("Choose a connection") || (await bodyText()).includes("Forward peer"));
    const bindPort = await freePort();
    await driver.sendKeys(await field("Name"), `${selectAll}echo tunnel`);
    await driver.sendKeys(await byLabel("Bind port"), `${selectAll}${bindPort}`);
    await driver.sendKeys(await byLabel("Target port"), `${selectAll}${echo.address().port}`);
    await driver.click(await button("Start", '[role="dialog"]'));

    await driver.waitFor(async () => {
      const text = await driver.run("done(document.querySelector('[aria-labelledby=\"forwards-active\"]')?.innerText ?? '')");
      return text.includes("echo tunnel") && text.includes(`127.0.0.1:${bindPort} → 127.0.0.1:${echo.address().port}`);
    }, 30000);
    const answer = await driver.waitFor(async () => roundTrip(bindPort, "vorla-forward-bytes"), 30000, 300);
    assert.equal(answer, "vorla-forward-bytes");
    // With traffic flowing the card says the forward runs, not the login prompt it passed.
    const card = await driver.waitFor(async () => {
      const text = await driver.run("done(document.querySelector('[aria-labelledby=\"forwards-active\"] li')?.innerText ?? '')");
      return text.includes("Running") ? text : null;
    }, 30000);
    assert.doesNotMatch(card, /vorla-forward-ready|Connecting/);

    await driver.click(await button("Stop"));
    await driver.waitFor(async () => (await bodyText()).includes("No active forwards."), 30000);
    assert.deepEqual(await driver.invoke("list_port_forwards"), { ok: [] });
    // The rule stays saved for next time.
    assert.match(await bodyText(), /echo tunnel/);
  });

  test("a forward through a proxy that refuses it says what the proxy answered", async () => {
    await nav("Port Forwarding");
    await driver.click(await button("New Rule"));
    await driver.waitFor(async () => (await bodyText()).includes("Forward peer"));
    await driver.click(await driver.findByText('[role="dialog"] button', "Forward peer"));
    await driver.click(await driver.waitFor(async () => driver.findByText("[role=menuitem]", "Refused peer").catch(() => null)));
    await driver.sendKeys(await field("Name"), `${selectAll}refused tunnel`);
    await driver.sendKeys(await byLabel("Bind port"), `${selectAll}${await freePort()}`);
    await driver.sendKeys(await byLabel("Target port"), `${selectAll}${echo.address().port}`);
    await driver.click(await button("Start", '[role="dialog"]'));
    const alert = () => driver.run("done(Array.from(document.querySelectorAll('[role=alert]')).map((a) => a.innerText).join('\\n'))");
    await driver.waitFor(async () => (await alert()).includes("refused tunnel: proxy: SOCKS5 authentication failed"), 30000);
    assert.deepEqual(await driver.invoke("list_port_forwards"), { ok: [] });
    assert.match(await bodyText(), /No active forwards\./);
  });

  test("a port outside 1–65535 is refused in the form, and a rule closed without Start is not saved", async () => {
    await nav("Port Forwarding");
    const saved = () => driver.run("done(document.querySelector('[aria-labelledby=\"forwards-saved\"]')?.innerText ?? document.body.innerText)");
    const before = await saved();
    await driver.click(await button("New Rule"));
    await driver.waitFor(async () => (await bodyText()).includes("Forward peer"));
    await driver.sendKeys(await byLabel("Bind port"), `${selectAll}70000`);
    await driver.click(await button("Start", '[role="dialog"]'));
    await driver.waitFor(async () => (await bodyText()).includes("A port is a whole number from 1 to 65535."));
    assert.doesNotMatch(await bodyText(), /invalid args|expected u16/);
    await driver.sendKeys(await byLabel("Bind port"), "\uE00C");
    await driver.waitFor(async () => !(await driver.run("done(!!document.querySelector('[role=dialog]'))")));
    assert.equal(await saved(), before);
    assert.doesNotMatch(await bodyText(), /New forward/);
    assert.deepEqual(await driver.invoke("list_port_forwards"), { ok: [] });
  });

  test("known hosts: search by key type, remove line 2 from the file and reload", async () => {
    await nav("Known Hosts");
    await driver.waitFor(async () => (await bodyText()).includes("4 entries"));
    const titles = () => driver.run("done([...document.querySelectorAll('.entry-card-title')].map((e) => e.textContent))");
    assert.deepEqual(await titles(), ["github.com", "[10.1.2.3]:2222", KNOWN_HOSTS[3].split(" ")[0], "build.example.org"]);

    const search = await driver.find('input[type="search"]');
    await driver.sendKeys(search, "ssh-ed25519");
    await driver.waitFor(async () => (await titles()).length === 2);
    assert.deepEqual(await titles(), ["github.com", KNOWN_HOSTS[3].split(" ")[0]]);
    await driver.sendKeys(search, `${selectAll}\uE003`);
    await driver.waitFor(async () => (await titles()).length === 4);

    await hoverThenClick(await byLabel("Remove #2"));
    await driver.waitFor(async () => (await bodyText()).includes("3 entries"));
    assert.equal(readFileSync(knownHostsPath, "utf8"), `${[KNOWN_HOSTS[0], ...KNOWN_HOSTS.slice(2)].join("\n")}\n`);
    assert.deepEqual(await titles(), ["github.com", KNOWN_HOSTS[3].split(" ")[0], "build.example.org"]);
    // The lines after the removed one moved up, and the view shows their new numbers.
    assert.match(await bodyText(), /#3[\s\S]*#4/);
  });

  test("snippets: create, export to the clipboard, delete, import with replace, then Send to a local terminal", async () => {
    await nav("Snippets");
    await driver.waitFor(async () => (await bodyText()).includes("No snippets yet."));
    await driver.click(await button("New"));
    const dialog = '[role="dialog"]';
    await driver.sendKeys(await field("Body"), BODY);
    await driver.sendKeys(await field("Tags"), "e2e, demo");
    await driver.click(await button("Save", dialog));
    await driver.waitFor(async () => (await bodyText()).includes("demo · e2e"));

    await driver.click(await button("Export"));
    const exported = (await driver.invoke("snippets_export")).ok;
    assert.match(exported, /"title": "New snippet"/);

    await hoverThenClick(await byLabel("Delete New snippet"));
    await driver.waitFor(async () => (await bodyText()).includes("No snippets yet."));
    assert.deepEqual(await driver.invoke("snippets_list"), { ok: [] });

    // The user pastes what Export put on the clipboard.
    await driver.click(await button("Import"));
    const area = await driver.find(`${dialog} textarea`);
    await driver.click(area);
    await driver.sendKeys(area, `${CTRL}v${CTRL}`);
    await driver.waitFor(async () => (await driver.run("done(document.querySelector('[role=dialog] textarea').value)")) === exported, 10000);
    await driver.click(await button("Replace", dialog));
    await driver.click(await driver.findByText(`${dialog} .btn-primary`, "Import"));
    await driver.waitFor(async () => (await bodyText()).includes("demo · e2e"));
    assert.equal((await driver.invoke("snippets_list")).ok.length, 1);

    // Send goes to the terminal tab the user was in last.
    await driver.click(await byLabel("Local Terminal"));
    await driver.waitFor(async () => (await driver.run("done(!!document.querySelector('.xterm'))")) === true, 30000);
    await driver.click(await driver.findByText('[role="tab"]', "Home"));
    await hoverThenClick(await byLabel("Edit New snippet"));
    await driver.waitFor(async () => (await bodyText()).includes("Ready to send to active terminal."), 30000);
    await driver.click(await button("Send", dialog));
    const sent = path.join(app.dirs.home, "snippet-sent.txt");
    await driver.waitFor(async () => existsSync(sent) && readFileSync(sent, "utf8") === "VORLA_SNIPPET_42", 30000, 250);
    await driver.waitFor(async () => (await bodyText()).match(/History\s*1/), 10000);
    const history = (await driver.invoke("snippets_history_list")).ok;
    assert.deepEqual(history.map(({ command, source }) => ({ command, source })), [{ command: BODY, source: "snippets" }]);
    assert.equal(history[0].snippetId, (await driver.invoke("snippets_list")).ok[0].id);
  });
});
