// Debian's xrdp on 127.0.0.1 for the remote-desktop checks: a copy of its configuration with
// its own port, certificate and log, run in the foreground (fork=false, -n) and stopped by pid.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync, rmSync, openSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort, waitForPort } from "./harness.mjs";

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
  try {
    await waitForPort(port, 15000);
  } catch {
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

// An Xvfb screen of exactly `width`×`height`, kept in an XWD file that can be read at any time.
function startScreen(dir, width, height) {
  return new Promise((resolve, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", `${width}x${height}x24`, "-fbdir", dir],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ child, display: `:${text.trim()}` });
    });
    child.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it named its display`)));
  });
}

// The screen's pixels as RGBA rows (Xvfb writes 32-bit ZPixmap pixels in its own byte order).
export function readXwd(file) {
  const b = readFileSync(file);
  const u = (i) => b.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bytesPerLine, ncolors] = [u(0), u(4), u(5), u(7), u(12), u(19)];
  const masks = [u(14), u(15), u(16)];
  if (u(11) !== 32) throw new Error(`unexpected XWD depth ${u(11)}`);
  const at = headerSize + ncolors * 12;
  const shift = (m) => 31 - Math.clz32(m & -m);
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = at + y * bytesPerLine + x * 4;
      const v = byteOrder === 0 ? b.readUInt32LE(o) : b.readUInt32BE(o);
      const i = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) pixels[i + c] = (v & masks[c]) >>> shift(masks[c]);
      pixels[i + 3] = 255;
    }
  }
  return { width, height, pixels };
}

// The same server screen drawn by Debian's xfreerdp at `width`×`height` and 16 bits per
// pixel (as the in-page client asks for), once it shows what `until` looks for and has stopped
// changing. The user name goes without a password, as the in-page client's logon does not ask
// xrdp to log on by itself: xrdp shows its login dialog to both.
export async function referenceScreen({ port, username, width, height, until }) {
  const dir = mkdtempSync(join(process.env.VORLA_E2E_WORK ?? tmpdir(), "xfreerdp-"));
  const screen = await startScreen(dir, width, height);
  const client = spawn("/usr/bin/xfreerdp", [`/v:127.0.0.1:${port}`, `/u:${username}`, `/size:${width}x${height}`,
    "/bpp:16", "/sec:tls", "/cert:ignore", "-decorations", "/log-level:ERROR"],
  { env: { ...process.env, DISPLAY: screen.display }, stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  client.stderr.on("data", (chunk) => { errors += chunk; });
  const stop = async (child) => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
    await ended;
    clearTimeout(timer);
  };
  try {
    const file = join(dir, "Xvfb_screen0");
    const end = Date.now() + 60000;
    let last;
    for (;;) {
      if (client.exitCode !== null) throw new Error(`xfreerdp ended (${client.exitCode}): ${errors}`);
      if (existsSync(file)) {
        const shot = readXwd(file);
        // Two equal looks in a row at a screen that shows what the caller waits for.
        if (last && last.pixels.equals(shot.pixels) && until(shot)) return shot;
        last = shot;
      }
      if (Date.now() > end) throw new Error(`xfreerdp drew no settled screen: ${errors}`);
      await new Promise((r) => setTimeout(r, 500));
    }
  } finally {
    await stop(client);
    await stop(screen.child);
    rmSync(dir, { recursive: true, force: true });
  }
}
