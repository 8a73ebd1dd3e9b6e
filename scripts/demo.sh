#!/usr/bin/env bash
# Builds the command-line tool and converts its built-in demo signal
# (44100 Hz sweep and tones) to 48000 Hz.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native --target kelsrc-resample >/dev/null
./build/native/tools/kelsrc-resample/kelsrc-resample --demo "${1:-kelsrc-demo-48k.wav}"
