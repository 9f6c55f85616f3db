#!/usr/bin/env bash
# The file pane with a folder of 5,000 files: the listing drawn, and a click drawn.
# usage: bench/file-pane/run.sh [PATH_TO_VORLA]   (VORLA_BENCH_FILES sets the folder's size)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
pin=()
source "$here/../peers-window.sh"
run_with_peers "$binary" "$here"
