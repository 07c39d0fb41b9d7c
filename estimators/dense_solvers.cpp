// SVD through LAPACK with the toolkit's non-finite guard, and 3 × 3 helpers.
#include "estimators/dense_solvers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/lapack.h"
#include "common/matrix.h"

namespace robustfit {

// JOBU "A" fills a full rows × rows u even when cols is smaller, so the caller must size it for
// that; JOBVT "N" skips the right vectors, which is why a single double stands in for vt. A false
// from a nonzero info comes after LAPACK has run, so the outputs may already hold partial results.
bool leftSingularVectors(const double* a, int rows, int cols, double* u, double* singular) {
  const Index count = Index{rows} * cols;
  if (rows <= 0 || cols <= 0 || !allFinite(a, count)) return false;
  // dgesvd overwrites its input matrix, and `a` is const.
  std::vector<double> copy(a, a + count);
  // dgesvd needs max(3·min + max, 5·min) doubles of the two sizes. For 9 × 4 that is 21, and this
  // gives 46.
  std::vector<double> work(static_cast<std::size_t>(5 * std::max(rows, cols) + 1));
  double vt = 0.0;
  const LapackInt m = rows, n = cols, lwork = static_cast<LapackInt>(work.size());
  LapackInt info = 0;
  lapack::dgesvd("A", "N", &m, &n, copy.data(), &m, singular, u, &m, &vt, &n, work.data(),
                 &lwork, &info);
  return info == 0;
}

// Works on a copy and writes f only after LAPACK succeeds, so a false return leaves f as it was.
bool nearestRankTwo(double* f) {
  if (!allFinite(f, 9)) return false;
  std::vector<double> copy(f, f + 9), u(9), vt(9), work(64);
  double s[3];
  const LapackInt three = 3, lwork = static_cast<LapackInt>(work.size());
  LapackInt info = 0;
  lapack::dgesvd("A", "A", &three, &three, copy.data(), &three, s, u.data(), &three, vt.data(),
                 &three, work.data(), &lwork, &info);
  if (info != 0) return false;
  // f = Σ_{l<2} s_l·u_l·v_lᵀ
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      f[r + 3 * c] = s[0] * u[r] * vt[0 + 3 * c] + s[1] * u[r + 3] * vt[1 + 3 * c];
  return true;
}

void normaliseFrobenius(double* m) {
  double squares = 0.0;
  for (int e = 0; e < 9; ++e) squares += m[e] * m[e];
  const double norm = std::sqrt(squares);
  if (norm > 0.0 && std::isfinite(norm))
    for (int e = 0; e < 9; ++e) m[e] /= norm;
}

// `at` must not overlap `a`: in place, a[3] would be overwritten by a[1] before it is read for
// at[1].
void transpose3(const double* a, double* at) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) at[r + 3 * c] = a[c + 3 * r];
}

void multiply3(const double* a, const double* b, double* c) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      double sum = 0.0;
      for (int l = 0; l < 3; ++l) sum += a[i + 3 * l] * b[l + 3 * j];
      c[i + 3 * j] = sum;
    }
}

bool invert3(const double* a, double* inverse) {
  const auto at = [a](int r, int c) { return a[r + 3 * c]; };
  double cof[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cyclic indices build the cofactor's sign in. For r = 0, c = 1 they give a(1,2)·a(2,0) −
      // a(1,0)·a(2,2), already the negated minor.
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r + 3 * c] = at(r1, c1) * at(r2, c2) - at(r1, c2) * at(r2, c1);
    }
  const double det = at(0, 0) * cof[0] + at(0, 1) * cof[3] + at(0, 2) * cof[6];
  if (det == 0.0 || !std::isfinite(det)) return false;
  // inverse(i, j) = cofactor(j, i) / det
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inverse[i + 3 * j] = cof[j + 3 * i] / det;
  return true;
}

}  // namespace robustfit
