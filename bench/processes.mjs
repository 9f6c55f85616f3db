// What the window benches read of the processes in /proc: who runs what, the tree below a
// process, and its memory.
import { readFileSync, readdirSync } from "node:fs";

export const pids = () =>
  readdirSync("/proc")
    .filter((e) => /^\d+$/.test(e))
    .map(Number);

/** The program a process runs (its first argument); empty once it is gone. */
export function command(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
  } catch {
    return "";
  }
}

export function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return 0;
  }
}

/** `root` and every process below it, each after its parent. */
export function processTree(root) {
  const all = pids();
  const tree = [root];
  for (let i = 0; i < tree.length; i++)
    tree.push(...all.filter((p) => parentOf(p) === tree[i]));
  return tree;
}

/** The kB figures of a process's smaps_rollup by name (Pss, Anonymous, …); none once it is gone. */
export function memoryFields(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return Object.fromEntries(
      [...text.matchAll(/^(\w+):\s+(\d+) kB/gm)].map((m) => [m[1], Number(m[2])]),
    );
  } catch {
    return {};
  }
}
