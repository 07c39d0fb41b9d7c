// Dense matrix helpers on column-major arrays: entry (i, j) of an r × c matrix
// is element i + j·r. Products and the transpose are plain loops whose
// summation order is part of the results; the determinant is an LU
// factorisation of its own, the pseudo-inverse hands its SVD to LAPACK.
#pragma once

#include <cstddef>
#include <vector>

#include "common/lapack.h"

namespace robustfit {

// Offsets and element counts are 64-bit; dimensions are ints. LAPACK gets
// them as LapackInt, 32 or 64 bits as built (common/lapack.h).
using Index = std::ptrdiff_t;

// Singular values and determinants whose magnitude is not above this are
// treated as zero. The tolerance is absolute.
constexpr double SINGULAR_TOLERANCE = 1e-15;

// Workspace length of the pseudo-inverse's SVD, per unit of max(rows, cols).
constexpr int PINV_WORK_FACTOR = 5000;

// {rows, columns} of a column-major matrix, as taken by multiplyTransposed.
struct MatrixShape {
  int rows;
  int columns;
};

// Scratch of determinant() for matrices up to maxOrder × maxOrder; sized once,
// reused for every call.
class DeterminantWorkspace {
 public:
  explicit DeterminantWorkspace(int maxOrder = 0);
  void reserve(int maxOrder);

 private:
  friend double determinant(const double* a, int n, DeterminantWorkspace& work);
  std::vector<double> copy_;
};

// Scratch of pseudoInverse() for matrices of at most maxRows × maxColumns.
class PseudoInverseWorkspace {
 public:
  PseudoInverseWorkspace(int maxRows = 0, int maxColumns = 0);
  void reserve(int maxRows, int maxColumns);

 private:
  friend void pseudoInverse(const double* a, double* x, int m, int n,
                            PseudoInverseWorkspace& work);
  std::vector<double> copy_, singular_, u_, ut_, vt_, v_, sPlus_, product_, svdWork_;
};

// True when none of the `count` values is an infinity or a NaN.
bool allFinite(const double* values, Index count);

// LAPACK's factorisations are never handed a non-finite entry: some builds
// loop for ever on one. determinant() and pseudoInverse() give NaN for such a
// matrix instead, the value the arithmetic would reach anyway.

// det A of the n × n matrix A by LU factorisation with partial pivoting
// (the first entry of largest magnitude in its column): the product of U's
// diagonal in ascending order, negated once per row exchange. A singular
// matrix gives 0 (possibly −0); the 0 × 0 matrix gives 1; for n ≥ 2 a matrix
// with a non-finite entry gives NaN (a 1 × 1 matrix gives its entry).
double determinant(const double* a, int n, DeterminantWorkspace& work);
double determinant(const double* a, int n);

// At (n × m) = transpose of A (m × n). At may be the same array as A.
void transposeMatrix(const double* a, double* at, int m, int n);

// C (m × p) = A (m × k) · B (k × p); C(i, j) starts at 0 and accumulates
// A(i, l)·B(l, j) for ascending l. C must not overlap A or B. A d-vector
// passed with m = 1 acts as a 1 × d row.
void multiplyMatrices(const double* a, const double* b, double* c, int m, int k, int p);

// C (a × b) = Aᵀ·B with A of shapeA = {r, a} and B of r rows and
// shapeB.columns = b columns (shapeB.rows is not consulted). Each entry is a
// dot product summed from 0 in ascending row order. C must not overlap A or B.
void multiplyTransposed(const double* a, const MatrixShape& shapeA, const double* b,
                        const MatrixShape& shapeB, double* c);

// X (n × m) = Moore–Penrose pseudo-inverse V·S⁺·Uᵀ of A (m × n), from DGESVD
// with LWORK = PINV_WORK_FACTOR·max(m, n). Singular values with magnitude not
// above SINGULAR_TOLERANCE (and NaNs) are dropped. Writes nothing when m or n
// is 0; a matrix with a non-finite entry gives a NaN pseudo-inverse.
void pseudoInverse(const double* a, double* x, int m, int n, PseudoInverseWorkspace& work);
void pseudoInverse(const double* a, double* x, int m, int n);

}  // namespace robustfit
