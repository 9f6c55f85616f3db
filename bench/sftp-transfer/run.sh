#!/usr/bin/env bash
# SFTP against the encrypted pipe and OpenSSH's sftp, and a picked file's staged upload against
# the path upload, on a throwaway loopback sshd (run as root: the sshd logs in a throwaway user).
# usage: bench/sftp-transfer/run.sh [MIB] [ROUNDS]   (1024 MiB and 3 rounds unless given)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VORLA_BENCH_BUILD:-$root/build-bench}
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
{ cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVORLA_BUILD_BENCH=ON &&
  cmake --build "$build" -j4 --target bench_sftp_transfer; } >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "cores: $(nproc), load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/bench_sftp_transfer" "${1:-1024}" "${2:-3}"
