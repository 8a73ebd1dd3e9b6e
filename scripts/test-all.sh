#!/usr/bin/env bash
# Builds and runs the whole test suite three times: native (Release with
# assertions), with AddressSanitizer + UndefinedBehaviorSanitizer, and
# cross-built for AArch64 under qemu-user; then every fuzz target for a fixed
# number of runs over its seeds, and the concurrency test under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {
  local name=$1; shift
  echo "==== $name ===="
  cmake -S . -B "build/$name" -G Ninja "$@"
  cmake --build "build/$name" -j "$jobs"
  (cd "build/$name" && ctest --output-on-failure -j "$jobs")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_suite native -DCMAKE_BUILD_TYPE=Release
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DKELSRC_SANITIZE=ON
run_suite aarch64 -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TOOL=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"

echo "==== fuzz targets (fixed runs) ===="
bash scripts/fuzz.sh --ci
echo "==== ThreadSanitizer ===="
bash scripts/tsan.sh
