#!/usr/bin/env bash
# Sets up the machine, builds Vorla and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${VORLA_BUILD_DIR:-$root/build}
if [ -x "$build/src/shell/vorla" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/src/shell/vorla" "$@"
fi
echo "No window available here; starting the command driver (one JSON request per line)." >&2
exec "$build/tools/vorla-ipc/vorla-ipc" --setup-hook "$@"
