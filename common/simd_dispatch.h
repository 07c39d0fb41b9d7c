// How a file's vector passes are compiled and called.
//
// A file with vector passes writes them in a companion header
// "<file>_simd-inl.h" and includes common/simd_for_each_target.h after
// naming it in ROBUSTFIT_SIMD_BODY. That header includes the companion once
// per x86-64 target, each time inside a region compiled for the target's
// instruction set (SSE2, AVX2, AVX-512) and in its own namespace:
// simd_sse2, simd_avx2, simd_avx512, within the file's unnamed namespace.
// There the lane count W, the vector type Vec and the helpers of
// common/simd_lanes-inl.h are those of the target. So every function of a
// pass is compiled for its target (a function compiled for the baseline and
// then inlined into an AVX-512 one would have had its wide operations split
// up already), and the wider code runs only where simdTarget() chose it.
//
// ROBUSTFIT_SIMD_CALL(pass, plain) is the function to call for the current
// target: the target's version of `pass` or, for the scalar target (and on
// other processors and compilers, where nothing else is compiled), `plain`.
// All versions have the same signature.
//
// This is plain GCC and Clang (target regions, vector extensions, one
// processor check per process): no library to find, so the four ways of
// building (CMake, mkoctfile, MATLAB's mex, pip) stay as they are, and no
// ifunc, which the compiler's own function multiversioning needs and
// Windows and macOS lack. The passes are written with explicit lanes, as
// automatic vectorisation would not keep the order of a sum over points.
#pragma once

#include "common/simd.h"

#if defined(__x86_64__) && (defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12))
#define ROBUSTFIT_SIMD_X86 1
// For the square roots; the intrinsics carry their own target attributes.
#include <immintrin.h>
#else
#define ROBUSTFIT_SIMD_X86 0
#endif

namespace robustfit {
namespace simd {

template <class Function>
Function chooseFor(SimdTarget target, Function avx512, Function avx2, Function sse2,
                   Function scalar) {
  switch (target) {
    case SimdTarget::Avx512: return avx512;
    case SimdTarget::Avx2: return avx2;
    case SimdTarget::Sse2: return sse2;
    case SimdTarget::Scalar: break;
  }
  return scalar;
}

}  // namespace simd
}  // namespace robustfit

#if ROBUSTFIT_SIMD_X86
#define ROBUSTFIT_SIMD_CALL(pass, plain)                                                   \
  ::robustfit::simd::chooseFor(::robustfit::simdTarget(), simd_avx512::pass, simd_avx2::pass, \
                               simd_sse2::pass, plain)
#else
#define ROBUSTFIT_SIMD_CALL(pass, plain) plain
#endif
