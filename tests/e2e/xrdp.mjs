// Debian's xrdp on 127.0.0.1 for the remote-desktop checks: a copy of its configuration with
// its own port, certificate and log, run in the foreground (fork=false, -n) and stopped by pid.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync, openSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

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

export async function waitForPort(port, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => { socket.destroy(); resolve(true); });
      socket.once("error", () => resolve(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

// Replaces the first "key=..." line (the [Globals] one for the keys used here).
function setKey(ini, key, value) {
  const at = ini.indexOf(`\n${key}=`);
  if (at < 0) throw new Error(`xrdp.ini has no ${key}`);
  const end = ini.indexOf("\n", at + 1);
  return `${ini.slice(0, at + 1)}${key}=${value}${ini.slice(end)}`;
}

export async function startXrdp() {
  const dir = mkdtempSync(join(process.env.VORLA_E2E_WORK ?? tmpdir(), "xrdp-"));
  const cert = join(dir, "cert.pem");
  const key = join(dir, "key.pem");
  execFileSync("/usr/bin/openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
    "-days", "2", "-subj", "/CN=vorla-e2e-xrdp"], { stdio: "ignore" });
  const port = await freePort();
  let ini = readFileSync("/etc/xrdp/xrdp.ini", "utf8");
  for (const [k, v] of [["fork", "false"], ["port", `tcp://127.0.0.1:${port}`], ["security_layer", "negotiate"],
    ["certificate", cert], ["key_file", key], ["LogFile", join(dir, "xrdp-own.log")], ["EnableSyslog", "false"]]) {
    ini = setKey(ini, k, v);
  }
  const iniPath = join(dir, "xrdp.ini");
  writeFileSync(iniPath, ini);
  const log = openSync(join(dir, "xrdp.log"), "a");
  const child = spawn("/usr/sbin/xrdp", ["-n", "-c", iniPath], { stdio: ["ignore", log, log] });
  if (!(await waitForPort(port))) {
    child.kill("SIGKILL");
    throw new Error(`xrdp did not listen: ${readFileSync(join(dir, "xrdp.log"), "utf8")}`);
  }
  return {
    port,
    log: () => readFileSync(join(dir, "xrdp.log"), "utf8"),
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
