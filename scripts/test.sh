#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ (CTest) and front end (Vitest).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${VORLA_BUILD_DIR:-$root/build}
status=0
# System headers only in src/platform and src/shell (under a second).
"$root/scripts/check-platform-includes.sh" || status=$?
# Formats and lint rules (seconds).
"$root/scripts/check-style.sh" || status=$?
# The page's commands and arguments against the back end's (seconds, before the long suites).
node "$root/tools/contract-check/check.mjs" "$root" || status=$?
node --test "$root/tools/contract-check/" >/dev/null || { status=$?; echo "tools/contract-check tests failed: node --test tools/contract-check/"; }
# Every front-end import downward through the folder layers, no folder circle (seconds).
node "$root/tools/layer-check/check.mjs" "$root" || status=$?
node --test "$root/tools/layer-check/" >/dev/null || { status=$?; echo "tools/layer-check tests failed: node --test tools/layer-check/"; }
# Tests that talk to the Secret Service need a session bus and an unlocked keyring.
"$root/tests/fixtures/with-session.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?
if [ -f "$root/frontend/package.json" ]; then
  (cd "$root/frontend" && npm test) || status=$?
fi
exit $status
