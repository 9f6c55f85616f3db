// A new user's first path in the real window: a saved SSH host made in the editor logs in from
// the list, its file pane lists the remote home, the bottom panel shows the host's figures, and
// closing the tab ends the remote session.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { launchApp, startPeers } from "./harness.mjs";

let peers;
let app;
const driver = () => app.driver;
const marker = `journey-${process.pid}-${Date.now()}`;
// The throwaway sshd logs its user into a real account; its home is readable here.
const remoteFile = (ext) => `/home/${peers.sshd.user}/${marker}.${ext}`;

async function byText(css, text) {
  return driver().waitFor(async () => {
    try {
      return await driver().findByText(css, text);
    } catch {
      return null;
    }
  });
}

async function field(label) {
  const id = `f${Math.random().toString(36).slice(2)}`;
  const found = await driver().run(
    `const title = Array.from(document.querySelectorAll('[role=dialog] .field-label')).find((l) => l.textContent.trim() === args[0]);
     const control = title && title.closest('.field').querySelector('input, select, textarea');
     if (control) control.setAttribute('data-e2e', args[1]);
     done(Boolean(control));`,
    label,
    id,
  );
  assert.ok(found, `field ${label}`);
  return driver().find(`[data-e2e='${id}']`);
}

async function fill(label, text) {
  const el = await field(label);
  await driver().clear(el);
  await driver().sendKeys(el, text);
}

const isAlive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code !== "ESRCH";
  }
};

describe("a new user's first SSH session", () => {
  before(async () => {
    peers = await startPeers();
    app = await launchApp({ name: "journey", env: peers.env });
  });
  after(async () => {
    await app?.stop();
    if (peers) for (const ext of ["pid", "txt"]) rmSync(remoteFile(ext), { force: true });
    await peers?.stop();
  });

  let shellPid;

  test("a host made in the editor appears in the list", async () => {
    await driver().click(await byText("button", "NEW HOST"));
    await driver().waitFor(() => driver().run("done(document.querySelector('[role=dialog]') !== null)"));
    await fill("Name", "journey-ssh");
    await fill("Host", peers.sshd.host);
    await fill("Port", String(peers.sshd.port));
    await fill("Username", peers.sshd.user);
    await fill("Password", peers.sshd.password);
    await driver().click(await byText("[role=dialog] button", "Add Host"));
    await driver().waitFor(() => driver().run("done(document.querySelector('[role=dialog]') === null)"));
    await driver().find("li[aria-label='journey-ssh']");
  });

  test("a double click logs in without a prompt and typed commands run", async () => {
    await driver().doubleClick(await driver().find("li[aria-label='journey-ssh']"));
    await driver().waitFor(() => driver().run("done(document.querySelector('[role=tab][aria-selected=true]')?.title === 'journey-ssh')"));
    // The connect overlay stays over the terminal while the login runs or asks for anything.
    await driver().waitFor(() => driver().run("done(document.querySelector('.xterm') !== null && document.querySelector('.connect-overlay') === null)"), 30000);
    const [input] = await driver().findAll(".xterm-helper-textarea");
    await driver().sendKeys(input, `echo $$ > ~/${marker}.pid; echo $((6*7)) > ~/${marker}.txt\n`);
    await driver().waitFor(() => existsSync(remoteFile("txt")) && readFileSync(remoteFile("txt"), "utf8") === "42\n", 30000);
    shellPid = Number(readFileSync(remoteFile("pid"), "utf8"));
    assert.ok(shellPid > 0 && isAlive(shellPid), "the remote shell runs");
  });

  test("the left panel's file pane lists the remote home", async () => {
    await driver().click(await driver().find("button[aria-label='显示左侧窗口']"));
    await byText("[role=tree] [role=treeitem]", `${marker}.txt`);
    await byText("[role=tree] [role=treeitem]", ".bashrc");
  });

  test("the bottom panel shows the host's performance figures", async () => {
    await driver().click(await driver().find("button[aria-label='显示底部窗口']"));
    await byText("button", "性能");
    // The probe's first answer names the host's memory use ("…G/…G").
    await driver().waitFor(() => driver().run("done(/\\d+(\\.\\d+)?[KMGT]?\\/\\d+(\\.\\d+)?[KMGT]/.test(document.body.innerText))"), 30000);
  });

  test("closing the tab ends the remote session", async () => {
    await driver().click(await driver().find("button[aria-label='journey-ssh ×']"));
    await driver().waitFor(() => driver().run("done(document.querySelector('[role=tab][aria-selected=true]')?.title === 'Home')"));
    await driver().waitFor(() => !isAlive(shellPid), 30000);
    assert.equal(await driver().run("done(document.querySelectorAll('.xterm').length)"), 0);
  });
});
