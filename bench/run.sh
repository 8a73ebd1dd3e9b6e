#!/usr/bin/env bash
# Builds the benchmarks and prints, for this machine and one run:
#  1. kelsrc's conversion throughput as a multiple of each peer resampler's
#     per workload (peer_bench; the engines take turns, medians of rounds);
#  2. each kernel and input loop on every path the processor can use
#     (kernel_bench; scalar time and each vector path's speed-up).
# The peers are Debian packages: bash scripts/install-bench-deps.sh.
# Arguments go to peer_bench (--rounds N, --seconds S, --quick).
# KELSRC_FORCE_ISA=Scalar (or Sse41, Avx2, Neon) builds the library with only
# that path, so that the first table shows the whole converter on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
force=${KELSRC_FORCE_ISA:-}
build="$root/build/bench${force:+-$force}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_BENCH=ON \
  -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF -DKELSRC_FORCE_ISA="$force" >/dev/null
cmake --build "$build" --target peer_bench kernel_bench -j 4 >/dev/null

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //'),"\
     "$(nproc) CPUs, $(c++ --version | head -1), kelsrc path: $("$build/bench/kernel_bench" --active)"
echo
"$build/bench/peer_bench" "$@"
echo
"$build/bench/kernel_bench"
