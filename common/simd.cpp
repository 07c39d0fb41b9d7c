// Choice of the vector target: the processor's features (which include the
// operating system's support for the wider registers) and the environment
// override, read once.
#include "common/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Ordered from narrowest to widest: initialTarget() keeps the last supported entry as the widest,
// so a new target must go in at its rank.
constexpr SimdTarget kTargets[] = {SimdTarget::Scalar, SimdTarget::Sse2, SimdTarget::Avx2,
                                   SimdTarget::Avx512};

bool supportedByProcessor(SimdTarget target) {
  switch (target) {
    case SimdTarget::Scalar:
      return true;
#if ROBUSTFIT_SIMD_X86
    case SimdTarget::Sse2:
      return true;
    case SimdTarget::Avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case SimdTarget::Avx512:
      // Every subset the AVX-512 code is compiled for (simd_for_each_target.h).
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
    // Without ROBUSTFIT_SIMD_X86 the vector cases are compiled out and land here, which leaves
    // Scalar as the one supported target.
    default:
      return false;
  }
}

SimdTarget initialTarget() {
  SimdTarget widest = SimdTarget::Scalar;
  for (SimdTarget t : kTargets)
    if (supportedByProcessor(t)) widest = t;
  const char* requested = std::getenv("ROBUSTFIT_SIMD");
  if (requested) {
    // A name that matches no entry exactly, case included, is ignored and the widest target is
    // used. A known but unsupported one steps down: "avx512" on a processor with AVX2 at most
    // gives Avx2. Scalar, being supported everywhere, ends the descent.
    for (SimdTarget t : kTargets) {
      if (std::strcmp(requested, simdTargetName(t)) != 0) continue;
      while (!supportedByProcessor(t)) t = static_cast<SimdTarget>(static_cast<int>(t) - 1);
      return t;
    }
  }
  return widest;
}

std::atomic<int>& current() {
  // Initialised on first use, which C++ makes safe when several threads arrive together; later
  // changes to the environment have no effect.
  static std::atomic<int> target{static_cast<int>(initialTarget())};
  return target;
}

}  // namespace

SimdTarget simdTarget() {
  return static_cast<SimdTarget>(current().load(std::memory_order_relaxed));
}

bool simdTargetSupported(SimdTarget target) { return supportedByProcessor(target); }

bool setSimdTarget(SimdTarget target) {
  // A refused target leaves the current choice as it was.
  if (!supportedByProcessor(target)) return false;
  current().store(static_cast<int>(target), std::memory_order_relaxed);
  return true;
}

// These strings are also the values ROBUSTFIT_SIMD is compared with, so renaming one changes what
// users must set.
const char* simdTargetName(SimdTarget target) {
  switch (target) {
    case SimdTarget::Scalar: return "scalar";
    case SimdTarget::Sse2: return "sse2";
    case SimdTarget::Avx2: return "avx2";
    case SimdTarget::Avx512: return "avx512";
  }
  return "unknown";
}

}  // namespace robustfit
