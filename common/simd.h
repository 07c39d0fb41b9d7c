// The vector width the per-point passes run at, chosen once at run time from
// the processor. Every width gives the same bits: a pass computes several
// points (or carriers) at once, one per vector lane, while every sum keeps
// the order of the scalar code; nothing is ever summed across lanes.
#pragma once

namespace robustfit {

// Scalar is the plain code, the reference the vector passes are checked
// against and the only one off x86-64. Sse2 (2 lanes) is the x86-64
// baseline; Avx2 (4 lanes) and Avx512 (8 lanes, AVX-512F) are compiled as
// separate versions of each pass and run only where the processor and the
// operating system support them.
enum class SimdTarget : int { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

// The target the passes use. At first use it is the widest supported one,
// or, when the environment variable ROBUSTFIT_SIMD names a target
// ("scalar", "sse2", "avx2", "avx512"), the widest supported one not wider
// than that.
SimdTarget simdTarget();

bool simdTargetSupported(SimdTarget target);

// Makes the passes use `target` from now on, in every thread; false (and no
// change) when it is not supported. Results do not depend on it: it is there
// to compare the targets with each other.
bool setSimdTarget(SimdTarget target);

// "scalar", "sse2", "avx2" or "avx512".
const char* simdTargetName(SimdTarget target);

}  // namespace robustfit
