#!/usr/bin/env bash
# Configures and builds the back end (and the front end when it exists) into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLA_BUILD_DIR:-$root/build}
if [ -f "$root/frontend/package.json" ]; then
  (
    cd "$root/frontend"
    [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund
    # Rebuild only when a source is newer than the last build (the window embeds dist/).
    if [ ! -f dist/index.html ] || [ -n "$(find src public vite-plugins index.html package.json package-lock.json vite.config.* tsconfig*.json -newer dist/index.html 2>/dev/null | head -n 1)" ]; then
      npm run build
    fi
  )
fi
cmake -S "$root" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
