#!/usr/bin/env bash
# Terminal figures in the real window: cat of a 64 MiB file against a bare xterm.js, yes then
# Ctrl+C, and the memory of four terminal tabs. usage: bench/terminal-window/run.sh [PATH_TO_VORLA] [CORES]
# CORES pins the window, its web process and the bare page to cores 0..CORES-1 (taskset), or to
# the cores given as a range or list (e.g. 4-7: another bench may use 0-3 meanwhile).
# VORLA_BENCH_ONLY=flood: VORLA_BENCH_ROUNDS (3) alternating rounds of the cat against a bare
# xterm.js, then yes and Ctrl+C, each against its aim, with the load, and a summary at the end;
# =yes: yes and Ctrl+C alone; =memory: the window's heap after a tab printed 100 MiB;
# =heap: yes rounds with the web process's memory before and after a forced garbage
# collection (the window driven through WebKit's remote inspector instead of WebDriver).
# VORLA_BENCH_RENDERER=dom|webgl forces the tab's renderer (the bare page takes the tab's).
# Use a Release build, e.g.: cmake -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target vorla
#   VORLA_BENCH_ONLY=flood bench/terminal-window/run.sh build-rel/src/shell/vorla 4
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
source "$here/../cores.sh"
bench_pin "${2:-}"
work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" VORLA_E2E_WORK="$work"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
# Not exec: the trap removes the work folder (and its 64 MiB file) once the run ends.
"${pin[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  if [ "${VORLA_BENCH_ONLY:-}" = heap ]; then
    node --experimental-websocket --no-warnings "$0/heap.mjs"
  else
    node "$0/bench.mjs"
  fi
  status=$?
  kill %1 2>/dev/null || true
  exit $status' "$here"
