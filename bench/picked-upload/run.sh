#!/usr/bin/env bash
# A picked file's upload in the real window against the path upload, with each process's peak
# memory. usage: bench/picked-upload/run.sh [PATH_TO_VORLA] [CORES]
# CORES pins the window and its peers to that many cores, or to the cores given (e.g. 4-7); VORLA_BENCH_MIB (1024)
# sets the file's size, VORLA_BENCH_ROUNDS (3) the rounds. Use a Release build with the test
# peers beside it, e.g.: cmake --build build-rel --target vorla vorla-test-peers
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
source "$here/../cores.sh"
bench_pin "${2:-}"
work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" VORLA_E2E_WORK="$work"
export VORLA_E2E_BUILD=$(cd "$(dirname "$binary")/../.." && pwd)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$work/keyring"
# Not exec: the trap removes the work folder (and its large file) once the run ends.
"${pin[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  printf "vorla-bench" | XDG_DATA_HOME="$VORLA_E2E_WORK/keyring" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$0/../../tests/fixtures/keyring-ready.sh"
  openbox >/dev/null 2>&1 &
  node "$0/bench.mjs"
  status=$?
  kill %1 2>/dev/null || true
  exit $status' "$here"
