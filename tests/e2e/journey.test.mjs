// A new user's first path in the real window: a saved SSH host made in the editor logs in from
// the list, its file pane lists the remote home, the bottom panel shows the host's figures,
// closing the tab ends the remote session, and the settings follow the dark theme.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { dialogField, launchApp, startPeers } from "./harness.mjs";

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
  const el = await dialogField(driver(), label);
  assert.ok(el, `field ${label}`);
  return el;
}

async function fill(label, text) {
  const el = await field(label);
  await driver().clear(el);
  await driver().sendKeys(el, text);
}

// Mean luminance (0-255) of a rectangle of an 8-bit RGB or RGBA PNG, as the window drew it.
function meanLuminance(png, rect) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let bpp = 3;
  const idat = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.toString("ascii", pos + 4, pos + 8);
    const data = png.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      bpp = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(data);
    else if (type === "IEND") break;
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const [x0, y0] = [Math.max(0, Math.round(rect.x)), Math.max(0, Math.round(rect.y))];
  const [x1, y1] = [Math.min(width, Math.round(rect.x + rect.width)), Math.min(height, Math.round(rect.y + rect.height))];
  let prev = Buffer.alloc(stride);
  let sum = 0;
  for (let y = 0; y < Math.min(height, y1); y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? cur[x - bpp] : 0;
      const b = prev[x];
      const c = x >= bpp ? prev[x - bpp] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[x] = v & 255;
    }
    if (y >= y0) for (let x = x0; x < x1; x++) sum += 0.2126 * cur[x * bpp] + 0.7152 * cur[x * bpp + 1] + 0.0722 * cur[x * bpp + 2];
    prev = cur;
  }
  return sum / ((x1 - x0) * (y1 - y0));
}

// Element screenshots of form controls come out blank here, so the rectangle is cut from the page's.
async function controlLuminance(css) {
  const d = driver();
  const rect = await d.run("const r = document.querySelector(args[0]).getBoundingClientRect(); done({ x: r.x, y: r.y, width: r.width, height: r.height });", css);
  return meanLuminance(Buffer.from(await d.request("GET", d.s("/screenshot")), "base64"), rect);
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

  test("the settings' controls follow the dark theme and switch cards span their row", async () => {
    await driver().click(await byText("button", "Settings"));
    await driver().click(await byText("button", "Dark"));
    await driver().waitFor(() => driver().run("done(document.documentElement.classList.contains('dark'))"));
    // Native controls draw themselves light unless the page says it is dark.
    for (const css of ["#terminal-theme-select", ".settings-view input"]) {
      await driver().run("document.querySelector(args[0]).scrollIntoView({ block: 'center' }); done(true);", css);
      // The control repaints a frame or two after the class changes; a busy machine takes longer.
      let luminance = await controlLuminance(css);
      for (let i = 0; i < 20 && luminance >= 110; i++) {
        await new Promise((r) => setTimeout(r, 250));
        luminance = await controlLuminance(css);
      }
      assert.ok(luminance < 110, `${css} is drawn dark (mean luminance ${luminance.toFixed(0)})`);
    }
    const layout = await driver().run(`
      const card = Array.from(document.querySelectorAll('button[role=switch]')).find((b) => b.innerText.includes('Enable Automatic Update Checks'));
      const text = card.firstElementChild.getBoundingClientRect();
      const toggle = card.lastElementChild.getBoundingClientRect();
      done({ card: card.getBoundingClientRect().width, row: card.parentElement.getBoundingClientRect().width, sideBySide: toggle.left >= text.right && toggle.top < text.bottom });`);
    assert.ok(layout.sideBySide, "the switch stands beside its text");
    assert.ok(Math.abs(layout.card - layout.row) < 1, `the switch card spans its row (${layout.card} of ${layout.row})`);
  });
});
