#!/usr/bin/env bash
# Builds kelsrc-resample, converts the fixed test signals with it and with
# sox, ffmpeg and sndfile-resample, and writes docs/quality/ (figures,
# README.md, measurements.json).
#   --quick   test the measuring code, draw into build/quality-report/
#             instead and check kelsrc's figures against the committed
#             docs/quality/measurements.json
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native --target kelsrc-resample >/dev/null
# Debian's numpy, scipy and matplotlib belong to the system interpreter.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for arg in "$@"; do
  if [ "$arg" = "--quick" ]; then
    (cd tools/quality-report && "$python" -m unittest -q test_report)
  fi
done
exec "$python" tools/quality-report/report.py \
  --tool "$root/build/native/tools/kelsrc-resample/kelsrc-resample" "$@"
