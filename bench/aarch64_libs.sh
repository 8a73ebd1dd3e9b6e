# Sourced by the AArch64 instruction-count scripts: cross-builds the static
# library twice, forced scalar into $work/scalar and with its Advanced SIMD
# path into $work/neon. Needs root, work and jobs set.
#
# KELSRC_A64_TOOLCHAIN picks the compiler: gcc (default,
# cmake/aarch64-linux-gnu.cmake) or clang (cmake/aarch64-linux-gnu-clang.cmake,
# the compiler Android's NDK uses). Both libraries and the driver are built
# with it; $a64_cxx is the driver's compiler command. Each toolchain builds
# into its own folder under $work, so the two sets of objects stay side by side.
case ${KELSRC_A64_TOOLCHAIN:-gcc} in
  gcc) a64_toolchain="$root/cmake/aarch64-linux-gnu.cmake"; a64_cxx=(aarch64-linux-gnu-g++) ;;
  clang) a64_toolchain="$root/cmake/aarch64-linux-gnu-clang.cmake"
    a64_cxx=(clang++-14 --target=aarch64-linux-gnu -Wl,--as-needed)
    work="$work/clang"; mkdir -p "$work" ;;
  *) echo "KELSRC_A64_TOOLCHAIN: gcc or clang, not '$KELSRC_A64_TOOLCHAIN'" >&2; exit 2 ;;
esac
build_lib() {  # <dir> <extra cmake args...>
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELSRC_BUILD_TESTS=OFF -DKELSRC_BUILD_TOOL=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$a64_toolchain" "$@" >/dev/null
  cmake --build "$dir" --target kelsrc_static -j "$jobs" >/dev/null
}
build_lib "$work/scalar" -DKELSRC_FORCE_ISA=Scalar
build_lib "$work/neon"
