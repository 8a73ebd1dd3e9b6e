# Object libraries per instruction set. Each is compiled with its own flags
# and with KELSRC_ISA naming the inline namespace its internal headers open,
# so nothing compiled for one set can be linked into code of another.
include_guard(GLOBAL)

set(KELSRC_FORCE_ISA "" CACHE STRING
  "Build the library to use only this path besides scalar (Scalar, Sse41, Avx2, Neon); empty picks at run time")

# The processor families each set belongs to.
set(_kelsrc_x86 FALSE)
set(_kelsrc_arm64 FALSE)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(_kelsrc_x86 TRUE)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(_kelsrc_arm64 TRUE)
endif()

# kelsrc_isa_objects(<out-var>): creates an object library for each set
# that has sources and belongs to the target processor, returns their
# names, and sets the KELSRC_HAVE_<SET> definitions on target kelsrc_isa_flags.
# A build forced to one path leaves out the sets it can never choose, which
# would only add their (long) compiles to every forced build.
function(kelsrc_isa_objects out_var)
  set(libs "")
  set(defs "")
  string(TOUPPER "${KELSRC_FORCE_ISA}" forced)
  foreach(isa SSE41 AVX2 NEON)
    if(isa STREQUAL "NEON")
      set(applies ${_kelsrc_arm64})
    else()
      set(applies ${_kelsrc_x86})
    endif()
    if(forced AND NOT forced STREQUAL isa)
      set(applies FALSE)
    endif()
    if(applies AND KELSRC_ISA_${isa}_SOURCES)
      string(TOLOWER ${isa} isa_lower)
      set(lib kelsrc_isa_${isa_lower})
      add_library(${lib} OBJECT ${KELSRC_ISA_${isa}_SOURCES})
      target_link_libraries(${lib} PRIVATE kelsrc_build_options)
      target_compile_options(${lib} PRIVATE ${KELSRC_ISA_${isa}_FLAGS})
      if(KELSRC_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # Clang's pointer-overflow check on these objects' inlined walks
        # takes most of their compile (avx2: about 13 minutes, 2 without
        # it). Address checks stay; the sanitizer suite (GCC, every UBSan
        # check) runs these objects through the kernel gate.
        target_compile_options(${lib} PRIVATE -fno-sanitize=pointer-overflow)
      endif()
      target_compile_definitions(${lib} PRIVATE KELSRC_ISA=${isa_lower})
      list(APPEND libs ${lib})
      list(APPEND defs KELSRC_HAVE_${isa})
    endif()
  endforeach()
  set(${out_var} ${libs} PARENT_SCOPE)
  set(KELSRC_HAVE_ISA_DEFINITIONS ${defs} PARENT_SCOPE)
endfunction()
