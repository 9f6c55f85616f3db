// Closing the window while a session waits on a peer that never answers: the process ends
// within a few seconds whatever that session does, and a start on the same profile right
// after the close opens a window of its own instead of being sent to the ending process.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import net from "node:net";
import { launchApp, windowPid } from "./harness.mjs";

// Hang guards only: the exit itself is limited to 5 s, a new window takes what it takes.
const EXIT_BOUND_MS = 15000;
const WINDOW_BOUND_MS = 60000;

// The top-level windows the window manager holds for a process.
function windowsOf(pid) {
  const list = spawnSync("xprop", ["-root", "_NET_CLIENT_LIST"], { encoding: "utf8" }).stdout ?? "";
  return (list.match(/0x[0-9a-f]+/gi) ?? []).filter((id) => {
    const r = spawnSync("xprop", ["-id", id, "_NET_WM_PID"], { encoding: "utf8" });
    return new RegExp(`= ${pid}$`, "m").test(r.stdout ?? "");
  });
}

function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

async function until(what, fn, boundMs) {
  const end = Date.now() + boundMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe("closing the window", () => {
  let app;
  let silent;
  const held = [];

  before(async () => {
    // Accepts connections and never says a word: an SSH connect to it waits for a greeting.
    silent = net.createServer((socket) => {
      socket.on("error", () => {});
      held.push(socket);
    });
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    app = await launchApp({ name: "exit" });
  });

  after(async () => {
    await app?.close();
    for (const socket of held) socket.destroy();
    silent?.close();
  });

  test("ends the process with a session stuck on a silent host; a start meanwhile opens its own window", async () => {
    const first = windowPid(app.dirs.home);
    assert.ok(first, "the window's process");
    await until("the window is shown", () => windowsOf(first).length === 1, WINDOW_BOUND_MS);

    await app.driver.run(
      `window.__VORLA_IPC__.invoke("connect_sftp", { connection: { host: "127.0.0.1", port: args[0],
         username: "nobody", authMethod: "password", password: "x" } }).catch(() => {});
       done(true);`,
      silent.address().port,
    );
    await until("the connect reaches the silent host", () => held.length > 0, 30000);

    const button = await app.driver.find('button[aria-label="关闭"]');
    const closed = Date.now();
    // The driver answers the click only once the window's process is gone: not waited for.
    const clicking = app.driver.click(button).catch(() => {});
    await until("the window goes", () => windowsOf(first).length === 0, EXIT_BOUND_MS);

    const second = spawn(process.env.VORLA_E2E_REAL_BINARY, [], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    second.stderr.on("data", (d) => { stderr += d; });
    let ended = null;
    second.on("exit", (code, signal) => { ended = code ?? signal; });
    try {
      let firstEnded = null;
      await until("the second start shows a window and the first process ends", () => {
        if (ended !== null) throw new Error(`the second start ended (${ended}) instead of opening a window:\n${stderr}`);
        if (firstEnded === null && !running(first)) firstEnded = Date.now();
        if (firstEnded === null && Date.now() - closed > EXIT_BOUND_MS)
          throw new Error(`the closed window's process ${first} still runs ${EXIT_BOUND_MS / 1000} s after the close`);
        return firstEnded !== null && windowsOf(second.pid).length === 1;
      }, WINDOW_BOUND_MS);
      assert.doesNotMatch(stderr, /already running/);
    } finally {
      await clicking;
      if (ended === null) {
        const gone = new Promise((resolve) => second.once("exit", resolve));
        second.kill("SIGTERM");
        await gone;
      }
    }
  });
});
