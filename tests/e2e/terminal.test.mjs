// Terminal tabs in the real window: a local shell, saved SSH and Telnet hosts against real
// peers, the typed-command history, flow control under `yes`, and closing a tab.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { hostRecord, launchApp, seedHosts, startPeers, startTelnetd } from "./harness.mjs";

const CTRL_C = "\uE009c\uE000";

let peers;
let telnetd;
let app;
let driver;

// The screen of the active tab's main terminal, as a screen reader reads it.
const screenText = () =>
  driver.run(`
    const frame = Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none');
    const tree = frame && frame.querySelector('.terminal-host .xterm-accessibility-tree');
    done(tree ? Array.from(tree.children).map((row) => row.textContent.replace(/\\u00a0/g, ' ').trimEnd()).join('\\n') : '');`);

async function waitForScreen(predicate, what, timeoutMs = 20000) {
  let last = "";
  try {
    return await driver.waitFor(async () => {
      last = await screenText();
      return predicate(last) ? last : null;
    }, timeoutMs);
  } catch {
    const overlay = await overlayText().catch(() => "(unreadable)");
    assert.fail(`screen never showed ${what}; it shows:\n${last}\n--- the connect overlay shows ---\n${overlay}`);
  }
}

const screenLines = async () => (await screenText()).split("\n");

async function typeInTerminal(text) {
  const area = await driver.waitFor(async () => {
    const found = await driver.run(`
      const frame = Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none');
      const input = frame && frame.querySelector('.terminal-host .xterm-helper-textarea');
      if (input) input.setAttribute('data-e2e-input', '1');
      document.querySelectorAll('[data-e2e-input]').forEach((el) => { if (el !== input) el.removeAttribute('data-e2e-input'); });
      done(Boolean(input));`);
    return found ? driver.find("[data-e2e-input='1']") : null;
  });
  await driver.sendKeys(area, text);
}

// Runs a command and waits for a line the command prints.
async function run(command, expectLine, timeoutMs = 20000) {
  await typeInTerminal(`${command}\n`);
  return waitForScreen((text) => text.split("\n").some((line) => expectLine(line.trim())), `the output of ${command}`, timeoutMs);
}

async function openLocalTab() {
  await driver.click(await driver.find("button[aria-label='Local Terminal']"));
  await waitForScreen((text) => /[$#] ?$/m.test(text), "a shell prompt");
}

async function closeActiveTab() {
  const title = await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");
  await driver.click(await driver.find(`button[aria-label='${title} ×']`));
  await driver.waitFor(async () => (await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)")) !== title);
}

async function history() {
  const listed = await driver.invoke("snippets_history_list");
  assert.ok(!listed.error, listed.error);
  return listed.ok;
}

function host(id, fields) {
  return hostRecord({ id, passwordRef: `conn:${id}:password`, ...fields });
}

// Saved hosts go into local storage and their passwords into the credential store; the page
// then starts again to read them, as after a restart.
async function saveHosts(hosts, passwords) {
  for (const [id, value] of Object.entries(passwords)) {
    const stored = await driver.invoke("keychain_upsert_secret", {
      payload: { id: `conn:${id}:password`, label: id, kind: "PASSWORD", value, connectionId: id },
    });
    assert.ok(!stored.error, stored.error);
  }
  await seedHosts(driver, hosts);
  await driver.reloadAfter("", "[role=tab]");
}

async function openHost(name) {
  await driver.click(await driver.find("[role=tab][title='Home']"));
  const card = await driver.waitFor(async () => {
    try {
      return await driver.find(`[aria-label='${name}']`);
    } catch {
      return null;
    }
  });
  await driver.doubleClick(card);
  await driver.waitFor(async () => (await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)")) === name);
}

const overlayText = () => driver.run("done(Array.from(document.querySelectorAll('.connect-overlay')).map((o) => o.innerText).join('\\n'))");

describe("terminal tabs", () => {
  before(async () => {
    peers = await startPeers();
    telnetd = await startTelnetd();
    app = await launchApp({ name: "terminal", env: peers.env, overrides: { page: { terminalScreenReader: true } } });
    driver = app.driver;
    await driver.run("window.__e2eExits = []; window.__VORLA_IPC__.listen('terminal-exit', (e) => window.__e2eExits.push(e.payload.sessionId)); done(true);");
  });

  after(async () => {
    await app?.stop();
    telnetd?.stop();
    await peers?.stop();
  });

  test("a local shell tab runs commands and follows the window's size", async () => {
    await openLocalTab();
    await run("echo $((6*7))", (line) => line === "42");
    const size = async () => {
      await typeInTerminal("clear; stty size\n");
      const text = await waitForScreen((t) => /^\d+ \d+$/m.test(t), "the terminal size");
      return text.split("\n").find((line) => /^\d+ \d+$/.test(line.trim())).trim();
    };
    const before = await size();
    const rect = await driver.rect();
    await driver.request("POST", driver.s("/window/rect"), { width: rect.width - 240, height: rect.height - 160 });
    let after = before;
    await driver.waitFor(async () => {
      after = await size();
      return after !== before;
    }, 20000, 500);
    const [rowsBefore, colsBefore] = before.split(" ").map(Number);
    const [rowsAfter, colsAfter] = after.split(" ").map(Number);
    assert.ok(rowsAfter < rowsBefore && colsAfter < colsBefore, `${before} → ${after}`);
    await driver.request("POST", driver.s("/window/rect"), { width: rect.width, height: rect.height });
  });

  test("typed commands reach the history; the answer to a password prompt does not", async () => {
    await run("ls -la", (line) => line.startsWith("total "));
    await typeInTerminal("stty -echo; printf 'Password: '; read secret; stty echo; echo; echo got-${#secret}\n");
    await waitForScreen((text) => /Password: ?$/m.test(text), "the password prompt");
    await typeInTerminal("hunter2-secret\n");
    await waitForScreen((text) => text.includes("got-14"), "the read answer");
    const entries = await history();
    assert.ok(entries.some((e) => e.command === "ls -la" && e.source === "terminal"), JSON.stringify(entries));
    assert.ok(!entries.some((e) => e.command.includes("hunter2")), JSON.stringify(entries));
  });

  test("yes stops at Ctrl+C and the shell answers again", async () => {
    try {
      // Bounded, yet past the shell's hold threshold, so the hold and its release take part.
      await typeInTerminal("yes vorla-flow | head -n 50000\n");
      // The screen is not read while the flood runs: reading the whole screen-reader tree on
      // every poll competes with the drawing for the page's one thread.
      await new Promise((r) => setTimeout(r, 1500));
      await typeInTerminal(CTRL_C);
      // A loaded machine draws slowly; what is drawn is bounded, so the prompt does come back.
      const text = await run("echo after-$((40+2))", (line) => line === "after-42", 60000);
      assert.ok(text.includes("vorla-flow"), "yes drew its output before Ctrl+C");
    } finally {
      // A failed step must not leave the flood running into the next tests.
      spawnSync("pkill", ["-x", "-f", "yes vorla-flow"]);
    }
  });

  test("closing a tab ends its session and its shell", async () => {
    const text = await run("echo shell-pid=$$", (line) => /^shell-pid=\d+$/.test(line));
    const pid = text.split("\n").map((l) => l.trim()).find((l) => /^shell-pid=\d+$/.test(l)).slice("shell-pid=".length);
    assert.ok(existsSync(`/proc/${pid}`));
    const exitsBefore = await driver.run("done(window.__e2eExits.length)");
    await closeActiveTab();
    await driver.waitFor(async () => !existsSync(`/proc/${pid}`), 10000);
    await driver.waitFor(async () => (await driver.run("done(window.__e2eExits.length)")) > exitsBefore, 10000);
  });

  test("saved SSH and Telnet hosts log in with their stored passwords; a wrong one asks", async () => {
    const { sshd } = peers;
    await saveHosts(
      [
        host("ssh-good", { name: "SSH Good", port: sshd.port, username: sshd.user }),
        host("ssh-wrong", { name: "SSH Wrong", port: sshd.port, username: sshd.user }),
        host("telnet-box", { name: "Telnet Box", protocol: "telnet", port: telnetd.port, username: "telnet-user" }),
      ],
      { "ssh-good": sshd.password, "ssh-wrong": "not-the-password", "telnet-box": "telnet-pw-1" },
    );
    await driver.run("window.__e2eExits = []; window.__VORLA_IPC__.listen('terminal-exit', (e) => window.__e2eExits.push(e.payload.sessionId)); done(true);");

    await openHost("SSH Good");
    await waitForScreen((text) => /[$#] ?$/m.test(text), "the remote prompt", 30000);
    assert.equal(await overlayText(), "");
    await run("echo ssh-$((2*3))", (line) => line === "ssh-6");

    await openHost("SSH Wrong");
    await driver.waitFor(async () => (await overlayText()).includes("Authentication Required"), 30000);
    // Continue takes the password only once the field holds it: wait for that, typing again if the
    // card was drawn anew meanwhile.
    const typed = () => driver.run("done(document.querySelector(\"input[placeholder='Password:']\")?.value ?? '')");
    await driver.waitFor(async () => {
      if ((await typed()) !== sshd.password) {
        const field = await driver.find("input[placeholder='Password:']");
        await driver.clear(field);
        await driver.sendKeys(field, sshd.password);
      }
      return (await typed()) === sshd.password;
    }, 30000);
    await driver.click(await driver.findByText("button", "Continue"));
    await waitForScreen((text) => /[$#] ?$/m.test(text), "the remote prompt after the typed password", 30000);
    await run("whoami", (line) => line === sshd.user);

    await openHost("Telnet Box");
    await waitForScreen((text) => text.includes("Welcome telnet-user"), "the Telnet welcome", 30000);
    assert.equal(telnetd.user(), "telnet-user");
    assert.equal(telnetd.password(), "telnet-pw-1");
    await run("echo telnet-$((3*3))", (line) => line === "telnet-9");
  });

  test("a host that takes the connection but never speaks SSH ends with a clear error", async () => {
    // Accepts and then says nothing, as a port held by another service can.
    const sockets = [];
    const silent = net.createServer((socket) => sockets.push(socket));
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    try {
      await saveHosts([host("ssh-silent", { name: "SSH Silent", port: silent.address().port, username: "nobody" })], { "ssh-silent": "unused" });
      await openHost("SSH Silent");
      assert.ok(sockets.length <= 1);
      const seen = async () => `${await screenText()}\n${await overlayText()}`;
      await driver.waitFor(async () => /timed out during banner exchange/i.test(await seen()), 90000, 500)
        .catch(async () => { throw new Error(`no error after 90 s:\n${await seen()}`); });
    } finally {
      for (const socket of sockets) socket.destroy();
      silent.close();
    }
  });
});
