// The LAPACK routines the toolkit calls, in one place. Two build-time
// choices, given as compile definitions (CMake sets them from the options of
// the same names; a `mex` build passes them as -D flags):
//
//   ROBUSTFIT_LAPACK_ILP64          defined: the integer arguments are 64-bit
//                                   (std::ptrdiff_t), as MATLAB's libmwlapack
//                                   and every ILP64 build take them; not
//                                   defined: 32-bit int, the system LAPACK's.
//   ROBUSTFIT_LAPACK_SYMBOL_SUFFIX  the text appended to a routine's base name
//                                   to form its symbol: `_` when not defined
//                                   (dgesvd_), empty for MATLAB on Windows
//                                   (dgesvd), `_64_` for ILP64 libraries whose
//                                   symbols carry that suffix (dgesvd_64_).
//
// The code calls robustfit::lapack::dgesvd and ::dgetrf, which pass every
// argument by reference and add the hidden string-length arguments that
// Fortran compilers pass for CHARACTER options (a library that does not take
// them ignores them).
#pragma once

#include <cstddef>
#include <limits>

#ifndef ROBUSTFIT_LAPACK_SYMBOL_SUFFIX
#define ROBUSTFIT_LAPACK_SYMBOL_SUFFIX _
#endif
#define ROBUSTFIT_LAPACK_PASTE_(base, suffix) base##suffix
#define ROBUSTFIT_LAPACK_PASTE(base, suffix) ROBUSTFIT_LAPACK_PASTE_(base, suffix)
// The symbol of LAPACK routine `base` (dgesvd → dgesvd_ by default).
#define ROBUSTFIT_LAPACK_SYMBOL(base) ROBUSTFIT_LAPACK_PASTE(base, ROBUSTFIT_LAPACK_SYMBOL_SUFFIX)

namespace robustfit {

#ifdef ROBUSTFIT_LAPACK_ILP64
using LapackInt = std::ptrdiff_t;
#else
using LapackInt = int;
#endif

// The largest dimension, leading dimension or workspace length LAPACK takes.
constexpr long long LAPACK_INT_MAX = std::numeric_limits<LapackInt>::max();

}  // namespace robustfit

extern "C" {
void ROBUSTFIT_LAPACK_SYMBOL(dgetrf)(const robustfit::LapackInt* m, const robustfit::LapackInt* n,
                                     double* a, const robustfit::LapackInt* lda,
                                     robustfit::LapackInt* ipiv, robustfit::LapackInt* info);

void ROBUSTFIT_LAPACK_SYMBOL(dgesvd)(const char* jobu, const char* jobvt,
                                     const robustfit::LapackInt* m, const robustfit::LapackInt* n,
                                     double* a, const robustfit::LapackInt* lda, double* s,
                                     double* u, const robustfit::LapackInt* ldu, double* vt,
                                     const robustfit::LapackInt* ldvt, double* work,
                                     const robustfit::LapackInt* lwork,
                                     robustfit::LapackInt* info, std::size_t jobuLength,
                                     std::size_t jobvtLength);
}

namespace robustfit {
namespace lapack {

// LU factorisation with partial pivoting (DGETRF).
inline void dgetrf(const LapackInt* m, const LapackInt* n, double* a, const LapackInt* lda,
                   LapackInt* ipiv, LapackInt* info) {
  ROBUSTFIT_LAPACK_SYMBOL(dgetrf)(m, n, a, lda, ipiv, info);
}

// Singular value decomposition (DGESVD); jobu and jobvt are one letter each.
inline void dgesvd(const char* jobu, const char* jobvt, const LapackInt* m, const LapackInt* n,
                   double* a, const LapackInt* lda, double* s, double* u, const LapackInt* ldu,
                   double* vt, const LapackInt* ldvt, double* work, const LapackInt* lwork,
                   LapackInt* info) {
  ROBUSTFIT_LAPACK_SYMBOL(dgesvd)(jobu, jobvt, m, n, a, lda, s, u, ldu, vt, ldvt, work, lwork,
                                  info, 1, 1);
}

}  // namespace lapack
}  // namespace robustfit
