#!/usr/bin/env bash
# The file pane with a folder of 5,000 files: the listing drawn, and a click drawn.
# usage: bench/file-pane/run.sh [PATH_TO_VORLA]   (VORLA_BENCH_FILES sets the folder's size)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" VORLA_E2E_WORK="$work"
export VORLA_E2E_BUILD=$(cd "$(dirname "$binary")/../.." && pwd)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$work/keyring"
# Not exec: the trap removes the work folder once the run ends.
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  printf "vorla-bench" | XDG_DATA_HOME="$VORLA_E2E_WORK/keyring" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$0/../../tests/fixtures/keyring-ready.sh"
  openbox >/dev/null 2>&1 &
  node "$0/bench.mjs"
  status=$?
  kill %1 2>/dev/null || true
  exit $status' "$here"
