// Signing in to the account service (a local HTTPS fake) in the real window: the device
// sign-in through the test opener, the refresh token in the Secret Service, restart, sign-out.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchApp, secretLookup } from "./harness.mjs";
import { startAccountService } from "../fixtures/account-service/server.mjs";

const REFRESH_REF = "auth:vorla-api:refresh-token";

let fake;
let app;
let driver;
let user;

const storage = (key) => driver.run("done(localStorage.getItem(args[0]))", key);
// `withMenu` waits for the account button to carry its menu.
const accountButton = (label, withMenu = false) =>
  driver.waitFor(async () => {
    try {
      return await driver.find(`.account-button[aria-label='${label}']${withMenu ? "[aria-haspopup]" : ""}`);
    } catch {
      return null;
    }
  }, 30000);
const button = (text) =>
  driver.waitFor(async () => {
    try {
      return await driver.findByText("button", text);
    } catch {
      return null;
    }
  });
// Every console line of the page from now on, to prove no token text is printed.
const recordConsole = () =>
  driver.run(`
    if (!window.__consoleLines) {
      window.__consoleLines = [];
      for (const level of ["log", "info", "warn", "error", "debug"]) {
        const original = console[level].bind(console);
        console[level] = (...parts) => { window.__consoleLines.push(parts.map((p) => { try { return typeof p === "string" ? p : JSON.stringify(p) ?? String(p); } catch { return String(p); } }).join(" ")); original(...parts); };
      }
    }
    done(true);`);
const consoleLines = () => driver.run("done(window.__consoleLines || [])");
const tokensIssued = () => fake.state.issuedTokens;

describe("account sign-in", () => {
  before(async () => {
    fake = await startAccountService({ tls: true });
    user = fake.addUser({ username: "e2e-ada", email: "ada@example.test" });
    app = await launchApp({
      name: "account",
      overrides: { ignoreTlsErrors: true, page: { accountBaseUrl: fake.url, openerFetch: true } },
    });
    driver = app.driver;
    await recordConsole();
  });
  after(async () => {
    await app?.stop();
    await fake?.stop().catch(() => {});
  });

  test("signing in shows the user; the refresh token is in the Secret Service, local storage holds only the user and the reference", async () => {
    await driver.click(await accountButton("Not signed in"));
    await driver.click(await button("Sign In"));
    await accountButton("e2e-ada");
    const stored = JSON.parse(await storage("vorla-auth"));
    assert.equal(stored.version, 4);
    assert.deepEqual(Object.keys(stored.state).sort(), ["refreshTokenRef", "user"]);
    assert.equal(stored.state.refreshTokenRef, REFRESH_REF);
    assert.equal(stored.state.user.id, user.id);
    const secret = secretLookup(REFRESH_REF);
    assert.ok(secret && fake.state.refreshTokens.has(secret), "the live refresh token is in the Secret Service");
    assert.deepEqual(fake.requests({ path: "/api/v1/auth/software/start" }).map((r) => r.body), [{ device_name: "Vorla Desktop" }]);
  });

  test("after a restart the first request is the token exchange, then the profile", async () => {
    // Only what the new window asks counts; the old one's sync may still be answering.
    await app.close();
    await new Promise((r) => setTimeout(r, 500));
    fake.clearRequests();
    await app.launch();
    driver = app.driver;
    await accountButton("e2e-ada");
    await driver.waitFor(() => fake.requests({ path: "/api/v1/me" }).length > 0);
    const paths = fake.requests().map((r) => `${r.method} ${r.path}`);
    assert.equal(paths[0], "POST /api/v1/auth/refresh");
    assert.ok(paths.indexOf("GET /api/v1/me") > 0);
    await recordConsole();
  });

  test("the settings' Account section shows the user", async () => {
    await driver.click(await button("Settings"));
    const section = await driver.waitFor(() => driver.run("const s = document.getElementById('account'); done(s ? s.innerText : null)"));
    assert.match(section, /e2e-ada/);
    assert.match(section, /Sign Out/);
  });

  test("signing out while the service is down still ends the session", async () => {
    await fake.stop();
    await driver.click(await accountButton("e2e-ada", true));
    await driver.click(await driver.waitFor(async () => {
      try {
        return await driver.findByText("[role=menuitem]", "退出登录");
      } catch {
        return null;
      }
    }));
    await accountButton("Not signed in");
    assert.equal(secretLookup(REFRESH_REF), null);
    const stored = JSON.parse(await storage("vorla-auth"));
    assert.deepEqual(stored.state, { user: null, refreshTokenRef: null });
  });

  test("no token text in console lines, error texts or the service's request record", async () => {
    const tokens = tokensIssued();
    assert.ok(tokens.length > 0);
    const seen = JSON.stringify({ console: await consoleLines(), requests: fake.requests(), page: await driver.run("done(document.body.innerText)") });
    for (const token of tokens) assert.ok(!seen.includes(token), "a token text leaked");
  });
});
