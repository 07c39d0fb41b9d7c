// Argument checks shared by the MEX gateways. Every check raises through one
// function wrapping mexErrMsgIdAndTxt, with an identifier "<routine>:<reason>"
// and a message naming the argument, what was expected and what was given.
// Checks allocate nothing, so a gateway can run them all before its first
// allocation. Likely mistakes that are still valid input get a warning with
// an identifier of the same form, which users can silence by identifier.
//
// The gateways build with either MEX API: the separate-complex one (the
// default of `mex`) and the interleaved-complex one (`mex -R2018a`, which
// defines MX_HAS_INTERLEAVED_COMPLEX to 1). Array data is reached only
// through realData() below, and sizes cross the boundary as mwSize/mwIndex.
#pragma once

#include <cstddef>
#include <exception>
#include <new>

#include "common/mean_shift.h"
#include "mex.h"

// printf-style checking of the message arguments where the compiler has it
// (GCC, Clang); MATLAB's mex on Windows may use MSVC.
#if defined(__GNUC__)
#define ROBUSTFIT_PRINTF_LIKE(formatIndex, firstArgument) \
  __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define ROBUSTFIT_PRINTF_LIKE(formatIndex, firstArgument)
#endif

namespace robustfit {
namespace mex {

// The elements of a real double array (null when empty): mxGetDoubles with
// the interleaved-complex API, mxGetPr with the separate-complex one.
inline double* realData(mxArray* array) {
#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
  return mxGetDoubles(array);
#else
  return mxGetPr(array);
#endif
}
inline const double* realData(const mxArray* array) {
#if defined(MX_HAS_INTERLEAVED_COMPLEX) && MX_HAS_INTERLEAVED_COMPLEX
  return mxGetDoubles(array);
#else
  return mxGetPr(array);
#endif
}

// A real number as message text: the shortest of %.6g … %.17g that reads
// back as the same double, so that a value such as 1.0000000000000004 is
// not shown as 1; NaN, Inf and -Inf as Octave spells them.
class RealText {
 public:
  explicit RealText(double value);
  const char* c_str() const { return text_; }

 private:
  char text_[32];
};

// Has the host release the core's kept threads before it unloads this
// plug-in (mexAtExit); each gateway call registers it.
void releaseThreadsOnUnload();

class Gateway {
 public:
  Gateway(const char* routine, int nlhs, int nrhs, const mxArray* prhs[])
      : routine_(routine), nlhs_(nlhs), nrhs_(nrhs), prhs_(prhs) {
    releaseThreadsOnUnload();
  }

  [[noreturn]] void fail(const char* reason, const char* format, ...) const
      ROBUSTFIT_PRINTF_LIKE(3, 4);
  // A warning "<routine>:<reason>" through mexWarnMsgIdAndTxt; the call goes
  // on unless the user has turned that warning into an error.
  void warn(const char* reason, const char* format, ...) const ROBUSTFIT_PRINTF_LIKE(3, 4);

  void requireInputCount(int expected) const;
  void requireOutputCountAtMost(int most) const;

  // Input `number` (1-based) as a real, non-sparse double array; returns its
  // data (null when empty).
  const double* requireRealDouble(int number, const char* name) const;
  // As requireRealDouble, with at least `count` elements.
  const double* requireElements(int number, const char* name, std::size_t count) const;
  // First element of a real double input, finite, truncated toward zero and
  // within [lowest, highest].
  int readIntScalar(int number, const char* name, int lowest, int highest) const;
  // First element of a real double input, finite and within [lowest, highest].
  double readRealScalar(int number, const char* name, double lowest, double highest) const;
  // First element of a real double or logical input; set when not 0 (NaN is set).
  bool readFlag(int number, const char* name) const;
  // "Epanechnikov", "Gaussian" or "Tukey", matched exactly.
  KernelType readKernelName(int number, const char* name) const;
  // Each of the `count` values, truncated toward zero, lies in 1 … pointCount.
  void requirePointNumbers(int number, const char* name, const double* values,
                           std::size_t count, int pointCount) const;
  // Workspace lengths that LAPACK's integers can hold: 5·max(m, f·h) and
  // PINV_WORK_FACTOR·k. Within reach of valid sizes only with LAPACK's
  // 32-bit interface; with the 64-bit one (ROBUSTFIT_LAPACK_ILP64) only an
  // f·h beyond 1.8e18 fails.
  void requireLapackSizes(int carrierDim, int constraintCount, int carriersPerPoint,
                          int subsetSize) const;

  std::size_t rows(int number) const { return mxGetM(prhs_[number - 1]); }
  std::size_t columns(int number) const { return mxGetN(prhs_[number - 1]); }
  int outputCount() const { return nlhs_; }

  // Runs the core; a C++ exception becomes a MEX error, raised only after the
  // core's stack has unwound.
  template <typename Body>
  void runCore(Body&& body) const {
    const char* reason = nullptr;
    char message[256] = {0};
    try {
      body();
      return;
    } catch (const std::bad_alloc&) {
      reason = "outOfMemory";
      copyMessage(message, sizeof message, "not enough memory for the working arrays");
    } catch (const std::exception& e) {
      reason = "failed";
      copyMessage(message, sizeof message, e.what());
    } catch (...) {
      reason = "failed";
      copyMessage(message, sizeof message, "unexpected failure");
    }
    fail(reason, "%s", message);
  }

 private:
  const mxArray* input(int number) const { return prhs_[number - 1]; }
  static void copyMessage(char* out, std::size_t size, const char* text);
  void describe(const mxArray* array, char* out, std::size_t size) const;

  const char* routine_;
  int nlhs_;
  int nrhs_;
  const mxArray** prhs_;
};

// count·factor, or false when the product overflows 64 bits.
bool multiplyCount(std::size_t count, std::size_t factor, std::size_t& product);

}  // namespace mex
}  // namespace robustfit
