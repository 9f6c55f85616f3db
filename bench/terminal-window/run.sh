#!/usr/bin/env bash
# Terminal figures in the real window: cat of a 64 MiB file against a bare xterm.js, yes then
# Ctrl+C, and the memory of four terminal tabs. usage: bench/terminal-window/run.sh [PATH_TO_VORLA] [CORES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
cores=${2:-}
pin=()
[ -z "$cores" ] || pin=(taskset -c "0-$((cores - 1))")
export VORLA_BENCH_CORES="${cores:-all}"
work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" VORLA_E2E_WORK="$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
exec "${pin[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  node "$0/bench.mjs"
  status=$?
  kill %1 2>/dev/null || true
  exit $status' "$here"
