#!/usr/bin/env bash
# Builds the throughput benchmark and prints, per rate pair, how many times
# as many frames per second kelsrc converts as each peer in the same run
# (medians of a few repetitions). Needs Debian's libbenchmark-dev; the peers
# (libsamplerate0-dev, libspeexdsp-dev) are compared when installed.
# Extra arguments go to the benchmark (e.g. --benchmark_filter=44100_48000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_BENCH=ON \
  -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF >/dev/null
cmake --build "$build" --target throughput_bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

csv="$build/throughput.csv"
"$build/bench/throughput_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_format=csv "$@" >"$csv" 2>/dev/null

# Rows "engine/in_out_median", frames_per_s in the last column.
awk -F, '
  $1 ~ /_median"$/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    split(name, part, "/"); engine = part[1]; pair = part[2]
    rate[engine, pair] = $NF + 0
    if (!(pair in seenPair)) { seenPair[pair] = 1; pairs[++np] = pair }
    if (!(engine in seenEngine)) { seenEngine[engine] = 1; engines[++ne] = engine }
  }
  END {
    if (np == 0) { print "no results (see the benchmark output)"; exit 1 }
    printf "%-12s %-11s %14s", "pair", "kelsrc", "frames/s"
    for (e = 1; e <= ne; ++e) if (engines[e] !~ /^kelsrc/) printf " %12s", "/" engines[e]
    printf "\n"
    for (p = 1; p <= np; ++p)
      for (k = 1; k <= ne; ++k) {
        ours = engines[k]
        if (ours !~ /^kelsrc/ || !((ours, pairs[p]) in rate)) continue
        printf "%-12s %-11s %14.3g", pairs[p], substr(ours, 8), rate[ours, pairs[p]]
        for (e = 1; e <= ne; ++e) {
          peer = engines[e]
          if (peer ~ /^kelsrc/) continue
          if ((peer, pairs[p]) in rate && rate[peer, pairs[p]] > 0)
            printf " %12.2f", rate[ours, pairs[p]] / rate[peer, pairs[p]]
          else
            printf " %12s", "-"
        }
        printf "\n"
      }
    print "(ratios of kelsrc frames/s to each peer, medians of one run on this machine)"
  }' "$csv"
