#!/usr/bin/env bash
# Rewrites the C++ and front-end sources in the repository's formats.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t sources < <(git -C "$root" ls-files -- '*.cpp' '*.hpp' '*.h')
(cd "$root" && clang-format -i "${sources[@]}")
(cd "$root/frontend" && npm run --silent format)
