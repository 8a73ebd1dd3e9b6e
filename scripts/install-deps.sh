#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need.
set -euo pipefail
packages=(cmake ninja-build g++ gcc libgtest-dev googletest libbenchmark-dev
          g++-aarch64-linux-gnu qemu-user libsndfile1-dev sox pkg-config binutils
          clang-14 libclang-rt-14-dev)
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"
