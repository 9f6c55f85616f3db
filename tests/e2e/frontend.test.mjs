// The front end inside the real window: title bar, tabs, home navigation, window buttons.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { WebDriver } from "./webdriver.mjs";

const binary = process.env.VORLA_E2E_BINARY;
const driver = new WebDriver(process.env.VORLA_E2E_WEBDRIVER);

const tabTitles = () => driver.run("done(Array.from(document.querySelectorAll('[role=tab]')).map((t) => t.title))");
const maximized = async () => (await driver.invoke("plugin:window|is_maximized")).ok;

describe("front end in the window", () => {
  before(async () => {
    await driver.start(binary);
    await driver.waitFor(async () => (await driver.run("done(document.querySelectorAll('[role=tab]').length)")) > 0, 20000);
  });
  after(() => driver.stop());

  test("title bar, tab strip and home navigation show", async () => {
    assert.deepEqual(await tabTitles(), ["Home", "SFTP"]);
    const nav = await driver.run("done(document.body.innerText)");
    for (const item of ["Hosts", "Keychain", "Port Forwarding", "Snippets", "Known Hosts", "Logs", "Settings"])
      assert.ok(nav.includes(item), item);
  });

  test("the plus button opens a Local Terminal tab; closing it returns to Home", async () => {
    await driver.click(await driver.find("button[aria-label='Local Terminal']"));
    await driver.waitFor(async () => (await tabTitles()).includes("Local Terminal"));
    const active = await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)");
    assert.equal(active, "Local Terminal");
    await driver.click(await driver.find("button[aria-label='Local Terminal ×']"));
    await driver.waitFor(async () => !(await tabTitles()).includes("Local Terminal"));
    assert.equal(await driver.run("done(document.querySelector('[role=tab][aria-selected=true]').title)"), "Home");
  });

  test("the maximise button and a double-click on the drag region toggle maximise", async () => {
    assert.equal(await maximized(), false);
    await driver.click(await driver.find("button[aria-label='最大化']"));
    await driver.waitFor(async () => (await maximized()) === true);
    // The title bar learns the new state from the window's resize.
    const restore = await driver.waitFor(async () => {
      try { return await driver.find("button[aria-label='还原']"); } catch { return null; }
    });
    await driver.click(restore);
    await driver.waitFor(async () => (await maximized()) === false);
    const strip = () => driver.find(".tab-strip");
    await driver.doubleClickUntil(strip, async () => (await maximized()) === true, 10000);
    await driver.doubleClickUntil(strip, async () => (await maximized()) === false, 10000);
  });

  test("the minimise button minimises the window", async () => {
    await driver.click(await driver.find("button[aria-label='最小化']"));
    await driver.waitFor(async () => (await driver.invoke("plugin:window|is_minimized")).ok === true);
  });
});
