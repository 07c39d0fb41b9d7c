// Dense matrix helpers. The loops follow a fixed summation order so that
// every caller's results are reproducible to the last bit.
#include "common/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "common/lapack.h"
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

template <typename T>
void ensureSize(std::vector<T>& v, Index count) {
  if (static_cast<Index>(v.size()) < count) v.resize(static_cast<std::size_t>(count));
}

// The SVD of a 1 × 1 matrix (a) is U = 1, s = |a|, Vᵀ = sign(a), found
// without rounding, so V·S⁺·Uᵀ is sign(a)·(1/|a|) = 1/a exactly, or +0 when
// s is dropped. Within [1e-100, 1e100] DGESVD does not rescale the matrix
// and produces exactly these factors; outside it (and for zero) LAPACK is
// asked as usual, and an infinity or NaN gives NaN.
bool pseudoInverseOfScalar(double a, double* x) {
  const double magnitude = std::fabs(a);
  if (!(magnitude >= 1e-100 && magnitude <= 1e100)) return false;
  x[0] = magnitude > SINGULAR_TOLERANCE ? 1.0 / a : 0.0;
  return true;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// C = Aᵀ·B for A of r rows and `outputs` columns and B of r rows and
// `columns` columns: C(i, j) = Σ_l A(l, i)·B(l, j), summed from 0 in
// ascending l, at c[j·outputs + i].
void projectScalar(const double* a, Index r, Index outputs, const double* b, Index columns,
                   double* c) {
  for (Index j = 0; j < columns; ++j) {
    const double* bj = b + j * r;
    for (Index i = 0; i < outputs; ++i) {
      const double* ai = a + i * r;
      double sum = 0.0;
      for (Index l = 0; l < r; ++l) sum += ai[l] * bj[l];
      c[j * outputs + i] = sum;
    }
  }
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "common/matrix_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

bool allFinite(const double* values, Index count) {
  for (Index i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

DeterminantWorkspace::DeterminantWorkspace(int maxOrder) { reserve(maxOrder); }

void DeterminantWorkspace::reserve(int maxOrder) { ensureSize(copy_, Index{maxOrder} * maxOrder); }

PseudoInverseWorkspace::PseudoInverseWorkspace(int maxRows, int maxColumns) {
  reserve(maxRows, maxColumns);
}

void PseudoInverseWorkspace::reserve(int maxRows, int maxColumns) {
  const Index m = maxRows, n = maxColumns;
  ensureSize(copy_, m * n);
  ensureSize(singular_, std::min(m, n));
  ensureSize(u_, m * m);
  ensureSize(ut_, m * m);
  ensureSize(vt_, n * n);
  ensureSize(v_, n * n);
  ensureSize(sPlus_, n * m);
  ensureSize(product_, n * m);
  ensureSize(svdWork_, Index{PINV_WORK_FACTOR} * std::max(m, n));
}

double determinant(const double* a, int n, DeterminantWorkspace& work) {
  if (n <= 0) return 1.0;  // the empty product
  if (n == 1) return 1.0 * a[0];
  const Index order = n, count = order * order;
  if (!allFinite(a, count)) return kNaN;
  work.reserve(n);
  double* lu = work.copy_.data();
  std::copy(a, a + count, lu);
  // LU with partial pivoting, column by column: the pivot is the first
  // entry of largest magnitude on or below the diagonal, its row exchanged
  // with the diagonal's, the multipliers below it divided by it and the
  // trailing block updated by their outer product. Done here rather than by
  // LAPACK because some LAPACK builds take a large buffer for every thread
  // that factorises, and wait for ever when the process cannot map one.
  double det = 1.0;
  for (Index j = 0; j < order; ++j) {
    double* column = lu + j * order;
    Index pivot = j;
    for (Index i = j + 1; i < order; ++i)
      if (std::fabs(column[i]) > std::fabs(column[pivot])) pivot = i;
    if (pivot != j) {
      for (Index k = 0; k < order; ++k) std::swap(lu[j + k * order], lu[pivot + k * order]);
      det = -det;
    }
    const double diagonal = column[j];
    det *= diagonal;
    if (diagonal == 0.0) continue;  // nothing below it to eliminate
    for (Index i = j + 1; i < order; ++i) column[i] /= diagonal;
    for (Index k = j + 1; k < order; ++k) {
      double* target = lu + k * order;
      const double factor = target[j];
      for (Index i = j + 1; i < order; ++i) target[i] -= column[i] * factor;
    }
  }
  return det;
}

double determinant(const double* a, int n) {
  DeterminantWorkspace work(n);
  return determinant(a, n, work);
}

void transposeMatrix(const double* a, double* at, int m, int n) {
  const Index rows = m, cols = n;
  if (rows <= 0 || cols <= 0) return;
  if (a == at) {
    // In place: read the whole source before the first write.
    std::vector<double> source(a, a + rows * cols);
    transposeMatrix(source.data(), at, m, n);
    return;
  }
  for (Index i = 0; i < rows; ++i)
    for (Index j = 0; j < cols; ++j) at[i * cols + j] = a[i + j * rows];
}

void multiplyMatrices(const double* a, const double* b, double* c, int m, int k, int p) {
  const Index rows = m, inner = k, cols = p;
  for (Index i = 0; i < rows; ++i) {
    for (Index j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (Index l = 0; l < inner; ++l) sum += a[i + l * rows] * b[l + j * inner];
      c[i + j * rows] = sum;
    }
  }
}

void multiplyTransposed(const double* a, const MatrixShape& shapeA, const double* b,
                        const MatrixShape& shapeB, double* c) {
  ROBUSTFIT_SIMD_CALL(project, projectScalar)
  (a, Index{shapeA.rows}, Index{shapeA.columns}, b, Index{shapeB.columns}, c);
}

void pseudoInverse(const double* a, double* x, int m, int n, PseudoInverseWorkspace& work) {
  // LAPACK rejects empty dimensions as illegal; there is nothing to write.
  if (m <= 0 || n <= 0) return;
  if (m == 1 && n == 1 && pseudoInverseOfScalar(a[0], x)) return;
  const Index rows = m, cols = n, minDim = std::min(rows, cols);
  if (!allFinite(a, rows * cols)) {
    std::fill(x, x + cols * rows, kNaN);
    return;
  }
  work.reserve(m, n);
  std::copy(a, a + rows * cols, work.copy_.begin());

  const LapackInt rowCount = m, columnCount = n;
  const LapackInt lwork = LapackInt{PINV_WORK_FACTOR} * std::max(rowCount, columnCount);
  LapackInt info = 0;
  lapack::dgesvd("A", "A", &rowCount, &columnCount, work.copy_.data(), &rowCount,
                 work.singular_.data(), work.u_.data(), &rowCount, work.vt_.data(), &columnCount,
                 work.svdWork_.data(), &lwork, &info);

  transposeMatrix(work.u_.data(), work.ut_.data(), m, m);
  transposeMatrix(work.vt_.data(), work.v_.data(), n, n);

  double* sPlus = work.sPlus_.data();
  std::fill(sPlus, sPlus + cols * rows, 0.0);
  for (Index i = 0; i < minDim; ++i) {
    const double s = work.singular_[static_cast<std::size_t>(i)];
    if (s > SINGULAR_TOLERANCE || s < -SINGULAR_TOLERANCE) sPlus[i + i * cols] = 1.0 / s;
  }
  multiplyMatrices(work.v_.data(), sPlus, work.product_.data(), n, n, m);
  multiplyMatrices(work.product_.data(), work.ut_.data(), x, n, m, m);
}

void pseudoInverse(const double* a, double* x, int m, int n) {
  PseudoInverseWorkspace work(m, n);
  pseudoInverse(a, x, m, n, work);
}

}  // namespace robustfit
