// Remote-desktop tabs in the real window against Debian's xrdp on loop-back.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { inflateSync } from "node:zlib";
import { freePort, hostRecord, launchApp, seedHosts, windowPid } from "./harness.mjs";
import { referenceScreen, startXrdp } from "./xrdp.mjs";

// A PNG image (8-bit RGB or RGBA) as RGBA pixels.
function pngImage(base64) {
  const png = Buffer.from(base64, "base64");
  let offset = 8, width = 0, height = 0, channels = 4;
  const idat = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("ascii", offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(data);
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? line[x - channels] : 0;
      const b = previous[x];
      const c = x >= channels ? previous[x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      line[x] = (line[x] + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      line.copy(pixels, (y * width + x) * 4, x * channels, x * channels + 3);
      pixels[(y * width + x) * 4 + 3] = 255;
    }
    previous = line;
  }
  return { width, height, pixels };
}

// Distinct colours in a PNG screenshot, every fourth pixel of every fourth row.
function pngColours(base64) {
  const { width, height, pixels } = pngImage(base64);
  const colours = new Set();
  for (let y = 0; y < height; y += 4) {
    for (let x = 0; x < width; x += 4) colours.add(pixels.readUInt32BE((y * width + x) * 4) >>> 8);
  }
  return colours.size;
}

// The reference's X server draws its pointer into the picture, in the middle of the screen:
// that square is no part of what either client drew.
const nearPointer = (img, x, y) => Math.abs(x - img.width / 2) < 40 && Math.abs(y - img.height / 2) < 40;

// The box around whatever differs from the screen's background (its bottom-right pixel).
function drawnBox(img) {
  const at = (x, y) => img.pixels.readUInt32BE((y * img.width + x) * 4);
  const background = at(img.width - 1, img.height - 1);
  const box = { left: img.width, top: img.height, right: -1, bottom: -1, count: 0 };
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      if (nearPointer(img, x, y) || at(x, y) === background) continue;
      box.count++;
      box.left = Math.min(box.left, x);
      box.right = Math.max(box.right, x);
      box.top = Math.min(box.top, y);
      box.bottom = Math.max(box.bottom, y);
    }
  }
  return box;
}

// xrdp's login dialog: a few percent of the screen unlike the background.
const showsDialog = (img) => drawnBox(img).count > img.width * img.height / 50;

// Pixels inside the reference's drawn box (but off its pointer) that differ from it by more
// than the rounding of 16-bit colour to 8-bit channels.
function differingPixels(app, reference) {
  const box = drawnBox(reference);
  let differ = 0, total = 0;
  for (let y = box.top; y <= box.bottom; y++) {
    for (let x = box.left; x <= box.right; x++) {
      if (nearPointer(reference, x, y)) continue;
      total++;
      const i = (y * reference.width + x) * 4;
      for (let c = 0; c < 3; c++) {
        if (Math.abs(app.pixels[i + c] - reference.pixels[i + c]) > 8) {
          differ++;
          break;
        }
      }
    }
  }
  return { differ, total, box };
}

// TCP sockets of a process as "STATE local peer" lines.
function sockets(pid) {
  const r = spawnSync("ss", ["-tanpH"], { encoding: "utf8" });
  return r.stdout.split("\n").filter((line) => line.includes(`pid=${pid},`))
    .map((line) => line.trim().split(/\s+/)).map((f) => `${f[0]} ${f[3]} ${f[4]}`);
}

describe("remote-desktop tabs", () => {
  let app, xrdp, driver;
  const bodyText = () => driver.run("done(document.body.innerText)");
  const activeLayer = () => driver.find(".rdp-tab-layer-active");
  const shotColours = async () => pngColours(await driver.request("GET", driver.s(`/element/${await activeLayer()}/screenshot`)));
  const sessions = () => driver.run("done([...document.querySelectorAll('[data-proxy-session]')].map((e) => e.dataset.proxySession))");
  const activeSession = () => driver.run("done(document.querySelector('.rdp-tab-layer-active [data-proxy-session]')?.dataset.proxySession ?? null)");
  let pid;
  const openHost = async (name) => driver.doubleClick(await driver.find(`li[aria-label="${name}"]`));
  const canvasImage = async () => pngImage((await driver.run(`
    const c = document.querySelector('.rdp-tab-layer-active iron-remote-desktop')?.shadowRoot?.querySelector('canvas');
    done(c ? c.toDataURL('image/png').slice('data:image/png;base64,'.length) : null);`)) ?? "");
  const containerSize = () => driver.run("const c = document.querySelector('.rdp-tab-layer-active .rdp-container'); done(c ? [c.clientWidth, c.clientHeight] : null)");
  const desks = () => driver.run("done([...document.querySelectorAll('[role=\"tab\"]')].filter((e) => e.innerText.includes('xrdp desk')).length)");
  const closeDesks = async () => {
    for (let n = await desks(); n > 0; n = await desks()) {
      const tab = await driver.findByText('[role="tab"]', "xrdp desk");
      const close = await driver.request("POST", driver.s(`/element/${tab}/element`), { using: "css selector", value: "button" });
      await driver.click(Object.values(close)[0]);
      await driver.waitFor(async () => (await desks()) < n);
    }
  };
  // The app's picture once xrdp's dialog is up and has stopped changing.
  const settledDialog = async (width, height) => {
    let last = null;
    return driver.waitFor(async () => {
      const img = await canvasImage();
      const settled = last && img.width === width && img.height === height && img.pixels.equals(last.pixels) && showsDialog(img);
      last = img;
      return settled ? img : null;
    }, 90000, 1000);
  };
  const openDesk = async () => {
    await driver.click(await driver.findByText('[role="tab"]', "Home"));
    await driver.doubleClickUntil(() => driver.find('li[aria-label="xrdp desk"]'), () => containerSize(), 20000);
  };

  before(async () => {
    xrdp = await startXrdp();
    app = await launchApp({ name: "rdp" });
    driver = app.driver;
    const closedPort = await freePort();
    const host = (id, name, port) =>
      hostRecord({ id, name, protocol: "rdp", port, username: "vorlatest", passwordRef: `conn:${id}:password` });
    for (const id of ["xrdp-desk", "closed-desk"]) {
      assert.deepEqual(await driver.invoke("keychain_upsert_secret", {
        payload: { id: `conn:${id}:password`, label: id, kind: "PASSWORD", value: "vorla-Test-pw1", connectionId: id },
      }), { ok: null });
    }
    await seedHosts(driver, [host("xrdp-desk", "xrdp desk", xrdp.port), host("closed-desk", "closed desk", closedPort)]);
    await driver.reloadAfter("", "li.host-card");
    pid = windowPid(app.dirs.home);
    assert.ok(pid, "the app's process");
  });

  after(async () => {
    await app?.stop();
    await xrdp?.stop();
  });

  test("the tab draws the server's screen and keeps its session across tab switches", async () => {
    await openHost("xrdp desk");
    // The remote-desktop layer loads with the first such tab.
    await driver.waitFor(() => driver.run("done(!!document.querySelector('.rdp-tab-layer-active'))"));
    await driver.waitFor(async () => !(await bodyText()).includes("Connecting to remote desktop"), 30000, 250);
    assert.doesNotMatch(await bodyText(), /RDP connection failed/);
    // xrdp's login screen: far more than the one colour of an empty canvas.
    await driver.waitFor(async () => (await shotColours()) > 8, 20000, 500);
    const [sessionId] = await sessions();
    assert.match(sessionId, /^rdp-\d+$/);
    const status = await driver.invoke("get_rdp_proxy_status", { sessionId });
    assert.match(status.ok.phase, /^tunneling/);

    await driver.run("document.querySelector('iron-remote-desktop').__e2eMark = 'kept'; done(true);");
    await driver.click(await driver.findByText('[role="tab"]', "Home"));
    await driver.waitFor(async () => (await driver.run("done(getComputedStyle(document.querySelector('.layer-rdp')).display)")) === "none");
    await driver.click(await driver.findByText('[role="tab"]', "xrdp desk"));
    assert.equal(await driver.run("done(document.querySelector('iron-remote-desktop').__e2eMark)"), "kept");
    assert.deepEqual(await sessions(), [sessionId]);
    const later = await driver.invoke("get_rdp_proxy_status", { sessionId });
    assert.ok(later.ok.serverToClientBytes >= status.ok.serverToClientBytes);
    // Shown again, the canvas is refitted and xrdp repaints it; a busy machine takes its time.
    await driver.waitFor(async () => (await shotColours()) > 8, 30000, 500);
    assert.doesNotMatch(await bodyText(), /RDP connection failed|Connecting to remote desktop/);
  });

  test("closing the tab ends its proxy session", async () => {
    const [sessionId] = await sessions();
    const toServer = `127.0.0.1:${xrdp.port}`;
    // While it runs, the proxy holds its listener and its connection to xrdp.
    assert.ok(sockets(pid).some((line) => line.startsWith("ESTAB") && line.endsWith(toServer)), sockets(pid).join("\n"));
    const listening = sockets(pid).filter((line) => line.startsWith("LISTEN"));
    const tab = await driver.findByText('[role="tab"]', "xrdp desk");
    const close = await driver.request("POST", driver.s(`/element/${tab}/element`), { using: "css selector", value: "button" });
    await driver.click(Object.values(close)[0]);
    await driver.waitFor(async () => (await driver.invoke("get_rdp_proxy_status", { sessionId })).ok === null);
    assert.deepEqual(await driver.invoke("get_rdp_proxy_error", { sessionId }), { ok: null });
    // The session and transport threads are gone with their sockets.
    await driver.waitFor(async () => !sockets(pid).some((line) => line.endsWith(toServer)), 10000, 200);
    await driver.waitFor(async () => sockets(pid).filter((line) => line.startsWith("LISTEN")).length === listening.length - 1, 10000, 200);
  });

  test("a closed port shows the failure panel with the proxy's report", async () => {
    await driver.click(await driver.findByText('[role="tab"]', "Home"));
    await openHost("closed desk");
    await driver.waitFor(async () => (await bodyText()).includes("RDP connection failed"), 40000, 250);
    const panel = await driver.run("done(document.querySelector('.rdp-tab-layer-active .rdp-failure').innerText)");
    const second = await activeSession();
    // The client only knows the WebSocket exchange failed; the panel shows the proxy's own report.
    const error = await driver.invoke("get_rdp_proxy_error", { sessionId: second });
    assert.match(error.ok, /Connection refused/);
    assert.match(panel, /^RDP connection failed/);
    assert.ok(panel.includes(error.ok), panel);
  });

  // A bitmap decoded with a wrong row width draws the login dialog slanted: its left edge then
  // moves from row to row. Widths that are not a multiple of four are where that shows.
  test("a desktop whose width is not a multiple of four is drawn with straight edges, also after a resize", async () => {
    const edges = () => driver.run(`
      const el = document.querySelector('.rdp-tab-layer-active iron-remote-desktop');
      const c = el.shadowRoot.querySelector('canvas');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const at = (x, y) => { const i = (y * c.width + x) * 4; return (d[i] << 16) | (d[i + 1] << 8) | d[i + 2]; };
      const background = at(2, 2);
      const found = [];
      for (let y = 0; y < c.height; y += 10) {
        let x = 0;
        while (x < c.width && at(x, y) === background) x++;
        if (x < c.width) found.push(x);
      }
      done({ width: c.width, shown: el.parentElement.clientWidth, found });`);
    const straight = async () => {
      // The dialog's left edge is one column on nearly every row (its title may stand out).
      const { found } = await edges();
      const counts = new Map();
      for (const x of found) counts.set(x, (counts.get(x) ?? 0) + 1);
      const most = Math.max(0, ...counts.values());
      return most >= 10 && most >= found.length - 3 ? found : null;
    };
    await driver.click(await driver.findByText('[role="tab"]', "Home"));
    await driver.request("POST", driver.s("/window/rect"), { width: 1277, height: 820 });
    await driver.waitFor(async () => (await driver.rect()).width === 1277);
    await driver.doubleClickUntil(() => driver.find('li[aria-label="xrdp desk"]'),
      () => driver.run("done(!!document.querySelector('.rdp-tab-layer-active iron-remote-desktop'))"), 20000);
    await driver.waitFor(() => driver.run("done(!!document.querySelector('.rdp-tab-layer-active iron-remote-desktop'))"));
    await driver.waitFor(async () => !(await bodyText()).includes("Connecting to remote desktop"), 30000, 250);
    await driver.waitFor(async () => (await shotColours()) > 8, 40000, 500);
    const first = await edges();
    assert.equal(first.width, first.shown, "the desktop is the size of its place");
    assert.ok(await driver.waitFor(straight, 20000, 500).catch(() => null), JSON.stringify(await edges()));
    await driver.request("POST", driver.s("/window/rect"), { width: 1203, height: 820 });
    await driver.waitFor(async () => (await driver.rect()).width === 1203);
    assert.ok(await driver.waitFor(straight, 20000, 500).catch(() => null), JSON.stringify(await edges()));
    await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
  });

  // The canvas against Debian's xfreerdp drawing the same xrdp screen at the same size, pixel
  // by pixel over xrdp's dialog. Both widths keep xrdp's bitmaps padded wider than they show.
  test("the desktop is drawn as xfreerdp draws it, at 1024x768 and 1282x820", async (t) => {
    // A window whose desktop place is exactly `width`×`height` when the tab opens: the frame
    // around that place is measured and the window set again until it fits.
    const openDeskAt = async (width, height) => {
      let [w, h] = [width + 60, height + 120];
      for (let attempt = 0; attempt < 4; attempt++) {
        await closeDesks();
        await driver.request("POST", driver.s("/window/rect"), { width: w, height: h });
        await driver.waitFor(async () => { const r = await driver.rect(); return r.width === w && r.height === h; });
        await openDesk();
        const [shownW, shownH] = await containerSize();
        if (shownW === width && shownH === height) return;
        [w, h] = [w + width - shownW, h + height - shownH];
      }
      assert.fail(`no window size gives a ${width}x${height} desktop`);
    };
    const figures = [];
    for (const [width, height] of [[1024, 768], [1282, 820]]) {
      await openDeskAt(width, height);
      const app = await settledDialog(width, height);
      const reference = await referenceScreen({ port: xrdp.port, username: "vorlatest", width, height, until: showsDialog });
      const { differ, total, box } = differingPixels(app, reference);
      figures.push(`${width}x${height}: ${differ} of ${total} pixels differ over the dialog (${box.left},${box.top})-(${box.right},${box.bottom})`);
      t.diagnostic(figures.at(-1));
    }
    for (const line of figures) assert.match(line, /: 0 of /, figures.join("\n"));
    await closeDesks();
    await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
  });

  test("a window resize during the session keeps the picture's aspect", async (t) => {
    await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
    await driver.waitFor(async () => (await driver.rect()).width === 1280);
    await openDesk();
    const [w0, h0] = await containerSize();
    await settledDialog(w0, h0);
    await driver.request("POST", driver.s("/window/rect"), { width: 1366, height: 768 });
    await driver.waitFor(async () => (await driver.rect()).width === 1366);
    // Once the view has asked the client for the new size, the canvas shows the whole desktop
    // at the desktop's own aspect (the server's new size, or the old one letterboxed).
    const asked = () => driver.run("const s = document.querySelector('.rdp-tab-layer-active .rdp-session'); const c = s.querySelector('.rdp-container'); done(s.dataset.desktopSize === `${c.clientWidth}x${c.clientHeight}` && c.clientWidth !== args[0])", w0);
    await driver.waitFor(asked, 20000, 200);
    const layout = () => driver.run(`
      const c = document.querySelector('.rdp-tab-layer-active iron-remote-desktop').shadowRoot.querySelector('canvas');
      const r = c.getBoundingClientRect(), k = document.querySelector('.rdp-tab-layer-active .rdp-container').getBoundingClientRect();
      done({ desktop: [c.width, c.height], shown: [r.left - k.left, r.top - k.top, r.width, r.height], place: [k.width, k.height] });`);
    const keepsAspect = ({ desktop: [dw, dh], shown: [x, y, w, h], place: [pw, ph] }) =>
      Math.abs(w * dh - h * dw) <= Math.max(dw, dh) && x >= -1 && y >= -1 && x + w <= pw + 1 && y + h <= ph + 1 &&
      (Math.abs(w - pw) <= 1 || Math.abs(h - ph) <= 1);
    const seen = [];
    const kept = await driver.waitFor(async () => {
      const l = await layout();
      seen.push(l);
      return keepsAspect(l);
    }, 20000, 250).catch(() => false);
    t.diagnostic(`after ${w0}x${h0} -> 1366x768: ${JSON.stringify(seen.at(-1))}`);
    assert.ok(kept, JSON.stringify(seen.at(-1)));
    await closeDesks();
    await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
  });
});
