#!/usr/bin/env bash
# Runs install-deps.sh only when something it provides is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=0
for tool in cmake ninja g++ aarch64-linux-gnu-g++ qemu-aarch64 sox pkg-config readelf \
            ffmpeg sndfile-resample clang-14; do
  command -v "$tool" >/dev/null 2>&1 || missing=1
done
[ -d /usr/src/googletest ] || missing=1
pkg-config --exists sndfile 2>/dev/null || missing=1
/usr/bin/python3 -c "import numpy, scipy, matplotlib" 2>/dev/null || missing=1
ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 || missing=1
if [ "$missing" -ne 0 ]; then bash "$here/install-deps.sh"; fi
