#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them from its committed seed
# corpus in fuzz/corpus/<target>.
#
#   bash scripts/fuzz.sh [SECONDS]   fuzz each target for SECONDS (default 60);
#                                    new inputs go to build/fuzz/corpus/<target>
#   bash scripts/fuzz.sh --ci        a fixed number of runs per target with a
#                                    fixed seed: deterministic, a minute or two
#   bash scripts/fuzz.sh --merge     replace the committed seeds with a
#                                    small set of them and of
#                                    build/fuzz/corpus/<target> that reaches
#                                    every code edge they all reach
#
# KELSRC_FUZZ_ISA=Scalar (or Sse41, Avx2, Neon) builds the library with only
# that path besides scalar, in build/fuzz-<isa>; by default it picks the best
# path at run time.
#
# Crashes and failed invariants are saved in build/fuzz/artifacts/<target>/;
# re-run one with build/fuzz/fuzz/<target> <file>. Each run ends with a line
# per target giving its executions and the code edges it covered.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mode=time
seconds=60
case "${1:-}" in
  --ci) mode=ci ;;
  --merge) mode=merge ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [SECONDS | --ci | --merge]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac
# Runs per target in CI: enough to mutate every seed many times over, a
# few tens of seconds each on one core.
ci_runs=${KELSRC_FUZZ_CI_RUNS:-4000}

cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "fuzz.sh: clang is needed (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

isa=${KELSRC_FUZZ_ISA:-}
build=build/fuzz${isa:+-$(echo "$isa" | tr '[:upper:]' '[:lower:]')}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DKELSRC_FUZZ=ON -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF -DKELSRC_INSTALL=OFF \
  -DKELSRC_FORCE_ISA="$isa" >/dev/null
cmake --build "$build" -j "${KELSRC_JOBS:-$(nproc 2>/dev/null || echo 2)}"

targets=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  [ -x "$build/fuzz/$name" ] && targets+=("$name")
done

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: its log in build/fuzz/<target>.log, its exit status in
# build/fuzz/<target>.rc. The targets run side by side.
run_target() {
  local name=$1 seeds=fuzz/corpus/$1 work=$build/corpus/$1 artifacts=$build/artifacts/$1
  local log=$build/$1.log rc=0 scratch
  mkdir -p "$seeds" "$work" "$artifacts"
  local common=(-rss_limit_mb=2048 -timeout=20 -max_len=8192 -artifact_prefix="$artifacts/" -print_final_stats=1)
  case $mode in
    ci)
      # New inputs go to a scratch directory: the committed seeds stay as they are.
      scratch=$(mktemp -d)
      "$build/fuzz/$name" "${common[@]}" -seed=1 -runs="$ci_runs" "$scratch" "$seeds" >"$log" 2>&1 || rc=$?
      rm -rf "$scratch"
      ;;
    merge)
      scratch=$(mktemp -d)
      "$build/fuzz/$name" "${common[@]}" -set_cover_merge=1 -use_counters=0 "$scratch" "$seeds" "$work" >"$log" 2>&1 || rc=$?
      if [ "$rc" -eq 0 ]; then
        rm -f "$seeds"/*
        cp "$scratch"/* "$seeds"/
      fi
      rm -rf "$scratch"
      ;;
    time) "$build/fuzz/$name" "${common[@]}" -max_total_time="$seconds" "$work" "$seeds" >"$log" 2>&1 || rc=$? ;;
  esac
  echo "$rc" >"$build/$name.rc"
}

echo "==== fuzzing ($mode${isa:+, $isa path}): ${targets[*]} ===="
for name in "${targets[@]}"; do run_target "$name" & done
wait

summary=()
status=0
for name in "${targets[@]}"; do
  log=$build/$name.log
  rc=$(cat "$build/$name.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  if [ "$rc" -ne 0 ]; then
    echo "==== $name failed ===="
    tail -n 60 "$log"
    summary+=("$name: FAILED after ${execs:-?} executions (log $log, inputs in $build/artifacts/$name)")
    status=1
  else
    summary+=("$name: ${execs:-0} executions, ${cov:-0} edges covered")
  fi
done

echo "==== fuzzing ($mode${isa:+, $isa path}) ===="
printf '%s\n' "${summary[@]}"
exit $status
