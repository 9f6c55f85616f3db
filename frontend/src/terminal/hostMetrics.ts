/** The host-metrics probe's command, and the rules that turn its answer into figures. */

export interface ProcessMetric {
  pid: number;
  memoryUsedMb: number;
  cpuUsagePercent: number;
  command: string;
}

export interface NetworkMetric {
  name: string;
  bytesRecv: number;
  bytesSent: number;
}

export interface DiskMetric {
  path: string;
  totalMb: number;
  usedMb: number;
  availableMb: number;
  usePercent: number;
}

export interface HostMetricsSnapshot {
  cpuUsagePercent: number | null;
  memoryUsedPercent: number | null;
  memoryUsedMb: number | null;
  memoryTotalMb: number | null;
  swapUsedPercent: number | null;
  swapUsedMb: number | null;
  swapTotalMb: number | null;
  loadAverage: string | null;
  hostname: string | null;
  platform: string | null;
  processes: ProcessMetric[];
  networks: NetworkMetric[];
  disks: DiskMetric[];
  collectedAt: number | null;
}

export function emptySnapshot(): HostMetricsSnapshot {
  return {
    cpuUsagePercent: null,
    memoryUsedPercent: null,
    memoryUsedMb: null,
    memoryTotalMb: null,
    swapUsedPercent: null,
    swapUsedMb: null,
    swapTotalMb: null,
    loadAverage: null,
    hostname: null,
    platform: null,
    processes: [],
    networks: [],
    disks: [],
    collectedAt: null,
  };
}

export const METRICS_BEGIN = '__VORLA_HOST_METRICS_BEGIN__';
export const METRICS_END = '__VORLA_HOST_METRICS_END__:';

// Percent with one decimal, "0.0" when the total is not above 0.
const PERCENT = `function pct(u, t) { return (t > 0) ? sprintf("%.1f", u * 100 / t) : "0.0" }`;

/** The script run by `sh -lc`; it prints the figures between the two marker lines. */
export const METRICS_SCRIPT = [
  `printf '%s\\n' '${METRICS_BEGIN}'`,
  `VORLA_PERF_PLATFORM=$(uname -s 2>/dev/null); [ -n "$VORLA_PERF_PLATFORM" ] || VORLA_PERF_PLATFORM=unknown`,
  `VORLA_PERF_HOSTNAME=$(hostname 2>/dev/null); [ -n "$VORLA_PERF_HOSTNAME" ] || VORLA_PERF_HOSTNAME=unknown`,
  `if [ "$VORLA_PERF_PLATFORM" = "Darwin" ]; then`,
  `  VORLA_PERF_CPU=$(top -l 2 -n 0 2>/dev/null | awk '/CPU usage/ { v = ""; for (i = 2; i <= NF; i++) if ($i ~ /^idle/) v = $(i - 1) } END { gsub("%", "", v); if (v == "") print "0.0"; else printf "%.1f", 100 - v }')`,
  `  VORLA_PERF_LOAD=$(sysctl -n vm.loadavg 2>/dev/null | tr -d '{}' | awk '{ print $1 " " $2 " " $3 }')`,
  `  set -- $( { sysctl -n hw.memsize 2>/dev/null; vm_stat 2>/dev/null; } | awk '${PERCENT} NR == 1 { total = int($1 / 1024 / 1024 + 0.5) } /^Pages free/ { gsub("\\\\.", "", $3); free = $3 } /^Pages inactive/ { gsub("\\\\.", "", $3); inactive = $3 } END { avail = int((free + inactive) * 4096 / 1024 / 1024 + 0.5); used = total - avail; print used, total, pct(used, total) }')`,
  `  VORLA_PERF_MEM_USED=$1; VORLA_PERF_MEM_TOTAL=$2; VORLA_PERF_MEM_PERCENT=$3`,
  `  set -- $(sysctl vm.swapusage 2>/dev/null | awk '${PERCENT} { for (i = 1; i <= NF; i++) { if ($i == "total") t = $(i + 2); if ($i == "used") u = $(i + 2) } } END { gsub("M", "", t); gsub("M", "", u); t = int(t + 0.5); u = int(u + 0.5); print u, t, pct(u, t) }')`,
  `  VORLA_PERF_SWAP_USED=$1; VORLA_PERF_SWAP_TOTAL=$2; VORLA_PERF_SWAP_PERCENT=$3`,
  `  ps -eo pid,rss,pcpu,args -r 2>/dev/null | awk 'NR > 1 && NR <= 21 { pid = $1; rss = $2; cpu = $3; $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); print "VORLA_PERF_PROC=" pid "|" rss "|" cpu "|" $0 }'`,
  `  netstat -ibn 2>/dev/null | awk 'NR > 1 && /<Link/ { print "VORLA_PERF_NET=" $1 "|" $7 "|" $10 }'`,
  `else`,
  `  read -r _ a1 b1 c1 d1 e1 f1 g1 h1 _ < /proc/stat`,
  `  sleep 0.4`,
  `  read -r _ a2 b2 c2 d2 e2 f2 g2 h2 _ < /proc/stat`,
  `  VORLA_PERF_CPU=$(awk -v t1=$((a1 + b1 + c1 + d1 + e1 + f1 + g1 + h1)) -v t2=$((a2 + b2 + c2 + d2 + e2 + f2 + g2 + h2)) -v i1=$((d1 + e1)) -v i2=$((d2 + e2)) 'BEGIN { dt = t2 - t1; di = i2 - i1; if (dt > 0) printf "%.1f", (dt - di) * 100 / dt; else print "0.0" }')`,
  `  VORLA_PERF_LOAD=$(awk '{ print $1 " " $2 " " $3 }' /proc/loadavg 2>/dev/null)`,
  `  set -- $(awk '${PERCENT} /^MemTotal:/ { mt = $2 } /^MemAvailable:/ { ma = $2 } /^SwapTotal:/ { st = $2 } /^SwapFree:/ { sf = $2 } END { mt = int(mt / 1024 + 0.5); ma = int(ma / 1024 + 0.5); st = int(st / 1024 + 0.5); sf = int(sf / 1024 + 0.5); print mt - ma, mt, pct(mt - ma, mt), st - sf, st, pct(st - sf, st) }' /proc/meminfo 2>/dev/null)`,
  `  VORLA_PERF_MEM_USED=$1; VORLA_PERF_MEM_TOTAL=$2; VORLA_PERF_MEM_PERCENT=$3; VORLA_PERF_SWAP_USED=$4; VORLA_PERF_SWAP_TOTAL=$5; VORLA_PERF_SWAP_PERCENT=$6`,
  `  ps -eo pid,rss,pcpu,args --sort=-pcpu 2>/dev/null | awk 'NR > 1 && NR <= 21 { pid = $1; rss = $2; cpu = $3; $1 = ""; $2 = ""; $3 = ""; sub(/^ +/, ""); print "VORLA_PERF_PROC=" pid "|" rss "|" cpu "|" $0 }'`,
  `  awk 'NR > 2 { sub(/:/, " "); print "VORLA_PERF_NET=" $1 "|" $2 "|" $10 }' /proc/net/dev 2>/dev/null`,
  `fi`,
  `df -m 2>/dev/null | awk 'NR > 1 && $1 ~ /^\\// && n < 6 { n++; gsub("%", "", $5); print "VORLA_PERF_DISK=" $6 "|" $2 "|" $3 "|" $4 "|" $5 }'`,
  `printf 'VORLA_PERF_PLATFORM=%s\\nVORLA_PERF_HOSTNAME=%s\\nVORLA_PERF_CPU=%s\\nVORLA_PERF_MEM_USED=%s\\nVORLA_PERF_MEM_TOTAL=%s\\nVORLA_PERF_MEM_PERCENT=%s\\n' "$VORLA_PERF_PLATFORM" "$VORLA_PERF_HOSTNAME" "$VORLA_PERF_CPU" "$VORLA_PERF_MEM_USED" "$VORLA_PERF_MEM_TOTAL" "$VORLA_PERF_MEM_PERCENT"`,
  `printf 'VORLA_PERF_SWAP_USED=%s\\nVORLA_PERF_SWAP_TOTAL=%s\\nVORLA_PERF_SWAP_PERCENT=%s\\nVORLA_PERF_LOAD=%s\\n' "$VORLA_PERF_SWAP_USED" "$VORLA_PERF_SWAP_TOTAL" "$VORLA_PERF_SWAP_PERCENT" "$VORLA_PERF_LOAD"`,
  `__vorla_perf_status=$?`,
  `printf '${METRICS_END}%s\\n' "$__vorla_perf_status"`,
  `unset __vorla_perf_status`,
].join('\n');

/** Shell text in single quotes: each quote inside becomes quote, backslash, quote, quote. */
export function singleQuoted(text: string): string {
  return `'${text.replace(/'/g, "'\\''")}'`;
}

/** What the probe types: a leading blank keeps it out of the shell's history. */
export const METRICS_COMMAND = ` sh -lc ${singleQuoted(METRICS_SCRIPT)}\n`;

/**
 * Removes what a terminal adds around text: OSC, DCS/PM/APC strings, CSI and
 * other two-character escapes, and control characters except tab and line feed.
 */
export function cleanProbeOutput(text: string): string {
  return text
    .replace(/\x1b\][\s\S]*?(?:\x07|\x1b\\)/g, '')
    .replace(/\x1b[P^_][\s\S]*?\x1b\\/g, '')
    .replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, '')
    .replace(/\x1b[@-~]/g, '')
    .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, '');
}

export const BUFFER_LIMIT = 12000;

export type Extraction = { kind: 'wait'; buffer: string } | { kind: 'done'; body: string };

// The markers count only as lines of their own: the echo of the command quotes them, and so does
// the probe's own shell when it is among the processes listed.
const BEGIN_LINE = new RegExp(`(^|\\n)${METRICS_BEGIN}(?=\\n)`, 'g');
const END_LINE = /(^|\n)__VORLA_HOST_METRICS_END__:-?\d+/g;

/** Finds a complete answer in the buffer: the text between the last begin marker and an end marker with its status. */
export function extractAnswer(buffer: string): Extraction {
  const begin = [...buffer.matchAll(BEGIN_LINE)].at(-1);
  if (begin === undefined) return { kind: 'wait', buffer: buffer.length > BUFFER_LIMIT ? buffer.slice(-BUFFER_LIMIT) : buffer };
  const after = buffer.slice(begin.index + begin[1].length + METRICS_BEGIN.length);
  const ends = [...after.matchAll(END_LINE)];
  if (ends.length === 0) return { kind: 'wait', buffer };
  const end = ends[ends.length - 1];
  return { kind: 'done', body: after.slice(0, end.index + end[1].length) };
}

const METACHARACTERS = ['$(', '`', '||', '&&', ';', '<', '>'];
const hasMetacharacter = (value: string) => METACHARACTERS.some((meta) => value.includes(meta));

const integer = (text: string | undefined) => {
  const value = parseInt(text ?? '', 10);
  return Number.isFinite(value) ? value : 0;
};
const decimal = (text: string | undefined) => {
  const value = parseFloat(text ?? '');
  return Number.isFinite(value) ? value : 0;
};

function figure(values: Map<string, string>, key: string): number | null {
  const value = values.get(key);
  if (value === undefined || value === 'unknown' || hasMetacharacter(value)) return null;
  const number = parseFloat(value);
  return Number.isFinite(number) ? number : null;
}

function text(values: Map<string, string>, key: string): string | null {
  const value = values.get(key);
  if (value === undefined || value === '' || value === 'unknown' || hasMetacharacter(value)) return null;
  return value;
}

/** Turns the text between the markers into a snapshot; null when it holds no value line. */
export function parseMetrics(body: string, now: number = Date.now()): HostMetricsSnapshot | null {
  const lines = [...body.matchAll(/^VORLA_PERF_([^=\n]+)=(.*)$/gm)];
  if (lines.length === 0) return null;
  const snapshot = emptySnapshot();
  const values = new Map<string, string>();
  const pids = new Set<number>();
  for (const [, key, raw] of lines) {
    const value = raw.trim();
    if (key === 'PROC') {
      const [pid, rss, cpu, ...rest] = value.split('|');
      const id = integer(pid);
      if (pids.has(id)) continue;
      pids.add(id);
      snapshot.processes.push({ pid: id, memoryUsedMb: integer(rss) / 1024, cpuUsagePercent: decimal(cpu), command: rest.join('|') });
    } else if (key === 'NET') {
      const [name, received, sent] = value.split('|');
      snapshot.networks.push({ name: name ?? '', bytesRecv: integer(received), bytesSent: integer(sent) });
    } else if (key === 'DISK') {
      const [path, total, used, available, percent] = value.split('|');
      snapshot.disks.push({
        path: path ?? '',
        totalMb: integer(total),
        usedMb: integer(used),
        availableMb: integer(available),
        usePercent: decimal(percent),
      });
    } else if (!hasMetacharacter(value)) {
      values.set(key, value);
    }
  }
  snapshot.cpuUsagePercent = figure(values, 'CPU');
  snapshot.memoryUsedPercent = figure(values, 'MEM_PERCENT');
  snapshot.memoryUsedMb = figure(values, 'MEM_USED');
  snapshot.memoryTotalMb = figure(values, 'MEM_TOTAL');
  snapshot.swapUsedPercent = figure(values, 'SWAP_PERCENT');
  snapshot.swapUsedMb = figure(values, 'SWAP_USED');
  snapshot.swapTotalMb = figure(values, 'SWAP_TOTAL');
  snapshot.loadAverage = text(values, 'LOAD');
  snapshot.hostname = text(values, 'HOSTNAME');
  snapshot.platform = text(values, 'PLATFORM');
  snapshot.collectedAt = now;
  return snapshot;
}

/** Bytes as "0B", "512B", "1.5K", "2M": at most one decimal, a trailing ".0" dropped. */
export function formatBytes(bytes: number): string {
  if (!bytes) return '0B';
  const units = ['B', 'K', 'M', 'G', 'T'];
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1).replace(/\.0$/, '')}${units[unit]}`;
}

/** MiB as "0M", "512M" or "2.0G". */
export function formatSizeMb(mb: number | null): string {
  if (mb === null) return '0M';
  if (mb >= 1024) return `${(mb / 1024).toFixed(1)}G`;
  return `${Math.round(mb)}M`;
}
