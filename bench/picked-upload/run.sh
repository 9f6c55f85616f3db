#!/usr/bin/env bash
# A picked file's upload in the real window against the path upload, with each process's peak
# memory. usage: bench/picked-upload/run.sh [PATH_TO_VORLA] [CORES]
# CORES pins the window and its peers to that many cores, or to the cores given (e.g. 4-7); VORLA_BENCH_MIB (1024)
# sets the file's size, VORLA_BENCH_ROUNDS (3) the rounds. Use a Release build with the test
# peers beside it, e.g.: cmake --build build-rel --target vorla vorla-test-peers
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-$here/../../build/src/shell/vorla}")
source "$here/../cores.sh"
bench_pin "${2:-}"
source "$here/../peers-window.sh"
run_with_peers "$binary" "$here"
