// Runs a test's body once under each vector target this machine can run.
#pragma once

#include "common/simd.h"

namespace robustfit {

// body(target) with each of the scalar, SSE2, AVX2 and AVX-512 targets that
// can be set, set in turn; the target in force before is set again however
// the body ends.
template <typename Body>
void forEachSimdTarget(Body body) {
  struct Restore {
    SimdTarget target = simdTarget();
    ~Restore() { setSimdTarget(target); }
  } restore;
  for (const SimdTarget target :
       {SimdTarget::Scalar, SimdTarget::Sse2, SimdTarget::Avx2, SimdTarget::Avx512})
    if (setSimdTarget(target)) body(target);
}

}  // namespace robustfit
