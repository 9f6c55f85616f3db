// A picked file's upload in the real window (run through bench/picked-upload/run.sh): the file
// handed to the SFTP tab's file input, staged and uploaded as the window reads it, against the
// same file uploaded by path, in alternating rounds; with the peak memory (PSS and USS) each of
// the app's processes reached over its figure before the pick. Memory is sampled during both
// uploads alike.
import {
  linkSync,
  openSync,
  readFileSync,
  rmSync,
  writeSync,
  closeSync,
} from "node:fs";
import { randomBytes } from "node:crypto";
import path from "node:path";
import {
  hostRecord,
  launchApp,
  seedHosts,
  startPeers,
} from "../../tests/e2e/harness.mjs";
import { command, memoryFields, pids, processTree } from "../processes.mjs";

const MIB = 1024 * 1024;
const FILE_MIB = Number(process.env.VORLA_BENCH_MIB || 1024);
const ROUNDS = Number(process.env.VORLA_BENCH_ROUNDS || 3);
const binary = process.env.VORLA_E2E_BINARY;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];

// The window process and WebKit's processes below it, by kind.
function appProcesses() {
  const out = {};
  for (const p of processTree(pids().find((p) => command(p) === binary))) {
    const cmd = command(p);
    const kind = /WebKitWebProcess/.test(cmd)
      ? "web"
      : /WebKitNetworkProcess/.test(cmd)
        ? "network"
        : /vorla$/.test(cmd)
          ? "window"
          : null;
    if (kind) out[kind] = p;
  }
  return out;
}
// PSS and USS (private clean + dirty) in MiB.
function memory(pid) {
  const fields = memoryFields(pid);
  const kb = (key) => fields[key] ?? 0;
  return {
    pss: kb("Pss") / 1024,
    uss: (kb("Private_Clean") + kb("Private_Dirty")) / 1024,
  };
}

// Runs `work` while the app's processes' memory is sampled every 50 ms, and answers its result
// with the peak rise of each over the start. Both uploads run under it: the sampling's own cost
// (reading smaps_rollup) falls on the same cores either way.
async function withPeakMemory(work) {
  const procs = appProcesses();
  const before = Object.fromEntries(
    Object.entries(procs).map(([k, p]) => [k, memory(p)]),
  );
  const peak = Object.fromEntries(
    Object.keys(procs).map((k) => [k, { pss: 0, uss: 0 }]),
  );
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      for (const [k, p] of Object.entries(procs)) {
        const m = memory(p);
        peak[k].pss = Math.max(peak[k].pss, m.pss - before[k].pss);
        peak[k].uss = Math.max(peak[k].uss, m.uss - before[k].uss);
      }
      await sleep(50);
    }
  })();
  try {
    return { result: await work(), peak };
  } finally {
    sampling = false;
    await sampler;
  }
}

const peers = await startPeers();
const profile = { name: "bench-picked", env: peers.env };
let app = await launchApp(profile);
let driver = app.driver;
try {
  const folder = `bench-${process.pid}`;
  const connection = {
    host: "127.0.0.1",
    port: peers.sshd.port,
    username: peers.sshd.user,
    authMethod: "password",
    password: peers.sshd.password,
  };
  let own = (await driver.invoke("connect_sftp", { connection })).ok;
  const remoteDir = path.join(own.homePath, folder);
  await driver.invoke("sftp_create_directory", {
    sessionId: own.sessionId,
    path: remoteDir,
  });
  await driver.invoke("keychain_upsert_secret", {
    payload: {
      id: "conn:h-bench:password",
      label: "bench",
      kind: "PASSWORD",
      value: peers.sshd.password,
      connectionId: "h-bench",
    },
  });
  await seedHosts(driver, [
    hostRecord({
      id: "h-bench",
      name: "Bench host",
      port: peers.sshd.port,
      username: peers.sshd.user,
      passwordRef: "conn:h-bench:password",
    }),
  ]);
  await app.stop();
  app = await launchApp(profile);
  driver = app.driver;
  own = (await driver.invoke("connect_sftp", { connection })).ok;

  // The file: a random MiB over and over (nothing in the path compresses).
  const source = path.join(app.dirs.home, "source.bin");
  const block = randomBytes(MIB);
  const fd = openSync(source, "w");
  for (let i = 0; i < FILE_MIB; i++) writeSync(fd, block);
  closeSync(fd);
  const megabytes = (FILE_MIB * MIB) / 1e6;

  const waitText = (css, text) =>
    driver.waitFor(async () => {
      try {
        return await driver.findByText(css, text);
      } catch {
        return null;
      }
    }, 60000);
  await driver.click(await driver.find("[role=tab][title='SFTP']"));
  await driver.click(await waitText(".pane-host", "Bench host"));
  await driver.click(await waitText(".layer-files button", "Connect"));
  await waitText(".layer-files .file-row", folder);
  const rows = () =>
    driver.run(
      "done(Array.from(document.querySelectorAll('.layer-files .file-row .file-name')).map((e) => e.textContent))",
    );
  await driver.doubleClickUntil(
    () => waitText(".layer-files .file-row", folder),
    async () => !(await rows()).includes(folder),
    20000,
  );

  const byPath = async (r) => {
    const target = path.join(remoteDir, `path-${r}`);
    await driver.invoke("sftp_create_directory", {
      sessionId: own.sessionId,
      path: target,
    });
    const t0 = performance.now();
    const { result: answer, peak } = await withPeakMemory(() =>
      driver
        .request(
          "POST",
          driver.s("/execute/async"),
          {
            script:
              "const done = arguments[arguments.length - 1]; window.__VORLA_IPC__.invoke('sftp_upload_local_paths', arguments[0]).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));",
            args: [
              {
                sessionId: own.sessionId,
                directoryPath: target,
                localPaths: [source],
                transferId: `bench-path-${r}`,
              },
            ],
          },
          900000,
        )
        .then((answer) => ({ ...answer, s: (performance.now() - t0) / 1000 })),
    );
    if (answer.error) throw new Error(`path upload: ${answer.error}`);
    rmSync(target, { recursive: true, force: true });
    return { s: answer.s, peak };
  };

  const picked = async (r) => {
    const name = `picked-${r}.bin`;
    const file = path.join(app.dirs.home, name);
    linkSync(source, file);
    const { result: s, peak } = await withPeakMemory(async () => {
      const t0 = performance.now();
      await driver.sendKeys(
        await driver.find(".layer-files input[type=file]"),
        file,
      );
      await driver.waitFor(
        async () =>
          (await rows()).includes(name) &&
          !(await driver.run(
            "done(!!document.querySelector('.layer-files .transfer-banner'))",
          )),
        900000,
        100,
      );
      return (performance.now() - t0) / 1000;
    });
    const error = await driver.run(
      "const e = document.querySelector('.layer-files .pane-error, .layer-files [role=alert]'); done(e ? e.textContent : null)",
    );
    if (error) throw new Error(`picked upload: ${error}`);
    if (readFileSync(path.join(remoteDir, name)).length !== FILE_MIB * MIB)
      throw new Error("picked upload: wrong size");
    rmSync(path.join(remoteDir, name), { force: true });
    rmSync(file, { force: true });
    return { s, peak };
  };

  console.log(
    `file: ${FILE_MIB} MiB, ${ROUNDS} rounds, cores: ${process.env.VORLA_BENCH_CORES || "all"}`,
  );
  const ratios = [];
  const worst = {};
  for (let r = 0; r < ROUNDS; r++) {
    const loadBefore = load();
    let byPathRound, pick;
    if (r % 2 === 0) {
      byPathRound = await byPath(r);
      pick = await picked(r);
    } else {
      pick = await picked(r);
      byPathRound = await byPath(r);
    }
    const pathS = byPathRound.s;
    ratios.push(pathS / pick.s);
    const mem = Object.entries(pick.peak)
      .map(([k, m]) => {
        worst[k] = {
          pss: Math.max(worst[k]?.pss ?? 0, m.pss),
          uss: Math.max(worst[k]?.uss ?? 0, m.uss),
        };
        return `${k} +${m.pss.toFixed(0)}/+${m.uss.toFixed(0)}`;
      })
      .join(", ");
    console.log(
      `round ${r} path ${(megabytes / pathS).toFixed(1)} MB/s  picked ${(megabytes / pick.s).toFixed(1)} MB/s  picked/path ${(pathS / pick.s).toFixed(2)}  ` +
        `peak PSS/USS MiB: ${mem}  load ${loadBefore}..${load()} (first: ${r % 2 === 0 ? "path" : "picked"})`,
    );
  }
  const peakText = Object.entries(worst)
    .map(([k, m]) => `${k} +${m.pss.toFixed(0)}/+${m.uss.toFixed(0)}`)
    .join(", ");
  console.log(
    `picked/path ${Math.min(...ratios).toFixed(2)}..${Math.max(...ratios).toFixed(2)} (aim >= 0.50)  ` +
      `peak PSS/USS MiB per ${FILE_MIB} MiB: ${peakText} (aim <= +300 per 1 GiB in every process)`,
  );
} finally {
  await app.stop();
  await peers.stop();
}
