#!/usr/bin/env bash
# The repository's formats and lint rules: C++ against .clang-format, the front end against
# ESLint and Prettier. Fails with the files that differ; `scripts/format.sh` rewrites them.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
mapfile -t sources < <(git -C "$root" ls-files -- '*.cpp' '*.hpp' '*.h')
if [ "${#sources[@]}" -gt 0 ]; then
  (cd "$root" && clang-format --dry-run -Werror "${sources[@]}") || { status=1; echo "C++ formatting differs: scripts/format.sh"; }
fi
(cd "$root/frontend" && npm run --silent lint) || { status=1; echo "front-end lint or formatting failed: cd frontend && npm run lint"; }
exit $status
