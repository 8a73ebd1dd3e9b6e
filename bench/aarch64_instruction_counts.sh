#!/usr/bin/env bash
# Executed AArch64 instructions per output frame, scalar build against the
# Advanced SIMD build, per kernel and format. Both libraries are cross-built
# (the scalar one with KELSRC_FORCE_ISA=Scalar), the small stream program
# insn_count_driver.cpp is linked against each, and qemu-aarch64 logs every
# executed instruction (-singlestep -d exec,nochain); the count of a run that
# does everything but convert is subtracted. Counts, not timings: emulated
# time says nothing about a real core.
#
# Where Debian's arm64 libswresample is installed (dpkg --add-architecture
# arm64; apt-get install libswresample-dev:arm64), insn_count_swr.cpp runs
# the same stream through it (default filter, int16 and int32) and a last
# column gives its count.
#
#   bench/aarch64_instruction_counts.sh [frames [pattern]]
#
# frames: output frames per run (default 4096); pattern: an extended regular
# expression that picks rows by "kernel pair format layout" (default all).
#
# KELSRC_A64_TOOLCHAIN=clang builds both libraries and the driver with
# cmake/aarch64-linux-gnu-clang.cmake (clang-14, as the NDK compiles) instead
# of GCC (the default), in build/insn-counts/clang.
#
# Needs g++-aarch64-linux-gnu and qemu-user (scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-4096}
pattern=${2:-.}
work="$root/build/insn-counts"
mkdir -p "$work"
jobs=${KELSRC_JOBS:-4}

. "$root/bench/aarch64_libs.sh"
for path in scalar neon; do
  "${a64_cxx[@]}" -O2 -std=c++17 -I"$root/include" "$root/bench/insn_count_driver.cpp" \
    "$work/$path/libkelsrc.a" -o "$work/driver-$path"
done
swr=no
if [ -e /usr/lib/aarch64-linux-gnu/libswresample.so ]; then
  # Linked against the multiarch libraries; the C++ runtime linked in, as the
  # multiarch tree may lack it.
  aarch64-linux-gnu-g++ -O2 -std=c++17 -I/usr/include/aarch64-linux-gnu "$root/bench/insn_count_swr.cpp" \
    -o "$work/driver-swr" -L/usr/lib/aarch64-linux-gnu -Wl,-rpath-link=/usr/lib/aarch64-linux-gnu \
    -lswresample -lavutil -static-libstdc++ -static-libgcc
  swr=yes
fi

# kernel, input rate, output rate, glide partner rate (or -)
cases=(
  "rational 44100 48000 -"
  "rational 48000 44100 -"
  "rational 16000 48000 -"
  "rational 48000 16000 -"
  "rational 96000 48000 -"
  "rational 48000 8000 -"
  "rational 48000 11025 -"
  "rational 11025 48000 -"
  "rational 96000 11025 -"
  "rational 32000 11025 -"
  "rational 16000 11025 -"
  "rational 44100 32000 -"
  "rational 32000 44100 -"
  "rational 8000 11025 -"
  "rational 44100 16000 -"
  "rational 44100 8000 -"
  "rational 44100 96000 -"
  "rational 48000 22050 -"
  "arbitrary 11025 64000 -"
  "arbitrary 44100 47999 -"
  "arbitrary 48000 11000 -"
  "arbitrary 44100 16001 -"
  "interpolating 44100 48000 32000"
  "copy 48000 48000 -"
)
formats=("0 16-bit" "5 packed-24" "3 32-bit")

count() {  # <path> <in> <out> <channels> <format> <mode> <partner>  -> "<instructions> <frames>"
  local path=$1 in=$2 out=$3 ch=$4 fmt=$5 mode=$6 partner=$7
  local extra=()
  [ "$partner" != "-" ] && extra=(glide "$partner")
  # kelsrc's drivers load the cross toolchain's libraries, libswresample's the
  # multiarch ones.
  local guest=(-L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
  [ "$path" = swr ] && guest=(-L /)
  local log="$work/log.$BASHPID"
  mkfifo "$log"
  grep -c '^Trace' <"$log" >"$log.count" &
  local reader=$!
  local produced
  produced=$(qemu-aarch64 "${guest[@]}" -singlestep -d exec,nochain -D "$log" \
    "$work/driver-$path" "$in" "$out" "$ch" "$fmt" "$frames" "$mode" "${extra[@]}")
  wait "$reader"
  echo "$(cat "$log.count") $produced"
  rm -f "$log" "$log.count"
}

per_frame() {  # <path> <in> <out> <channels> <format> <partner>
  local full produced base
  read -r full produced < <(count "$1" "$2" "$3" "$4" "$5" convert "$6")
  read -r base _ < <(count "$1" "$2" "$3" "$4" "$5" setup "$6")
  echo "$(( (full - base) / produced ))"
}

one_row() {  # <row number> <kernel> <in> <out> <partner> <format> <format name> <channels>
  local row=$1 kernel=$2 in=$3 out=$4 partner=$5 fmt=$6 name=$7 ch=$8
  local scalar neon peer=-
  scalar=$(per_frame scalar "$in" "$out" "$ch" "$fmt" "$partner")
  neon=$(per_frame neon "$in" "$out" "$ch" "$fmt" "$partner")
  # libswresample serves int16 and int32; a glide and equal rates are not its business.
  if [ "$swr" = yes ] && [ "$partner" = - ] && [ "$in" != "$out" ] && { [ "$fmt" = 0 ] || [ "$fmt" = 3 ]; }; then
    peer=$(per_frame swr "$in" "$out" "$ch" "$fmt" -)
  fi
  local layout=mono
  [ "$ch" = 2 ] && layout=stereo
  printf '%s %-13s %-13s %-11s %-6s %8s %8s %7s %8s\n' "$row" "$kernel" "$in->$out" "$name" "$layout" "$scalar" "$neon" \
    "$(awk -v s="$scalar" -v n="$neon" 'BEGIN { printf "%.1f", s / n }')" "$peer"
}
export -f count per_frame one_row
export work frames swr

printf '%-13s %-13s %-11s %-6s %8s %8s %7s %8s\n' kernel pair format layout scalar neon ratio swr
row=0
for c in "${cases[@]}"; do
  for f in "${formats[@]}"; do
    for ch in 1 2; do
      row=$((row + 1))
      set -- $c $f
      layout=mono
      [ "$ch" = 2 ] && layout=stereo
      echo "$1 $2->$3 $6 $layout" | grep -Eq -- "$pattern" || continue
      echo "$row $c $f $ch"
    done
  done
done | xargs -P "$jobs" -L 1 bash -c 'one_row "$@"' _ | sort -n | cut -d' ' -f2-
echo "(instructions per output frame, $frames frames in 1024-frame blocks; ratio = scalar / neon;"
echo " swr: libswresample's arm64 build, default filter, where installed; kelsrc built with ${KELSRC_A64_TOOLCHAIN:-gcc})"
