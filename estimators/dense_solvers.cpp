// SVD through LAPACK with the toolkit's non-finite guard, 3 × 3 helpers, and
// the small solvers that stand in for the SVD where its set-up dominates:
// one-sided Jacobi rotations for 3 × 3 matrices, inverse iteration for the
// least eigenvector of a 9 × 9 scatter.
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

namespace {

// Inverse iterations, at most, and the largest change of the vector's
// entries at which it has settled.
constexpr int INVERSE_ITERATIONS = 40;
constexpr double INVERSE_SETTLED = 1e-15;
// Pivots of the factorisation below this share of the trace are taken at
// it: the solve then grows the vector along the (near) null direction
// sought, as with an exact pivot.
constexpr double PIVOT_FLOOR = 1e-18;

// s = L·D·Lᵀ (L unit lower triangular, column-major in l, d its diagonal):
// the number of negative pivots, which is the number of s's negative
// eigenvalues (Sylvester's inertia), or −1 when a pivot vanishes.
int factorLdl(const double* s, double floor, double* l, double* d) {
  int negative = 0;
  for (int j = 0; j < 9; ++j) {
    double dj = s[j + 9 * j];
    for (int k = 0; k < j; ++k) dj -= l[j + 9 * k] * l[j + 9 * k] * d[k];
    if (std::fabs(dj) < floor) dj = dj < 0.0 ? -floor : floor;
    if (!(dj != 0.0) || !std::isfinite(dj)) return -1;
    d[j] = dj;
    negative += dj < 0.0;
    for (int i = j + 1; i < 9; ++i) {
      double v = s[i + 9 * j];
      for (int k = 0; k < j; ++k) v -= l[i + 9 * k] * l[j + 9 * k] * d[k];
      l[i + 9 * j] = v / dj;
    }
  }
  return negative;
}

// Sweeps of one-sided Jacobi rotations, at most: a 3 × 3 matrix's columns
// are orthogonal to rounding after a handful.
constexpr int RANK_TWO_SWEEPS = 30;

}  // namespace

bool leastEigenvector9(const double* s, const double* start, double* v) {
  if (!allFinite(s, 81)) return false;
  double trace = 0.0;
  for (int i = 0; i < 9; ++i) trace += s[i + 9 * i];
  if (!(trace > 0.0) || !std::isfinite(trace)) return false;
  double l[81], d[9];
  if (factorLdl(s, PIVOT_FLOOR * trace, l, d) < 0) return false;
  double x[9], y[9], norm = 0.0;
  for (int i = 0; i < 9; ++i) norm += start[i] * start[i];
  norm = std::sqrt(norm);
  if (!(norm > 0.0) || !std::isfinite(norm)) return false;
  for (int i = 0; i < 9; ++i) x[i] = start[i] / norm;
  bool settled = false;
  for (int iteration = 0; iteration < INVERSE_ITERATIONS && !settled; ++iteration) {
    // y = s⁻¹·x: L·z = x, then D·w = z, then Lᵀ·y = w.
    for (int i = 0; i < 9; ++i) {
      double value = x[i];
      for (int k = 0; k < i; ++k) value -= l[i + 9 * k] * y[k];
      y[i] = value;
    }
    for (int i = 0; i < 9; ++i) y[i] /= d[i];
    for (int i = 8; i >= 0; --i) {
      double value = y[i];
      for (int k = i + 1; k < 9; ++k) value -= l[k + 9 * i] * y[k];
      y[i] = value;
    }
    double squares = 0.0, dot = 0.0;
    for (int i = 0; i < 9; ++i) {
      squares += y[i] * y[i];
      dot += y[i] * x[i];
    }
    // Normalised, with x's sign, to compare.
    const double scale = (dot < 0.0 ? -1.0 : 1.0) / std::sqrt(squares);
    if (!std::isfinite(scale)) return false;
    double change = 0.0;
    for (int i = 0; i < 9; ++i) {
      const double next = y[i] * scale;
      change = std::max(change, std::fabs(next - x[i]));
      x[i] = next;
    }
    settled = change < INVERSE_SETTLED;
  }
  if (!settled) return false;
  // x's eigenvalue λ = xᵀ·s·x is the least when s − σ·I, σ just above λ, has
  // at most one negative eigenvalue; another eigenvalue below σ means the
  // iteration settled on the wrong one, or the two are too close to part.
  double lambda = 0.0;
  for (int c = 0; c < 9; ++c) {
    double column = 0.0;
    for (int r = 0; r < 9; ++r) column += s[r + 9 * c] * x[r];
    lambda += x[c] * column;
  }
  const double sigma = lambda + std::max(1e-6 * std::fabs(lambda), 1e-14 * trace);
  double shifted[81];
  std::copy(s, s + 81, shifted);
  for (int i = 0; i < 9; ++i) shifted[i + 9 * i] -= sigma;
  const int below = factorLdl(shifted, 0.0, l, d);
  if (below < 0 || below > 1) return false;
  std::copy(x, x + 9, v);
  return true;
}

namespace {

// One-sided Jacobi: rotations on the right, a·V (v starts as I), make a's
// columns orthogonal; they are then U·Σ, their lengths the singular values,
// and v's columns the right singular vectors.
void orthogonaliseColumns3(double* a, double* v) {
  for (int sweep = 0; sweep < RANK_TWO_SWEEPS; ++sweep) {
    bool rotated = false;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        double* ap = a + 3 * p;
        double* aq = a + 3 * q;
        const double alpha = ap[0] * ap[0] + ap[1] * ap[1] + ap[2] * ap[2];
        const double beta = aq[0] * aq[0] + aq[1] * aq[1] + aq[2] * aq[2];
        const double gamma = ap[0] * aq[0] + ap[1] * aq[1] + ap[2] * aq[2];
        // Orthogonal to rounding (or a zero column): no rotation.
        if (!(std::fabs(gamma) > 1e-15 * std::sqrt(alpha * beta))) continue;
        rotated = true;
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t =
            (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double c = 1.0 / std::sqrt(1.0 + t * t), s = c * t;
        for (int r = 0; r < 3; ++r) {
          const double x = ap[r], y = aq[r];
          ap[r] = c * x - s * y;
          aq[r] = s * x + c * y;
          const double vx = v[r + 3 * p], vy = v[r + 3 * q];
          v[r + 3 * p] = c * vx - s * vy;
          v[r + 3 * q] = s * vx + c * vy;
        }
      }
    if (!rotated) break;
  }
}

// The shortest of a's three columns (the first of equal ones).
int shortestColumn3(const double* a) {
  double length[3];
  for (int l = 0; l < 3; ++l)
    length[l] = a[3 * l] * a[3 * l] + a[3 * l + 1] * a[3 * l + 1] + a[3 * l + 2] * a[3 * l + 2];
  return length[0] <= length[1] ? (length[0] <= length[2] ? 0 : 2)
                                : (length[1] <= length[2] ? 1 : 2);
}

}  // namespace

// The product without the shortest orthogonalised column,
// Σ_{l ≠ least} (f·V)_l·v_lᵀ, is the nearest matrix of rank 2.
bool nearestRankTwoJacobi(double* f) {
  if (!allFinite(f, 9)) return false;
  double a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(f, f + 9, a);
  orthogonaliseColumns3(a, v);
  const int least = shortestColumn3(a);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      double sum = 0.0;
      for (int l = 0; l < 3; ++l)
        if (l != least) sum += a[r + 3 * l] * v[c + 3 * l];
      f[r + 3 * c] = sum;
    }
  return true;
}

bool leastRightSingularVector3(const double* m, double* v) {
  if (!allFinite(m, 9)) return false;
  double a[9], rotations[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(m, m + 9, a);
  orthogonaliseColumns3(a, rotations);
  const int least = shortestColumn3(a);
  std::copy(rotations + 3 * least, rotations + 3 * least + 3, v);
  return true;
}

}  // namespace robustfit
