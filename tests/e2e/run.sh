#!/usr/bin/env bash
# End-to-end tests of the real window: Xvfb + openbox + a session bus with an unlocked
# throwaway keyring, WebKitWebDriver on a free port, the app in --automation mode, tests under
# node --test.
# usage: run.sh PATH_TO_VORLA [TEST_FILE ...]   (all tests/e2e/*.test.mjs without files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "$1")
shift
files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
[ ${#files[@]} -gt 0 ] || files=("$here"/*.test.mjs)
work=$(mktemp -d /tmp/vorla-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
export VORLA_E2E_BINARY="$binary" VORLA_E2E_WORK="$work"
export VORLA_E2E_BUILD=$(cd "$(dirname "$binary")/../.." && pwd)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$work/keyring"
unset VORLA_IN_SESSION
exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  printf "vorla-test" | XDG_DATA_HOME="$VORLA_E2E_WORK/keyring" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  openbox >/dev/null 2>&1 &
  wm=$!
  port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
  WebKitWebDriver --host=127.0.0.1 --port=$port >"$VORLA_E2E_WORK/webdriver.log" 2>&1 &
  wd=$!
  for i in $(seq 1 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  export VORLA_E2E_WEBDRIVER=http://127.0.0.1:$port
  status=0
  node --test --test-concurrency=1 "$@" || status=$?
  kill $wd $wm 2>/dev/null || true
  exit $status' bash "${files[@]}"
