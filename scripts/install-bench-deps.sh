#!/usr/bin/env bash
# Installs the Debian packages the benchmarks need: the peer resamplers they
# compare against. CI does not build the benchmarks, so these stay out of
# install-deps.sh.
set -euo pipefail
packages=(libswresample-dev libavutil-dev libsoxr-dev libspeexdsp-dev libzita-resampler-dev
          libsamplerate0-dev pkg-config)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
