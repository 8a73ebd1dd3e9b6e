// Every inline function and type in the library's internal headers lives in
// an inline namespace named after the instruction set the including file is
// compiled for (KELSRC_ISA, set per object library by the build). An inline
// helper compiled into an AVX2 file is then a different symbol from the same
// helper in plain code, so the linker can never hand the AVX2 copy to a
// caller on a processor without AVX2.
#pragma once

#ifndef KELSRC_ISA
#define KELSRC_ISA generic
#endif

#define KELSRC_ISA_NAMESPACE_BEGIN inline namespace KELSRC_ISA {
#define KELSRC_ISA_NAMESPACE_END }
