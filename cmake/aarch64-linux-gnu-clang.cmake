# Cross-build for AArch64 Linux with Clang (the compiler Android's NDK uses),
# against Debian's GCC cross toolchain: its headers, libstdc++, binutils and
# linker, so nothing beyond clang itself is needed. The search paths and the
# qemu emulator are the GCC cross-build's; only the compilers differ.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
# Debian's GCC links with --as-needed; Clang's driver does not, and would
# record libstdc++, libm and libgcc_s as needed by a library that calls
# nothing in them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,--as-needed)
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--as-needed)
