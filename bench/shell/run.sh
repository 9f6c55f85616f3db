#!/usr/bin/env bash
# Start-up and memory figures of the window against the same window showing a one-line page.
# usage: bench/shell/run.sh [PATH_TO_VORLA] [CORES]   (CORES: run pinned to that many cores,
# or to the cores given as a range or list, e.g. 4-7)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
cores=${2:-}
work=$(mktemp -d /tmp/vorla-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME"
source "$here/../cores.sh"
bench_pin "$cores"
# Not exec: the trap removes the work folder (and its 64 MiB file) once the run ends.
"${pin[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 &
  free_port() { python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])"; }
  app_port=$(free_port)
  empty_port=$(free_port)
  WebKitWebDriver --host=127.0.0.1 --port=$app_port >/dev/null 2>&1 &
  VORLA_TEST_OVERRIDES="{\"startHtml\":\"<p>Vorla</p>\"}" WebKitWebDriver --host=127.0.0.1 --port=$empty_port >/dev/null 2>&1 &
  for port in $app_port $empty_port; do
    for i in $(seq 1 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  done
  VORLA_E2E_WEBDRIVER=http://127.0.0.1:$app_port VORLA_BENCH_EMPTY_WEBDRIVER=http://127.0.0.1:$empty_port \
    node "$0/startup.mjs"
  kill %1 %2 %3 2>/dev/null || true' "$here"
