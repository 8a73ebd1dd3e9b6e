# The library's sources, folder by folder in the order data flows through
# them. Each instruction set's files are listed separately: they are built as
# object libraries of their own with their own flags (KelsrcIsa.cmake).
set(KELSRC_CORE_SOURCES src/core/isa.cpp)
set(KELSRC_TABLES_SOURCES src/tables/prototype_tables.cpp src/tables/one_wing_rows.cpp src/tables/ratio_analysis.cpp)
set(KELSRC_KERNELS_SOURCES
  src/kernels/arbitrary_setup.cpp
  src/kernels/coef_bank.cpp
  src/kernels/kernel_dispatch.cpp
  src/kernels/rate_glide.cpp
  src/kernels/scalar_kernels.cpp)
set(KELSRC_ENGINE_SOURCES
  src/engine/block_drivers.cpp
  src/engine/input_loop_dispatch.cpp
  src/engine/mode_select.cpp
  src/engine/rational_setup.cpp)
set(KELSRC_CHANNELS_SOURCES src/channels/channel_move_dispatch.cpp src/channels/downmix.cpp src/channels/upmix.cpp)
set(KELSRC_API_SOURCES src/api/converter_lifecycle.cpp src/api/process.cpp src/api/version.cpp)
set(KELSRC_MULTICHANNEL_SOURCES src/multichannel/group_moves.cpp src/multichannel/multichannel.cpp)

set(KELSRC_GENERIC_SOURCES
  ${KELSRC_CORE_SOURCES}
  ${KELSRC_TABLES_SOURCES}
  ${KELSRC_KERNELS_SOURCES}
  ${KELSRC_ENGINE_SOURCES}
  ${KELSRC_CHANNELS_SOURCES}
  ${KELSRC_API_SOURCES}
  ${KELSRC_MULTICHANNEL_SOURCES})

# Per instruction set: the files and the flags they are compiled with. A set
# is built only for the processor family it belongs to.
set(KELSRC_ISA_SSE41_SOURCES
  src/kernels/x86/sse41_kernels.cpp
  src/engine/x86/sse41_input_loops.cpp
  src/channels/x86/sse41_channel_moves.cpp
  src/multichannel/x86/sse41_group_moves.cpp)
set(KELSRC_ISA_SSE41_FLAGS -msse4.1)
set(KELSRC_ISA_AVX2_SOURCES
  src/kernels/x86/avx2_kernels.cpp
  src/engine/x86/avx2_input_loops.cpp)
set(KELSRC_ISA_AVX2_FLAGS -mavx2 -mfma)
set(KELSRC_ISA_NEON_SOURCES
  src/kernels/arm/neon_kernels.cpp
  src/engine/arm/neon_input_loops.cpp
  src/channels/arm/neon_channel_moves.cpp
  src/multichannel/arm/neon_group_moves.cpp)
set(KELSRC_ISA_NEON_FLAGS "")
