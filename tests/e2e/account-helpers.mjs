// What the account tests do in a window as a user would: sign in, add and open hosts,
// open menus and settings. The account service is the local HTTPS fake.
import assert from "node:assert/strict";
import { dialogField, launchApp } from "./harness.mjs";

/** A window whose account client talks to the fake and whose opener approves sign-ins. */
export function launchAccountApp(fake, { name, keyring, env } = {}) {
  return launchApp({
    name,
    keyring,
    env,
    overrides: { ignoreTlsErrors: true, page: { accountBaseUrl: fake.url, openerFetch: true } },
  });
}

async function attempt(find) {
  try {
    return await find();
  } catch {
    return null;
  }
}

/**
 * Clicks the element `css` finds until `done()` holds. A click lands where the element was
 * measured; a settings section that grows above it meanwhile (a sync line appearing) moves it
 * away, so a click that changed nothing is made again once the element is still enabled.
 */
export async function clickUntil(driver, css, done, attempts = 3) {
  for (let i = 0; i < attempts; i++) {
    if (await done()) return;
    const el = await attempt(() => driver.find(css));
    if (el) await driver.click(el);
    if (await attempt(() => driver.waitFor(done, 8000))) return;
  }
  throw new Error(`clicking ${css} changed nothing\n--- the page said ---\n${await driver.pageText()}`);
}

export const byText = (driver, css, text, ms = 20000) => driver.waitFor(() => attempt(() => driver.findByText(css, text)), ms);
export const byCss = (driver, css, ms = 20000) => driver.waitFor(() => attempt(() => driver.find(css)), ms);

/** Signs the window in as `userId` through the device sign-in. */
export async function signIn(driver, fake, userId, displayName) {
  fake.approveAs(userId);
  await driver.click(await byCss(driver, ".account-button[aria-label='Not signed in']"));
  await driver.click(await byText(driver, "[role=dialog] button", "Sign In"));
  await byCss(driver, `.account-button[aria-label='${displayName}']`, 30000);
  await driver.waitFor(() => driver.run("done(document.querySelector('[role=dialog]') === null)"));
}

export async function openHome(driver, item) {
  const home = await attempt(() => driver.find("[role=tab][title='Home']"));
  if (home) await driver.click(home);
  await driver.click(await byText(driver, ".nav-item", item));
  await driver.sectionShown();
}

export const cardNames = (driver) =>
  driver.run("done(Array.from(document.querySelectorAll('.host-cards li')).map((c) => c.getAttribute('aria-label')))");

async function typeInto(driver, label, text) {
  const el = await dialogField(driver, label);
  assert.ok(el, `field ${label}`);
  await driver.clear(el);
  await driver.sendKeys(el, text);
}

/** Adds an SSH host with a typed password through the host editor. */
export async function addSshHost(driver, { name, host, port, username, password }) {
  await openHome(driver, "Hosts");
  await driver.click(await byText(driver, "button", "NEW HOST"));
  await driver.waitFor(() => driver.run("done(document.querySelector('[role=dialog]') !== null)"));
  await typeInto(driver, "Name", name);
  await typeInto(driver, "Host", host);
  await typeInto(driver, "Port", String(port));
  await typeInto(driver, "Username", username);
  await typeInto(driver, "Password", password);
  await driver.click(await byText(driver, "[role=dialog] button", "Add Host"));
  await driver.waitFor(() => driver.run("done(document.querySelector('[role=dialog]') === null)"));
}

/** The labels of a host card's menu, and a function that picks one of them. */
export async function cardMenu(driver, hostName) {
  // The card's button, once it carries its menu.
  await driver.click(await byCss(driver, `button[aria-label='${hostName} …'][aria-haspopup]`));
  await byCss(driver, "[role=menu] [role=menuitem]");
  const items = await driver.run("done(Array.from(document.querySelectorAll('[role=menu] [role=menuitem]')).map((i) => i.textContent))");
  return {
    items,
    pick: async (label) => driver.click(await byText(driver, "[role=menu] [role=menuitem]", label)),
    close: () => driver.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); done(true);"),
  };
}

export async function openSettingsSection(driver, sectionId) {
  await openHome(driver, "Settings");
  await byCss(driver, `#${sectionId}`);
  await driver.run("document.getElementById(args[0]).scrollIntoView(); done(true);", sectionId);
}

/** Sets a text field in the page the way typing does (React sees an input event). */
export function setField(driver, css, value) {
  return driver.run(
    `const el = document.querySelector(args[0]);
     Object.getOwnPropertyDescriptor(el.constructor.prototype, 'value').set.call(el, args[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     done(true);`,
    css,
    value,
  );
}
