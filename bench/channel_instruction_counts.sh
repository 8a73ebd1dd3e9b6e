#!/usr/bin/env bash
# Executed AArch64 instructions per frame of the channel moves, scalar build
# against the Advanced SIMD build: the downmix and upmix workers and the
# group's gather and scatter (every converter's run of the group in turn).
# Both libraries are cross-built as for aarch64_instruction_counts.sh,
# channel_insn_driver.cpp is linked against each and counted under qemu with
# every executed instruction logged (-singlestep -d exec,nochain); a run
# that does everything but the moves is subtracted.
#
#   bench/channel_instruction_counts.sh [frames [pattern]]
#
# pattern: an extended regular expression that picks rows by
# "move in->out width" (for example 'gather|scatter' or '24-bit').
# KELSRC_A64_TOOLCHAIN=clang builds with Clang instead of GCC, as for
# aarch64_instruction_counts.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-4096}
pattern=${2:-.}
work="$root/build/insn-counts"
mkdir -p "$work"
jobs=${KELSRC_JOBS:-4}

. "$root/bench/aarch64_libs.sh"
for path in scalar neon; do
  "${a64_cxx[@]}" -O2 -std=c++17 -I"$root/include" -I"$root/src" "$root/bench/channel_insn_driver.cpp" \
    "$work/$path/libkelsrc.a" -o "$work/channel-driver-$path"
done

count() {  # <path> <args...> -> instructions
  local path=$1; shift
  local log="$work/clog.$BASHPID"
  mkfifo "$log"
  grep -c '^Trace' <"$log" >"$log.count" &
  local reader=$!
  qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib -singlestep \
    -d exec,nochain -D "$log" "$work/channel-driver-$path" "$@" >/dev/null
  wait "$reader"
  cat "$log.count"
  rm -f "$log" "$log.count"
}

per_frame() {  # <path> <move> <width> <in> <out>
  local full base
  full=$(count "$1" "$2" "$3" "$4" "$5" "$frames" run)
  base=$(count "$1" "$2" "$3" "$4" "$5" "$frames" setup)
  awk -v f="$full" -v b="$base" -v n="$frames" 'BEGIN { printf "%.2f", (f - b) / n }'
}

one_row() {  # <row> <move> <in> <out> <width>
  local scalar neon
  scalar=$(per_frame scalar "$2" "$5" "$3" "$4")
  neon=$(per_frame neon "$2" "$5" "$3" "$4")
  local what="$2 $3->$4"
  case $2 in gather|scatter) what="$2 $3-channel group" ;; esac
  printf '%s %-24s %-6s %8s %8s %6s\n' "$1" "$what" "$((8 * $5))-bit" "$scalar" "$neon" \
    "$(awk -v s="$scalar" -v n="$neon" 'BEGIN { printf "%.1f", s / n }')"
}
export -f count per_frame one_row
export work frames

cases=(
  "downmix 4 2" "downmix 2 1" "upmix 1 2" "upmix 2 4" "upmixzero 1 2" "upmixzero 2 4"
  "gather 2 2" "gather 3 3" "gather 4 4" "gather 5 5" "gather 6 6" "gather 7 7" "gather 8 8"
  "scatter 2 2" "scatter 3 3" "scatter 4 4" "scatter 5 5" "scatter 6 6" "scatter 7 7" "scatter 8 8"
)
printf '%-24s %-6s %8s %8s %6s\n' move width scalar neon ratio
row=0
for c in "${cases[@]}"; do
  for w in 2 3 4; do
    row=$((row + 1))
    set -- $c
    echo "$1 $2->$3 $((8 * w))-bit" | grep -Eq -- "$pattern" || continue
    echo "$row $c $w"
  done
done | xargs -P "$jobs" -L 1 bash -c 'one_row "$@"' _ | sort -n | cut -d' ' -f2-
echo "(instructions per frame, $frames frames in 1024-frame calls; ratio = scalar / neon;"
echo " gather and scatter: all of one group's converter runs, per group frame)"
