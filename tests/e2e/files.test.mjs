// The file pane in the real window against a throwaway sshd: the SFTP tab with saved hosts
// (stored and typed passwords), local mode in a local terminal tab, and the embedded pane of an
// SSH terminal tab whose session ends with the tab.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { hostRecord, launchApp, seedHosts, startPeers } from "./harness.mjs";

let peers;
let app;
let driver;
const folder = `e2e-files-${process.pid}-${Date.now()}`;


function sshdHost(id, name, fields) {
  return hostRecord({ id, name, port: peers.sshd.port, username: peers.sshd.user, ...fields });
}

async function maybe(fn) {
  try {
    return await fn();
  } catch {
    return null;
  }
}

const doubleClickUntil = (css, text, expectation) => driver.doubleClickUntil(() => waitText(css, text), expectation, 10000);

async function waitText(css, text, ms = 30000) {
  return driver.waitFor(async () => {
    try {
      return await driver.findByText(css, text);
    } catch {
      return null;
    }
  }, ms);
}

const visibleRows = (scope) =>
  driver.run(
    `const root = document.querySelector(args[0]);
     done(root ? Array.from(root.querySelectorAll('[role=row][data-path] .file-name, [role=treeitem] .tree-name')).map((e) => e.textContent) : null);`,
    scope,
  );

// A session of the test's own, to prepare and inspect the server's files.
async function ownSession() {
  const r = await driver.invoke("connect_sftp", {
    connection: { host: "127.0.0.1", port: peers.sshd.port, username: peers.sshd.user, authMethod: "password", password: peers.sshd.password },
  });
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

describe("file pane", () => {
  before(async () => {
    peers = await startPeers();
    app = await launchApp({ name: "files", env: peers.env });
    driver = app.driver;
    const stored = await driver.invoke("keychain_upsert_secret", {
      payload: { id: "conn:h-stored:password", label: "stored", kind: "PASSWORD", value: peers.sshd.password, connectionId: "h-stored" },
    });
    assert.ok("ok" in stored, JSON.stringify(stored));
    const connections = [
      sshdHost("h-stored", "Stored host", { passwordRef: "conn:h-stored:password" }),
      sshdHost("h-typed", "Typed host", {}),
    ];
    await seedHosts(driver, connections);
    writeFileSync(path.join(app.dirs.home, "local-marker.txt"), "here\n");
    await app.restart();
    driver = app.driver;

    const own = await ownSession();
    const home = own.homePath;
    for (const dir of [folder, `${folder}/Beta`, `${folder}/alpha`]) {
      assert.ok("ok" in (await driver.invoke("sftp_create_directory", { sessionId: own.sessionId, path: `${home}/${dir}` })));
    }
    for (const file of [`${folder}/zeta.txt`, `${folder}/Alpha.md`, `${folder}/alpha/inner.txt`]) {
      assert.ok("ok" in (await driver.invoke("sftp_create_file", { sessionId: own.sessionId, path: `${home}/${file}` })));
    }
    await driver.invoke("disconnect_sftp", { sessionId: own.sessionId });
  });

  after(async () => {
    await app?.stop();
    await peers?.stop();
  });

  test("the SFTP tab connects with the stored password, lists in the back end's order, navigates and refreshes", async () => {
    await driver.click(await driver.find("[role=tab][title='SFTP']"));
    await driver.click(await waitText(".pane-host", "Stored host"));
    await driver.click(await waitText(".layer-files button", "Connect"));
    const session = await driver.waitFor(() => driver.run("done(document.querySelector('.layer-files .file-pane').dataset.session || null)"));

    // The home folder as the page shows it and as the back end answers it, in the same order.
    const shown = await driver.waitFor(async () => {
      const rows = await visibleRows(".layer-files");
      return rows && rows.includes(folder) ? rows : null;
    });
    const own = await ownSession();
    const listing = await driver.invoke("sftp_list_directory", { sessionId: own.sessionId, path: own.homePath });
    const names = listing.ok.entries.map((e) => e.name);
    const common = names.filter((n) => shown.includes(n));
    assert.deepEqual(shown.filter((n) => common.includes(n)), common);
    assert.ok(common.includes(folder));

    const showing = (names) => async () => JSON.stringify(await visibleRows(".layer-files")) === JSON.stringify(names);
    await doubleClickUntil(".layer-files .file-row", folder, showing(["alpha", "Beta", "Alpha.md", "zeta.txt"]));
    await doubleClickUntil(".layer-files .file-row", "alpha", showing(["inner.txt"]));
    await doubleClickUntil(".layer-files .file-row", "..", showing(["alpha", "Beta", "Alpha.md", "zeta.txt"]));

    assert.ok("ok" in (await driver.invoke("sftp_create_file", { sessionId: own.sessionId, path: `${own.homePath}/${folder}/new.log` })));
    // A name with a right-to-left override would read "exe.txt": it shows its control instead.
    assert.ok("ok" in (await driver.invoke("sftp_create_file", { sessionId: own.sessionId, path: `${own.homePath}/${folder}/photo\u202Etxt.exe` })));
    await driver.click(await driver.find(".layer-files button[aria-label='Refresh']"));
    await driver.waitFor(async () => (await visibleRows(".layer-files"))?.includes("new.log"));
    assert.ok((await visibleRows(".layer-files")).includes("photo\\u202Etxt.exe"));
    await driver.invoke("disconnect_sftp", { sessionId: own.sessionId });

    await driver.click(await driver.find(".layer-files button[aria-label='Change Host']"));
    await waitText(".layer-files button", "Connect");
    const gone = await driver.invoke("sftp_list_directory", { sessionId: session, path: "/" });
    assert.equal(gone.error, "sftp session not found");
  });

  test("a password host without a stored password asks for it", async () => {
    await driver.click(await waitText(".pane-host", "Typed host"));
    await driver.click(await waitText(".layer-files button", "Connect"));
    const field = await driver.waitFor(async () => {
      try {
        return await driver.find("[role=dialog] input[type=password]");
      } catch {
        return null;
      }
    });
    await driver.sendKeys(field, `${peers.sshd.password}\uE007`);
    await driver.waitFor(async () => (await visibleRows(".layer-files"))?.includes(folder));
    await driver.click(await driver.find(".layer-files button[aria-label='Change Host']"));
    await waitText(".layer-files button", "Connect");
  });

  test("a local terminal tab's pane lists the home folder in local mode", async () => {
    await driver.click(await driver.find("[role=tab][title='Home']"));
    await driver.click(await driver.find("button[aria-label='Local Terminal']"));
    // The left panel stays open from an earlier tab, or is opened here.
    await driver.waitFor(() => maybe(() => driver.find("button[aria-label='显示左侧窗口'], button[aria-label='隐藏左侧窗口']")), 40000);
    const show = await maybe(() => driver.find("button[aria-label='显示左侧窗口']"));
    if (show) await driver.click(show);
    await waitText(".left-panel .file-pane", "本地文件");
    await driver.waitFor(async () => (await visibleRows(".left-panel"))?.includes("local-marker.txt"));
    const title = await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");
    await driver.click(await driver.find(`button[aria-label='${title} ×']`));
  });

  test("an SSH terminal tab's pane follows its host; closing the tab ends that SFTP session", async () => {
    await driver.click(await driver.find("[role=tab][title='Home']"));
    // A double-click split in two on a busy machine opens nothing: the tab's appearing is what counts.
    await driver.doubleClickUntil(
      () =>
        driver.waitFor(async () => {
          try {
            return await driver.find("[aria-label='Stored host']");
          } catch {
            return null;
          }
        }),
      () => driver.run("const t = document.querySelector('[role=tab][aria-selected=true]'); done(t && t.title !== 'Home' ? t.title : null)"),
    );
    // The left panel stays open from an earlier tab, or is opened here.
    await driver.waitFor(() => maybe(() => driver.find("button[aria-label='显示左侧窗口'], button[aria-label='隐藏左侧窗口']")), 40000);
    const show = await maybe(() => driver.find("button[aria-label='显示左侧窗口']"));
    if (show) await driver.click(show);
    const session = await driver.waitFor(
      () => driver.run("const p = document.querySelector('.terminal-frame[style*=flex] .left-panel .file-pane'); done(p && p.dataset.session || null)"),
      40000,
    );
    await driver.waitFor(async () => (await visibleRows(".terminal-frame[style*=flex] .left-panel"))?.includes(folder));
    assert.ok("ok" in (await driver.invoke("sftp_list_directory", { sessionId: session, path: "/" })));

    const title = await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");
    assert.equal(title, "Stored host");
    await driver.click(await driver.find(`button[aria-label='${title} ×']`));
    await driver.waitFor(async () => (await driver.invoke("sftp_list_directory", { sessionId: session, path: "/" })).error === "sftp session not found");
  });
});
