#!/usr/bin/env bash
# Which lines of the library and the tool the fuzz inputs reach: builds the
# fuzz targets with clang's source-based coverage in build/fuzz-coverage,
# runs each over its committed seeds (and over build/fuzz/corpus/<target>,
# what scripts/fuzz.sh has found since), and prints the line and region
# coverage of src/ and tools/ per target. Needs llvm-14 (llvm-profdata, llvm-cov).
#   bash scripts/fuzz-coverage.sh [--files]   --files: per source file as well
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)
profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
cov=$(command -v llvm-cov-14 || command -v llvm-cov)
build=build/fuzz-coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DKELSRC_FUZZ=ON -DKELSRC_FUZZ_COVERAGE=ON -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF \
  -DKELSRC_INSTALL=OFF >/dev/null
cmake --build "$build" -j "${KELSRC_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null
export ASAN_OPTIONS=detect_leaks=0
summary=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  binary=$build/fuzz/$name
  [ -x "$binary" ] || continue
  corpora=(fuzz/corpus/"$name")
  [ -d build/fuzz/corpus/"$name" ] && corpora+=(build/fuzz/corpus/"$name")
  rm -f "$build/$name".*.profraw
  LLVM_PROFILE_FILE="$build/$name.%p.profraw" "$binary" -runs=0 -rss_limit_mb=2048 "${corpora[@]}" \
    >"$build/$name.log" 2>&1
  "$profdata" merge -sparse "$build/$name".*.profraw -o "$build/$name.profdata"
  report=$("$cov" report "$binary" -instr-profile="$build/$name.profdata" \
    -ignore-filename-regex='(/fuzz/|/tests/|^/usr/)')
  [ "${1:-}" = "--files" ] && echo "$report"
  # TOTAL  regions missed cover  functions missed executed  lines missed cover ...
  total=$(echo "$report" | awk '$1 == "TOTAL" {print $4 " of regions, " $10 " of lines"}')
  summary+=("$name: $total ($(find "${corpora[@]}" -type f | wc -l) inputs)")
done
echo "==== coverage of src/ and tools/ ===="
printf '%s\n' "${summary[@]}"
