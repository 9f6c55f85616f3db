#!/usr/bin/env bash
# End-to-end tests of the real window: Xvfb + openbox + a session bus with an unlocked
# throwaway keyring, WebKitWebDriver on a free port, the app in --automation mode, tests under
# node --test.
# usage: run.sh PATH_TO_VORLA [TEST_FILE ...]   (all tests/e2e/*.test.mjs without files)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
real_binary=$(realpath "$1")
shift
files=()
for f in "$@"; do files+=("$(realpath "$f")"); done
[ ${#files[@]} -gt 0 ] || files=("$here"/*.test.mjs)
work=$(mktemp -d /tmp/vorla-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The window runs through a wrapper that records an exit other than a normal end or the
# driver's stop (a crash, an abort, an error code); the run fails on any.
mkdir -p "$work/bin"
cat >"$work/bin/vorla" <<'WRAPPER'
#!/bin/sh
# In the foreground, so the window keeps the signal dispositions it was given; if this script
# is killed first, the window follows it (it asks for its parent's death signal in test runs).
# A test may cap the size of any file the window writes (this shell counts 512-byte blocks).
[ -z "${VORLA_E2E_FILE_LIMIT_KIB:-}" ] || ulimit -f "$((VORLA_E2E_FILE_LIMIT_KIB * 2))"
"$VORLA_E2E_REAL_BINARY" "$@"
status=$?
case $status in
  0 | 143) ;;
  *) echo "the window ($*) exited with status $status" >>"$VORLA_E2E_WORK/window-exits.log" ;;
esac
exit $status
WRAPPER
chmod +x "$work/bin/vorla"
export VORLA_E2E_REAL_BINARY="$real_binary" VORLA_E2E_BINARY="$work/bin/vorla" VORLA_E2E_WORK="$work"
export VORLA_E2E_FIXTURES="$here/../fixtures"
export VORLA_E2E_BUILD=$(cd "$(dirname "$real_binary")/../.." && pwd)
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME" "$work/keyring"
unset VORLA_IN_SESSION
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  printf "vorla-test" | XDG_DATA_HOME="$VORLA_E2E_WORK/keyring" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  "$VORLA_E2E_FIXTURES/keyring-ready.sh"
  openbox >/dev/null 2>&1 &
  wm=$!
  port=$(python3 -c "import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); print(s.getsockname()[1])")
  WebKitWebDriver --host=127.0.0.1 --port=$port >"$VORLA_E2E_WORK/webdriver.log" 2>&1 &
  wd=$!
  for i in $(seq 1 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  export VORLA_E2E_WEBDRIVER=http://127.0.0.1:$port
  status=0
  exits="$VORLA_E2E_WORK/window-exits.log"
  touch "$exits"
  # One file at a time, so a window that died (a signal, an error code) fails the file it
  # died in even when that file'"'"'s assertions passed.
  for file in "$@"; do
    before=$(wc -l <"$exits")
    node --test --test-concurrency=1 "$file" || status=1
    if [ "$(wc -l <"$exits")" -gt "$before" ]; then
      status=1
      echo "FAILED: $(basename "$file"): a window did not end normally:" >&2
      tail -n +"$((before + 1))" "$exits" >&2
      for log in "$VORLA_E2E_WORK"/window-*.log "$VORLA_E2E_WORK"/webdriver.log; do
        [ -f "$log" ] || continue
        echo "---- the last lines of $(basename "$log")" >&2
        tail -n 40 "$log" >&2
      done
    fi
  done
  kill $wd $wm 2>/dev/null || true
  exit $status' bash "${files[@]}" || status=$?
if [ -s "$work/window-exits.log" ]; then
  echo "FAILED: the window did not end normally:" >&2
  cat "$work/window-exits.log" >&2
  [ $status -ne 0 ] || status=1
fi
# On failure the windows' own output is kept and printed (their error output names the fault).
if [ $status -ne 0 ]; then
  kept=$(mktemp -d /tmp/vorla-e2e-logs-XXXXXX)
  cp "$work"/*.log "$kept"/ 2>/dev/null || true
  for log in "$kept"/*.log; do
    [ -f "$log" ] || continue
    echo "==== $log" >&2
    tail -n 200 "$log" >&2
  done
  echo "logs kept in $kept" >&2
fi
exit $status
