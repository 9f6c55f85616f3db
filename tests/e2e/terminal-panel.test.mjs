// A terminal tab's bottom panel and side panel in the real window against a throwaway sshd:
// the host's load on the performance page, its hidden session, OS detection, the drag clamp.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { hostRecord, launchApp, seedHosts, startPeers } from "./harness.mjs";

const HOST_ID = "panel-host";
const HOST_NAME = "Panel Box";

let peers;
let app;
let driver;

// ssh clients talking to the test sshd (the terminal's, the metrics probe's, a sub-terminal's).
function sshClients() {
  let count = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0");
      if (/(^|\/)ssh$/.test(argv[0]) && argv.includes(String(peers.sshd.port))) count++;
    } catch {
      // gone meanwhile
    }
  }
  return count;
}

const panelText = () => driver.run("const p = document.querySelector('.metrics-panel'); done(p ? p.innerText : '')");
const activeTitle = () => driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");

async function waitForElement(css) {
  return driver.waitFor(async () => {
    try {
      return await driver.find(css);
    } catch {
      return null;
    }
  }, 30000);
}

describe("terminal panels", () => {
  before(async () => {
    peers = await startPeers();
    app = await launchApp({ name: "panels", env: peers.env });
    driver = app.driver;
    const { sshd } = peers;
    const stored = await driver.invoke("keychain_upsert_secret", {
      payload: { id: `conn:${HOST_ID}:password`, label: HOST_NAME, kind: "PASSWORD", value: sshd.password, connectionId: HOST_ID },
    });
    assert.ok(!stored.error, stored.error);
    const host = hostRecord({
      id: HOST_ID, name: HOST_NAME, port: sshd.port, username: sshd.user, passwordRef: `conn:${HOST_ID}:password`,
    });
    await seedHosts(driver, [host]);
    await driver.reloadAfter("", "[role=tab]");
  });

  after(async () => {
    await app?.stop();
    await peers?.stop();
  });

  test("the first connection detects the OS; the tile takes its colour", async () => {
    await driver.doubleClick(await waitForElement(`[aria-label='${HOST_NAME}']`));
    await driver.waitFor(async () => (await activeTitle()) === HOST_NAME);
    const detected = await driver.waitFor(async () => {
      const stored = JSON.parse(await driver.run("done(localStorage.getItem('vorla-connections'))"));
      const host = stored.state.connections.find((h) => h.id === HOST_ID);
      return host.detectedOs ? host : null;
    }, 30000);
    assert.equal(detected.detectedOs, "debian");
    assert.equal(typeof detected.lastConnected, "number");
    await driver.click(await driver.find("[role=tab][title='Home']"));
    const colour = await driver.run(
      "const card = document.querySelector(\"[aria-label='\" + args[0] + \"']\"); const tile = card && card.querySelector('.host-tile'); done(tile ? getComputedStyle(tile).backgroundColor : null);",
      HOST_NAME,
    );
    assert.equal(colour, "rgb(168, 29, 51)");
    await driver.click(await driver.find(`[role=tab][title='${HOST_NAME}']`));
  });

  test("the performance page shows the host's figures; the terminal page ends its hidden session", async () => {
    await driver.click(await waitForElement("button[aria-label='显示底部窗口']"));
    const figures = await driver.waitFor(async () => {
      const text = await panelText();
      return /CPU\s+\d+%/.test(text) && !text.includes("暂无进程信息") && /负载\s+\d/.test(text) ? text : null;
    }, 30000, 250);
    assert.match(figures, /内存/);
    await driver.waitFor(async () => sshClients() === 2, 30000);  // the tab's terminal and the probe
    await driver.click(await driver.findByText(".bottom-header button", "终端"));
    await driver.waitFor(async () => sshClients() === 1, 30000);
    assert.equal(await panelText(), "");
    await driver.click(await driver.findByText(".bottom-header button", "性能"));
    await driver.waitFor(async () => sshClients() === 2, 30000);  // a new hidden session
  });

  test("dragging the left panel's handle far right stops at its clamp", async () => {
    await driver.click(await waitForElement("button[aria-label='显示左侧窗口']"));
    const handle = await waitForElement(".left-panel .resize-handle-right");
    await driver.request("POST", driver.s("/actions"), {
      actions: [{
        type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": handle }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin: "pointer", x: 300, y: 0, duration: 100 },
          { type: "pointerMove", origin: "pointer", x: 600, y: 0, duration: 100 },
          { type: "pointerUp", button: 0 },
        ],
      }],
    });
    await driver.request("DELETE", driver.s("/actions"));
    const { width, main } = await driver.run(
      "done({ width: document.querySelector('.left-panel').getBoundingClientRect().width, main: document.querySelector('.main-area').getBoundingClientRect().width })",
    );
    assert.equal(Math.round(width), Math.min(480, Math.round(main) - 420));
  });

  test("with a stored password the host refuses, the performance page says the figures cannot be read and why", async () => {
    // The same server with a stored password it refuses, added only now so the checks above
    // count the ssh clients of one host.
    const wrong = await driver.invoke("keychain_upsert_secret", {
      payload: { id: "conn:wrong-host:password", label: "Wrong host", kind: "PASSWORD", value: "not-the-password", connectionId: "wrong-host" },
    });
    assert.ok(!wrong.error, wrong.error);
    const stored = JSON.parse(await driver.run("done(localStorage.getItem('vorla-connections'))"));
    const wrongHost = { ...stored.state.connections.find((h) => h.id === HOST_ID), id: "wrong-host", name: "Wrong host", passwordRef: "conn:wrong-host:password", detectedOs: undefined };
    await seedHosts(driver, [...stored.state.connections, wrongHost], { activeConnectionId: stored.state.activeConnectionId });
    await driver.reloadAfter("", "[role=tab]");
    // The bottom panel (and its probe) opens only once the tab has logged in, and the left one
    // stays shut: its file pane would ask for this host's password in a dialog of its own.
    for (const label of ["隐藏底部窗口", "隐藏左侧窗口"]) {
      if (await driver.run("done(!!document.querySelector(`button[aria-label='${args[0]}']`))", label))
        await driver.click(await waitForElement(`button[aria-label='${label}']`));
    }
    await driver.click(await driver.find("[role=tab][title='Home']"));
    await driver.doubleClick(await waitForElement("[aria-label='Wrong host']"));
    await driver.waitFor(async () => (await activeTitle()) === "Wrong host");
    // The tab logs in with a typed password; the probe has only the stored one. The card may be
    // drawn anew while its prompt arrives, so the password is typed again until it is taken.
    const overlay = () => driver.run("done(Array.from(document.querySelectorAll('.connect-overlay')).map((o) => o.innerText).join('\\n'))");
    for (let attempt = 0; ; attempt++) {
      await driver.waitFor(async () => (await overlay()).includes("Authentication Required"), 30000);
      const field = await waitForElement("input[placeholder='Password:']");
      await driver.request("POST", driver.s(`/element/${field}/clear`), {});
      await driver.sendKeys(field, peers.sshd.password);
      await driver.click(await driver.findByText("button", "Continue"));
      if (await driver.waitFor(async () => (await overlay()) === "", 15000).catch(() => false)) break;
      assert.ok(attempt < 2, `the typed password was never taken:\n${await overlay()}`);
    }
    // Now the bottom panel, on its performance page.
    const show = await driver.run("done(!!document.querySelector(\"button[aria-label='显示底部窗口']\"))");
    if (show) await driver.click(await waitForElement("button[aria-label='显示底部窗口']"));
    // The panel opens with a transition (its buttons take clicks once it is drawn), on the page
    // it showed last.
    await driver.waitFor(async () => {
      if (await driver.run("done(!!document.querySelector('.terminal-frame[style*=flex] .metrics-panel'))")) return true;
      try {
        await driver.click(await driver.findByText(".terminal-frame[style*=flex] .bottom-header button", "性能"));
        return true;
      } catch {
        return false;
      }
    });
    const text = await driver.waitFor(async () => {
      const shown = await driver.run("const p = document.querySelector('.terminal-frame[style*=flex] .metrics-panel'); done(p ? p.innerText : '')");
      return shown.includes("the host's figures cannot be read") ? shown : null;
    }, 60000, 250);
    assert.match(text, /asks for a password/);
  });
});
