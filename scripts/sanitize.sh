#!/usr/bin/env bash
# Builds the C++ tree with ASan + UBSan and with TSan, each in a folder of its own, and runs the
# CTest suite in each (inside a throwaway keyring session, as the tests need). Not run by CI:
# run it by hand before landing threaded or memory-heavy work.
#
#   scripts/sanitize.sh [address|thread|all] [ctest arguments...]
#
# CMAKE_BUILD_PARALLEL_LEVEL limits the build jobs (default: every core).
#
# Reports inside GLib, libsecret, fontconfig and WebKit are suppressed (scripts/sanitize/): their
# own locks and caches are invisible to TSan and the toolkit frees nothing at exit, so what is
# left is a report in our own code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
[ $# -gt 0 ] && shift
supp=$root/scripts/sanitize

build_and_test() {
  local name=$1 flags=$2
  local dir=${VORLA_SANITIZE_DIR:-$root}/build-$name
  echo "== $name: $dir"
  nice cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
  nice cmake --build "$dir" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  "$root/tests/fixtures/with-session.sh" nice ctest --test-dir "$dir" --output-on-failure "$@"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

status=0
case $which in
  address | all)
    build_and_test asan "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" "$@" || status=1
    ;;&
  thread | all)
    # The window under TSan does not get through the end-to-end set-up in time (WebKit runs
    # uninstrumented in the same process), so its case is left out unless asked otherwise.
    tsan_args=("$@")
    [[ " $* " == *" -E "* || " $* " == *" --exclude-regex "* ]] || tsan_args=(-E e2e_window "$@")
    build_and_test tsan "-fsanitize=thread -fno-omit-frame-pointer" "${tsan_args[@]}" || status=1
    ;;
  address) ;;
  *)
    echo "usage: $0 [address|thread|all] [ctest arguments...]" >&2
    exit 2
    ;;
esac
exit $status
