#!/usr/bin/env bash
# Configures and builds the back end (and the front end when it exists) into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLA_BUILD_DIR:-$root/build}
if [ -f "$root/frontend/package.json" ]; then
  (cd "$root/frontend" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build)
fi
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
