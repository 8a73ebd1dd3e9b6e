#!/usr/bin/env bash
# Builds and runs the whole test suite: native (Release with assertions) on
# the path the processor picks, natively again with the scalar path and with
# the SSE4.1 path forced, with AddressSanitizer + UndefinedBehaviorSanitizer,
# and cross-built for AArch64 under qemu-user (with GCC, and with Clang as
# Android's NDK builds it); then checks the quality report
# (quick mode) against its committed table, runs every fuzz target for a
# fixed number of runs over its seeds, and the concurrency test under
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

run_suite native -DCMAKE_BUILD_TYPE=Release -DKELSRC_WERROR=ON
# Every path the x86-64 build carries passes the whole suite on this machine
# (the default build takes AVX2 where the processor has it). The tool adds
# nothing path-specific, so these builds leave it out.
run_suite native-scalar -DCMAKE_BUILD_TYPE=Release -DKELSRC_WERROR=ON -DKELSRC_BUILD_TOOL=OFF -DKELSRC_FORCE_ISA=Scalar
run_suite native-sse41 -DCMAKE_BUILD_TYPE=Release -DKELSRC_WERROR=ON -DKELSRC_BUILD_TOOL=OFF -DKELSRC_FORCE_ISA=Sse41
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DKELSRC_SANITIZE=ON -DKELSRC_WERROR=ON
run_suite aarch64 -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TOOL=OFF -DKELSRC_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
# The AArch64 build takes Advanced SIMD everywhere; the scalar path passes
# the suite there too.
run_suite aarch64-scalar -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TOOL=OFF -DKELSRC_WERROR=ON \
  -DKELSRC_FORCE_ISA=Scalar -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake"
# Android's NDK compiles with Clang, which takes some of the Advanced SIMD
# code in forms of its own; the suite holds them to the scalar code too.
run_suite aarch64-clang -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TOOL=OFF -DKELSRC_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu-clang.cmake"

echo "==== quality report (quick) ===="
bash tools/quality-report/run.sh --quick

echo "==== fuzz targets (fixed runs) ===="
# On the path the processor picks, and again on each other path it carries.
bash scripts/fuzz.sh --ci
forced_paths=(Scalar)
[ "$(uname -m)" = x86_64 ] && forced_paths+=(Sse41)
for isa in "${forced_paths[@]}"; do KELSRC_FUZZ_ISA=$isa bash scripts/fuzz.sh --ci; done
echo "==== ThreadSanitizer ===="
bash scripts/tsan.sh
