#!/bin/sh
# Builds every tests/fuzz/*_fuzz.cpp as a libFuzzer binary with AddressSanitizer.
# Usage: tests/fuzz/build.sh [output-dir]   (default: build-fuzz in the repository root)
# Each harness names the sources it needs on one line:  // fuzz-sources: src/a/x.cpp src/b/y.cpp
# and, when it needs system libraries, another:          // fuzz-libs: -licuuc
# Run one: build-fuzz/<name> tests/fuzz/corpus/<name-without-_fuzz>/ -max_total_time=60
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-"$root/build-fuzz"}
mkdir -p "$out"
cxx=${CXX:-clang++-16}
# clang 16 implements what libstdc++ 12's <expected> needs but still reports the older
# concepts level, which hides std::expected; raise the reported level.
flags="-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fsanitize=fuzzer,address,undefined -I$root/src"
for harness in "$here"/*_fuzz.cpp; do
    [ -e "$harness" ] || continue
    name=$(basename "$harness" .cpp)
    sources=$(sed -n 's|^// fuzz-sources:||p' "$harness")
    libs=$(sed -n 's|^// fuzz-libs:||p' "$harness")
    set --
    for s in $sources; do set -- "$@" "$root/$s"; done
    echo "building $name"
    # shellcheck disable=SC2086
    $cxx $flags "$harness" "$@" $libs -o "$out/$name"
done
