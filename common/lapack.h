// Declarations of the two LAPACK routines the toolkit calls (32-bit integer
// interface, arguments by reference). The trailing lengths are the hidden
// string-length arguments that Fortran compilers pass for CHARACTER options.
#pragma once

#include <cstddef>

namespace robustfit {

using LapackInt = int;

}  // namespace robustfit

extern "C" {
void dgetrf_(const robustfit::LapackInt* m, const robustfit::LapackInt* n, double* a,
             const robustfit::LapackInt* lda, robustfit::LapackInt* ipiv,
             robustfit::LapackInt* info);

void dgesvd_(const char* jobu, const char* jobvt, const robustfit::LapackInt* m,
             const robustfit::LapackInt* n, double* a, const robustfit::LapackInt* lda,
             double* s, double* u, const robustfit::LapackInt* ldu, double* vt,
             const robustfit::LapackInt* ldvt, double* work,
             const robustfit::LapackInt* lwork, robustfit::LapackInt* info,
             std::size_t jobuLength, std::size_t jobvtLength);
}
