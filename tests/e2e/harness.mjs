// What end-to-end tests start: app windows with their own profiles, and real peers on loop-back.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, readlinkSync, existsSync, rmSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, "../..");
export const BINARY = process.env.VORLA_E2E_BINARY;
// build/src/shell/vorla → build
export const BUILD_DIR = process.env.VORLA_E2E_BUILD ?? (BINARY ? path.resolve(path.dirname(BINARY), "../..") : undefined);
export const WORK_DIR = process.env.VORLA_E2E_WORK ?? mkdtempSync(path.join(os.tmpdir(), "vorla-e2e-"));

const started = new Set();  // everything still running, stopped when the test process ends
process.on("exit", () => {
  for (const child of started) {
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ }
  }
});

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitForPort(port, timeoutMs = 20000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => { socket.destroy(); resolve(true); });
      socket.once("error", () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > until) throw new Error(`nothing listens on 127.0.0.1:${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A child in its own process group, so stopping it also ends what it started.
function startChild(command, args, options = {}) {
  const child = spawn(command, args, { detached: true, stdio: options.stdio ?? "ignore", env: options.env ?? process.env, cwd: options.cwd });
  started.add(child);
  child.once("exit", () => started.delete(child));
  // A forgotten child must not keep the test process alive; the exit handler ends it.
  child.unref();
  return child;
}

// Stops reading a pipe so it no longer holds the test process open.
function release(stream) {
  stream.removeAllListeners("data");
  stream.unref?.();
}

async function stopChild(child, signal = "SIGTERM") {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once("exit", resolve));
  try { process.kill(-child.pid, signal); } catch { return; }
  const timer = setTimeout(() => { try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ } }, 5000);
  await ended;
  clearTimeout(timer);
}

// ---- keyrings --------------------------------------------------------------------------------

const keyrings = new Map();

// A session bus of its own with an unlocked gnome-keyring in a throwaway folder.
async function keyringEnv(name) {
  if (keyrings.has(name)) return keyrings.get(name).env;
  const dir = path.join(WORK_DIR, `keyring-${name}`);
  mkdirSync(dir, { recursive: true });
  const bus = startChild("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("dbus-daemon printed no address")), 10000);
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        release(bus.stdout);
        resolve(text.trim().split("\n")[0]);
      }
    });
    bus.once("exit", () => reject(new Error("dbus-daemon ended")));
  });
  // Its own runtime folder too: the keyring daemon finds an existing daemon through it.
  const runtime = path.join(dir, "run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: runtime };
  const r = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], {
    input: "vorla-test", env: { ...process.env, ...env, XDG_DATA_HOME: dir, DISPLAY: "" }, stdio: ["pipe", "ignore", "ignore"], timeout: 15000,
  });
  if (r.status !== 0) throw new Error(`gnome-keyring-daemon failed (${r.status ?? r.signal})`);
  // The daemon answers on the bus a moment after --unlock returns.
  const ready = spawnSync(path.join(SOURCE_DIR, "tests/fixtures/keyring-ready.sh"), [], {
    env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "inherit"], timeout: 40000,
  });
  if (ready.status !== 0) throw new Error("the keyring's login collection never became ready");
  keyrings.set(name, { env, bus });
  return env;
}

/** The value the Secret Service holds under service "Vorla" and this account, or null. */
/**
 * The control of the open dialog's field titled `label` (its title's own text; a "Saved" mark
 * may follow it), or null.
 */
export async function dialogField(driver, label) {
  const ref = await driver.request("POST", driver.s("/execute/sync"), {
    script: `const title = Array.from(document.querySelectorAll('[role=dialog] .field-label'))
       .find((l) => l.textContent.trim() === arguments[0] || (l.firstChild?.textContent ?? '').trim() === arguments[0]);
     return (title && title.closest('.field').querySelector('input, select, textarea')) || null;`,
    args: [label],
  });
  return ref ? Object.values(ref)[0] : null;
}

export function secretLookup(account, env = {}) {
  const r = spawnSync("secret-tool", ["lookup", "service", "Vorla", "account", account], {
    env: { ...process.env, ...env, DISPLAY: "" }, encoding: "utf8", timeout: 15000,
  });
  return r.status === 0 ? r.stdout : null;
}

// ---- stored hosts ----------------------------------------------------------------------------

// The hosts store's local-storage key and envelope version, read from the store itself so a
// seed follows a new version without an edit here.
function hostsStoreConstant(name) {
  const file = "frontend/src/hosts/connectionStore.ts";
  const match = readFileSync(path.join(SOURCE_DIR, file), "utf8").match(new RegExp(`export const ${name} = ('[^']*'|\\d+);`));
  if (!match) throw new Error(`${file} no longer exports ${name}`);
  return match[1].startsWith("'") ? match[1].slice(1, -1) : Number(match[1]);
}
export const HOSTS_KEY = hostsStoreConstant("CONNECTIONS_STORAGE_KEY");
export const HOSTS_VERSION = hostsStoreConstant("CONNECTIONS_VERSION");

/** A stored personal host: an SSH password login on loop-back unless `fields` say otherwise. */
export function hostRecord(fields) {
  return {
    protocol: "ssh", host: "127.0.0.1", authMethod: "password", encoding: "utf-8",
    createdAt: 1, updatedAt: 1, sourceScope: "personal", readOnly: false, ...fields,
  };
}

/** The stored text of a host list in the store's envelope (another `version` for older profiles). */
export function hostsValue(connections, { activeConnectionId = null, version = HOSTS_VERSION } = {}) {
  return JSON.stringify({ state: { connections, activeConnectionId }, version });
}

/** Seeds the page's stored hosts (kept until the next start of the page reads them). */
export function seedHosts(driver, connections, options) {
  return driver.seedStorage({ [HOSTS_KEY]: hostsValue(connections, options) });
}

// ---- app windows -----------------------------------------------------------------------------

/** The window's own process (not a launcher script of the same name) of a profile's HOME. */
export function windowPid(home) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (path.basename(readlinkSync(`/proc/${entry}/exe`)) !== "vorla") continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return Number(entry);
    } catch { /* gone or not ours */ }
  }
  return null;
}

export function profileDirs(name) {
  const base = path.join(WORK_DIR, `profile-${name}`);
  const dirs = { home: path.join(base, "home"), data: path.join(base, "data"), cache: path.join(base, "cache"), config: path.join(base, "config") };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true });
  return dirs;
}

class App {
  constructor(name, options) {
    this.name = name;
    this.options = options;
    this.dirs = profileDirs(name);
    this.driver = null;
    this.webdriver = null;
    this.keyringEnv = {};
  }

  get env() {
    const { env = {}, overrides } = this.options;
    return {
      ...process.env,
      HOME: this.dirs.home,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CACHE_HOME: this.dirs.cache,
      XDG_CONFIG_HOME: this.dirs.config,
      ...this.keyringEnv,
      ...(overrides ? { VORLA_TEST_OVERRIDES: JSON.stringify(overrides) } : {}),
      ...env,
    };
  }

  async launch() {
    if (this.options.keyring) this.keyringEnv = await keyringEnv(this.options.keyring);
    // On a loaded machine the driver's new session now and then does not complete (about one
    // launch in 60 with two cores kept busy) although the window is up and its main loop idle.
    // That window and its driver are ended and the launch is tried once more.
    try {
      await this.startSession();
    } catch (error) {
      console.error(`# the window "${this.name}" did not start a driver session (${error.message}); starting it again`);
      await this.close();
      await this.startSession();
    }
    // The document's frame is drawn before the app: wait for the app to replace it.
    await this.driver.waitFor(async () => (await this.driver.run("done(!!window.__VORLA_IPC__ && document.readyState === 'complete' && !document.querySelector('.boot-frame') && !!document.querySelector('[role=tablist]'))")) === true, 30000);
    return this;
  }

  async startSession() {
    const port = await freePort();
    // The window's output (the driver passes it on) goes to a log that run.sh prints on failure.
    const log = openSync(path.join(WORK_DIR, `window-${this.name}.log`), "a");
    this.webdriver = startChild("WebKitWebDriver", [`--host=127.0.0.1`, `--port=${port}`], {
      env: this.env, stdio: ["ignore", log, log],
    });
    closeSync(log);
    await waitForPort(port);
    this.driver = new WebDriver(`http://127.0.0.1:${port}`);
    await this.driver.start(BINARY, this.options.args ?? []);
  }

  /** The window's own close (as a user closes it), then a new window on the same profile. */
  async restart() {
    await this.close();
    return this.launch();
  }

  async close() {
    if (this.driver?.session) {
      await this.driver.invoke("plugin:window|close").catch(() => {});
      await new Promise((r) => setTimeout(r, 300));
      await this.driver.stop();
    }
    if (this.webdriver) await stopChild(this.webdriver);
    this.webdriver = null;
  }

  async stop() {
    await this.close();
  }
}

/**
 * Opens the real window on its own profile (HOME and XDG folders under the run's work folder;
 * the same name is the same profile). `env` adds variables for the app, `overrides` become
 * VORLA_TEST_OVERRIDES (read by the shell only in test runs), `keyring` names a private
 * Secret Service (a second user on the same machine); without it the run's keyring is used.
 */
export async function launchApp({ name = "main", env = {}, overrides, keyring, args } = {}) {
  const app = new App(name, { env, overrides, keyring, args });
  return app.launch();
}

// ---- peers ---------------------------------------------------------------------------------

/** sshd (with the ssh wrapper that trusts it), microsocks and tinyproxy, from the test fixtures. */
export async function startPeers() {
  const binary = path.join(BUILD_DIR, "tests/fixtures/vorla-test-peers");
  const child = startChild(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const values = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (/^READY=1$/m.test(text)) {
        release(child.stdout);
        resolve(Object.fromEntries(text.trim().split("\n").map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)])));
      }
    });
    child.once("exit", (code) => reject(new Error(`vorla-test-peers ended with ${code}`)));
  });
  return {
    sshd: { host: "127.0.0.1", port: Number(values.SSHD_PORT), pid: Number(values.SSHD_PID), user: values.SSH_USER, password: values.SSH_PASSWORD, keyPath: values.SSH_USER_KEY },
    socks: { port: Number(values.SOCKS_PORT), user: values.SOCKS_USER, password: values.SOCKS_PASSWORD },
    http: { port: Number(values.HTTP_PROXY_PORT), user: values.HTTP_PROXY_USER, password: values.HTTP_PROXY_PASSWORD },
    wrapperPath: values.SSH_WRAPPER_PATH,
    env: { PATH: values.SSH_WRAPPER_PATH },
    async stop() {
      child.stdin.end();
      const ended = new Promise((resolve) => child.once("exit", resolve));
      const timer = setTimeout(() => { try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ } }, 10000);
      if (child.exitCode === null) await ended;
      clearTimeout(timer);
    },
  };
}

/** busybox telnetd with the fake login, which records the user and password it received. */
export async function startTelnetd() {
  const dir = mkdtempSync(path.join(WORK_DIR, "telnetd-"));
  const script = path.join(SOURCE_DIR, "tests/fixtures/telnetd.sh");
  const r = spawnSync("sh", [script, "start", dir], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`telnetd did not start: ${r.stderr}`);
  const read = (file) => (existsSync(path.join(dir, file)) ? readFileSync(path.join(dir, file), "utf8") : null);
  return {
    host: "127.0.0.1",
    port: Number(r.stdout.trim()),
    user: () => read("user"),
    password: () => read("password"),
    stop() {
      spawnSync("sh", [script, "stop", dir]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
