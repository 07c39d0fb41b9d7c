// Includes ROBUSTFIT_SIMD_BODY once per x86-64 target (see
// common/simd_dispatch.h); no include guard, by design. Include it inside
// no namespace, after every standard header the body needs: a header first
// included inside a target region would have its inline functions compiled
// for that target, and the linker may keep that copy for the whole program.
#if ROBUSTFIT_SIMD_X86

#define ROBUSTFIT_SIMD_STRING(x) #x
#if defined(__clang__)
#define ROBUSTFIT_SIMD_TARGET_BEGIN(isa)                                            \
  _Pragma(ROBUSTFIT_SIMD_STRING(                                                     \
      clang attribute push(__attribute__((target(isa))), apply_to = function)))
#define ROBUSTFIT_SIMD_TARGET_END _Pragma("clang attribute pop")
#else
#define ROBUSTFIT_SIMD_TARGET_BEGIN(isa) \
  _Pragma("GCC push_options") _Pragma(ROBUSTFIT_SIMD_STRING(GCC target(isa)))
#define ROBUSTFIT_SIMD_TARGET_END _Pragma("GCC pop_options")
#endif

// AVX-512 with the subsets every AVX-512 processor since 2017 has (F, DQ, BW,
// VL): without DQ a lane mask cannot become a vector in one instruction.
// None of the targets enables FMA: products and sums stay separate.
ROBUSTFIT_SIMD_TARGET_BEGIN("avx512f,avx512dq,avx512bw,avx512vl")
namespace robustfit {
namespace {
namespace simd_avx512 {
#define ROBUSTFIT_SIMD_WIDTH 8
#include "common/simd_lanes-inl.h"
#include ROBUSTFIT_SIMD_BODY
#undef ROBUSTFIT_SIMD_WIDTH
#undef ROBUSTFIT_SIMD_INLINE
}  // namespace simd_avx512
}  // namespace
}  // namespace robustfit
ROBUSTFIT_SIMD_TARGET_END

ROBUSTFIT_SIMD_TARGET_BEGIN("avx2")
namespace robustfit {
namespace {
namespace simd_avx2 {
#define ROBUSTFIT_SIMD_WIDTH 4
#include "common/simd_lanes-inl.h"
#include ROBUSTFIT_SIMD_BODY
#undef ROBUSTFIT_SIMD_WIDTH
#undef ROBUSTFIT_SIMD_INLINE
}  // namespace simd_avx2
}  // namespace
}  // namespace robustfit
ROBUSTFIT_SIMD_TARGET_END

// SSE2 is the x86-64 baseline: no region needed.
namespace robustfit {
namespace {
namespace simd_sse2 {
#define ROBUSTFIT_SIMD_WIDTH 2
#include "common/simd_lanes-inl.h"
#include ROBUSTFIT_SIMD_BODY
#undef ROBUSTFIT_SIMD_WIDTH
#undef ROBUSTFIT_SIMD_INLINE
}  // namespace simd_sse2
}  // namespace
}  // namespace robustfit

#undef ROBUSTFIT_SIMD_TARGET_BEGIN
#undef ROBUSTFIT_SIMD_TARGET_END
#undef ROBUSTFIT_SIMD_STRING
#endif  // ROBUSTFIT_SIMD_X86
