#!/usr/bin/env bash
# Builds the concurrency test with ThreadSanitizer and runs it: converters
# and groups in many threads, two groups taking turns over one work buffer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELSRC_TSAN=ON -DKELSRC_BUILD_TOOL=OFF >/dev/null
cmake --build "$build" -j "${KELSRC_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target concurrency_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "$build/tests/concurrency_test"
