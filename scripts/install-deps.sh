#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the tool and the quality
# report need.
set -euo pipefail
packages=(cmake ninja-build g++ gcc libgtest-dev googletest
          g++-aarch64-linux-gnu qemu-user libsndfile1-dev sox pkg-config binutils
          ffmpeg samplerate-programs python3 python3-numpy python3-scipy python3-matplotlib
          clang-14 libclang-rt-14-dev)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
