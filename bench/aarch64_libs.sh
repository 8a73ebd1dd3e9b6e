# Sourced by the AArch64 instruction-count scripts: cross-builds the static
# library twice, forced scalar into $work/scalar and with its Advanced SIMD
# path into $work/neon. Needs root, work and jobs set.
build_lib() {  # <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" "$@" >/dev/null
  cmake --build "$dir" --target kelsrc_static -j "$jobs" >/dev/null
}
build_lib "$work/scalar" -DKELSRC_FORCE_ISA=Scalar
build_lib "$work/neon"
