// What a new user meets first, in the real window: each dialog of a view that loads on demand
// opens styled inside the window on a fresh start, the terminal's grid is even, and a snippet
// goes to the terminal the user was in last, which the Snippets view names.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { hostRecord, launchApp, seedHosts, startPeers } from "./harness.mjs";

let peers;
let app;
let driver;

const el = (ref) => ({ "element-6066-11e4-a52e-4f735466cecf": ref });

// A button whose visible text or accessible name is `name` (letter case aside: some are drawn
// in capitals), inside `scope`, once it can be pressed.
async function button(name, scope = "") {
  return driver.waitFor(async () => {
    const ref = await driver.request("POST", driver.s("/execute/sync"), {
      script: `const want = arguments[0].toLowerCase();
        return Array.from(document.querySelectorAll(arguments[1] + ' button')).find((b) => !b.disabled &&
          ((b.innerText || b.textContent || '').trim().toLowerCase().startsWith(want) || (b.getAttribute('aria-label') || '').toLowerCase() === want)) || null;`,
      args: [name, scope],
    });
    return ref ? Object.values(ref)[0] : null;
  });
}

async function nav(label) {
  await driver.click(await driver.findByText(".nav-item", label));
  await driver.sectionShown();
}

// A fresh start of the page: nothing a view loads on demand is loaded yet.
const freshStart = () => driver.reloadAfter("", ".nav-item");

// Where the open dialog (the last one, for one opened from another) sits and how it is drawn.
const dialogBox = () =>
  driver.run(`
    const dialogs = Array.from(document.querySelectorAll('[role=dialog]'));
    const d = dialogs[dialogs.length - 1];
    if (!d) { done(null); return; }
    const r = d.getBoundingClientRect();
    const s = getComputedStyle(d);
    done({ top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right),
      width: innerWidth, height: innerHeight, position: s.position, background: s.backgroundColor });`);

const activeTitle = () => driver.run("done(document.querySelector('[role=tab][aria-selected=true]')?.title ?? '')");

// The screen of the active tab's terminal, as a screen reader reads it.
const screenText = () =>
  driver.run(`
    const frame = Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none');
    const tree = frame && frame.querySelector('.terminal-host .xterm-accessibility-tree');
    done(tree ? Array.from(tree.children).map((row) => row.textContent.replace(/\\u00a0/g, ' ').trimEnd()).join('\\n') : '');`);

const waitForScreen = (predicate, timeoutMs = 30000) =>
  driver.waitFor(async () => {
    const text = await screenText();
    return predicate(text) ? text : null;
  }, timeoutMs);

async function typeInTerminal(text) {
  const area = await driver.waitFor(async () => {
    const found = await driver.run(`
      const frame = Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none');
      const input = frame && frame.querySelector('.terminal-host .xterm-helper-textarea');
      document.querySelectorAll('[data-e2e-input]').forEach((e) => e.removeAttribute('data-e2e-input'));
      if (input) input.setAttribute('data-e2e-input', '1');
      done(Boolean(input));`);
    return found ? driver.find("[data-e2e-input='1']") : null;
  });
  await driver.sendKeys(area, text);
}

async function openLocalTab() {
  await driver.click(await driver.find("button[aria-label='Local Terminal']"));
  await waitForScreen((text) => /[$#] ?$/m.test(text));
}

async function selectTab(title) {
  await driver.click(await driver.find(`[role=tab][title='${title}']`));
  await driver.waitFor(async () => (await activeTitle()) === title);
}

const HOST_NAME = "peer shell";

describe("first use", () => {
  before(async () => {
    peers = await startPeers();
    app = await launchApp({ name: "first-use", env: peers.env, overrides: { page: { terminalScreenReader: true } } });
    driver = app.driver;
    const stored = await driver.invoke("keychain_upsert_secret", {
      payload: { id: "conn:peer:password", label: "peer", kind: "PASSWORD", value: peers.sshd.password, connectionId: "peer" },
    });
    assert.ok(!stored.error, stored.error);
    const host = hostRecord({
      id: "peer", name: HOST_NAME, port: peers.sshd.port, username: peers.sshd.user, passwordRef: "conn:peer:password",
    });
    // Two more hosts whose names begin alike, for the tab strip.
    const alike = ["socks-east", "socks-west"].map((name) => ({ ...host, id: name, name, passwordRef: undefined }));
    await seedHosts(driver, [host, ...alike]);
  });

  after(async () => {
    await app?.stop();
    await peers?.stop();
  });

  test("each dialog of a view loaded on demand opens styled inside the window on a fresh start", async (t) => {
    const cases = [
      { name: "Add Host", open: async () => driver.click(await button("New Host")) },
      { name: "keychain entry", open: async () => { await nav("Keychain"); await driver.click(await button("New")); } },
      { name: "forward rule", open: async () => { await nav("Port Forwarding"); await driver.click(await button("New Rule")); } },
      { name: "snippet editor", open: async () => { await nav("Snippets"); await driver.click(await button("New")); } },
      { name: "snippet import", open: async () => { await nav("Snippets"); await driver.click(await button("Import")); } },
      { name: "snippet history", open: async () => { await nav("Snippets"); await driver.click(await button("History")); } },
      {
        name: "clear history", open: async () => {
          assert.ok("ok" in (await driver.invoke("snippets_history_add", { payload: { command: "true", snippetId: null, source: "terminal" } })));
          await nav("Snippets");
          await driver.click(await button("History"));
          // The drawer slides in: its button takes the click once it is in the window.
          await driver.waitFor(async () => {
            await driver.click(await button("Clear", "[role=dialog]")).catch(() => {});
            return driver.run("done(document.querySelectorAll('[role=dialog]').length === 2)");
          });
        },
      },
      { name: "sign in", open: async () => driver.click(await button("Not signed in")) },
      {
        name: "new directory", open: async () => {
          await selectTab("SFTP");
          await driver.click(await driver.waitFor(() => driver.findByText(".pane-host", HOST_NAME).catch(() => null)));
          await driver.click(await button("Connect", ".layer-files"));
          await driver.click(await driver.waitFor(() => driver.find(".layer-files button[aria-label='New Directory']:not([disabled])").catch(() => null), 30000));
        },
      },
    ];
    const misses = [];
    for (const { name, open } of cases) {
      await freshStart();
      await open();
      const box = await driver.waitFor(dialogBox);
      // Give a style that loads with the dialog's own chunk the time to apply; it never
      // arrives when it lives in a chunk that was not loaded.
      const placed = await driver.waitFor(async () => {
        const b = await dialogBox();
        return b && b.position === "fixed" && b.top >= 0 && b.left >= 0 && b.bottom <= b.height && b.right <= b.width
          && b.background !== "rgba(0, 0, 0, 0)" ? b : null;
      }, 5000).catch(() => null);
      const shown = placed ?? (await dialogBox()) ?? box;
      t.diagnostic(`${name}: top ${shown.top}, bottom ${shown.bottom} of ${shown.height}, position ${shown.position}, background ${shown.background}`);
      if (!placed) misses.push(`${name}: ${JSON.stringify(shown)}`);
    }
    assert.deepEqual(misses, []);
  });

  test("the terminal draws every character in one cell width with no added spacing", async (t) => {
    await freshStart();
    await openLocalTab();
    await typeInTerminal("printf 'from sof%s\\n' tware\n");
    await waitForScreen((text) => text.includes("from software"));
    const grid = await driver.run(`
      const frame = Array.from(document.querySelectorAll('.terminal-frame')).find((f) => f.style.display !== 'none');
      const rows = frame.querySelector('.xterm-rows');
      const font = getComputedStyle(rows).fontFamily;
      const size = getComputedStyle(rows).fontSize;
      // Each glyph's own advance in the rows' face, as the renderer measures it.
      const probe = document.createElement('span');
      probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;letter-spacing:0';
      rows.appendChild(probe);
      const widths = Object.fromEntries(Array.from('fimW.s_').map((c) => {
        probe.textContent = c.repeat(20);
        return [c, Math.round(probe.getBoundingClientRect().width / 20 * 100) / 100];
      }));
      probe.remove();
      // The renderer pads a glyph narrower than the cell with letter spacing: that is the gap.
      const spaced = Array.from(rows.querySelectorAll('span')).filter((s) => s.style.letterSpacing && parseFloat(s.style.letterSpacing) !== 0).length;
      done({ font, widths, spaced });`);
    t.diagnostic(`face ${grid.font}: advances ${JSON.stringify(grid.widths)}, ${grid.spaced} spans with added letter spacing`);
    const advances = Object.values(grid.widths);
    assert.ok(Math.max(...advances) - Math.min(...advances) < 0.05, `uneven advances in ${grid.font}: ${JSON.stringify(grid.widths)}`);
    assert.equal(grid.spaced, 0, `spans with letter spacing in ${grid.font}`);
    await driver.click(await driver.find(`button[aria-label='Local Terminal ×']`));
    await driver.waitFor(async () => (await activeTitle()) === "Home");
  });

  test("a snippet goes to the terminal used last, which the view names before sending", async () => {
    await freshStart();
    // T1: the saved host; T2: a local shell opened after it.
    const card = () => driver.waitFor(() => driver.find(`[aria-label='${HOST_NAME}']`).catch(() => null));
    await driver.doubleClickUntil(card, async () => (await activeTitle()) === HOST_NAME);
    await waitForScreen((text) => /[$#] ?$/m.test(text));
    await typeInTerminal("MARK=peer-shell\n");
    await openLocalTab();
    await typeInTerminal("MARK=local-shell\n");
    // Typed last in T1, then Snippets for the first time.
    await selectTab(HOST_NAME);
    await typeInTerminal("echo typed-here\n");
    await waitForScreen((text) => text.includes("\ntyped-here"));
    await selectTab("Home");
    await nav("Snippets");
    await driver.click(await button("New"));
    const body = await driver.waitFor(() => driver.find("[role=dialog] textarea.snippet-body-field").catch(() => null));
    await driver.sendKeys(body, "echo SENT-$MARK");
    const named = await driver.run("done(document.querySelector('[role=dialog] .send-target')?.textContent ?? '')");
    await driver.click(await button("Send", "[role=dialog]"));
    await driver.waitFor(async () => (await driver.invoke("snippets_history_list")).ok?.some((e) => e.command === "echo SENT-$MARK"));
    await driver.click(await button("Cancel", "[role=dialog]"));
    // Where it ran: its output shows in one of the two shells.
    const landed = await driver.waitFor(async () => {
      for (const title of [HOST_NAME, "Local Terminal"]) {
        await selectTab(title);
        const line = (await screenText()).split("\n").find((l) => l.startsWith("SENT-"));
        if (line) return line;
      }
      return null;
    }, 30000);
    assert.equal(landed, "SENT-peer-shell");
    assert.equal(named, `Sends to ${HOST_NAME} (${peers.sshd.user}@127.0.0.1:${peers.sshd.port}).`);
    await selectTab("Local Terminal");
    assert.ok(!(await screenText()).includes("SENT-"), "the local shell received the snippet too");
  });

  test("with many tabs at 1200 px the Home tab stays whole and tabs of alike names still read apart", async (t) => {
    await freshStart();
    await driver.request("POST", driver.s("/window/rect"), { width: 1200, height: 820 });
    await driver.waitFor(async () => (await driver.run("done(window.innerWidth)")) === 1200);
    try {
      for (const name of ["socks-east", "socks-west"]) {
        await selectTab("Home");
        const card = () => driver.waitFor(() => driver.find(`[aria-label='${name}']`).catch(() => null));
        await driver.doubleClickUntil(card, async () => (await activeTitle()) === name);
      }
      for (let i = 0; i < 9; i++) await driver.click(await driver.find("button.add-tab"));
      await driver.waitFor(async () => (await driver.run("done(document.querySelectorAll('[role=tab]').length)")) === 13);
      const strip = await driver.run(`
        const cut = (e) => !!e && e.scrollWidth > e.clientWidth + 1;
        const strip = document.querySelector('[role=tablist]').getBoundingClientRect();
        const tabs = Array.from(document.querySelectorAll('[role=tab]')).map((tab) => {
          const r = tab.getBoundingClientRect();
          return { title: tab.title, head: tab.querySelector('.tab-label-head')?.textContent ?? '', headCut: cut(tab.querySelector('.tab-label-head')),
            tail: tab.querySelector('.tab-label-tail')?.textContent ?? '', tailCut: cut(tab.querySelector('.tab-label-tail')),
            inside: r.left >= strip.left - 1 && r.right <= strip.right + 1 };
        });
        done(tabs);`);
      const offset = await driver.run(`
        const strip = document.querySelector('[role=tablist]').getBoundingClientRect();
        const home = document.querySelector("[role=tab][title='Home']").getBoundingClientRect();
        done({ left: Math.round(home.left - strip.left), width: Math.round(home.width) });`);
      t.diagnostic(`Home tab ${offset.width} px wide, ${offset.left} px from the strip's left edge; tabs: ${JSON.stringify(strip.filter((tab) => tab.title.startsWith("socks")))}`);
      const home = strip.find((tab) => tab.title === "Home");
      assert.deepEqual(home, { title: "Home", head: "Home", headCut: false, tail: "", tailCut: false, inside: true });
      for (const [name, tail] of [["socks-east", "east"], ["socks-west", "west"]]) {
        const tab = strip.find((t) => t.title === name);
        assert.ok(tab, `a tab titled ${name} (the full title on hover)`);
        assert.deepEqual([tab.tail, tab.tailCut], [tail, false], JSON.stringify(tab));
      }
    } finally {
      await driver.request("POST", driver.s("/window/rect"), { width: 1280, height: 820 });
    }
  });
});
