# Cross-build for AArch64 Linux with Clang (the compiler Android's NDK uses),
# against Debian's GCC cross toolchain: its headers, libstdc++, binutils and
# linker, so nothing beyond clang itself is needed. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
# Debian's GCC links with --as-needed; Clang's driver does not, and would
# record libstdc++, libm and libgcc_s as needed by a library that calls
# nothing in them.
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,--as-needed)
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--as-needed)
