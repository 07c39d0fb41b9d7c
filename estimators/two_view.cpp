// Normalisation of matched points.
#include "estimators/two_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/matrix.h"
#include "estimators/dense_solvers.h"

namespace robustfit {

void normalisingTransform(const double* points, int n, const double* weights, double* t) {
  double cx = 0.0, cy = 0.0, total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = weights ? weights[i] : 1.0;
    cx += w * points[i];
    cy += w * points[i + n];
    total += w;
  }
  if (total > 0.0) {
    cx /= total;
    cy /= total;
  }
  double distance = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = weights ? weights[i] : 1.0;
    if (w > 0.0) distance += w * std::hypot(points[i] - cx, points[i + n] - cy);
  }
  double s = 1.0;
  if (total > 0.0 && distance > 0.0 && std::isfinite(distance)) s = std::sqrt(2.0) * total / distance;
  const double transform[9] = {s, 0.0, 0.0, 0.0, s, 0.0, -s * cx, -s * cy, 1.0};
  for (int e = 0; e < 9; ++e) t[e] = transform[e];
}

TwoViewData::TwoViewData(const double* x1, const double* x2, int pointCount)
    : x1_(x1), x2_(x2), n_(pointCount), normalised_(4 * static_cast<std::size_t>(pointCount)) {
  if (pointCount < 1) throw std::invalid_argument("two-view data need at least one point");
  const Index coordinates = 2 * Index{pointCount};
  if (!allFinite(x1, coordinates) || !allFinite(x2, coordinates))
    throw std::invalid_argument("matched points must be finite");
  for (PixelBox* box : {&box1_, &box2_}) {
    const double* x = box == &box1_ ? x1 : x2;
    const auto [xlo, xhi] = std::minmax_element(x, x + n_);
    const auto [ylo, yhi] = std::minmax_element(x + n_, x + 2 * n_);
    *box = {*xlo, *xhi, *ylo, *yhi};
  }
  normalisingTransform(x1, n_, nullptr, t1_);
  normalisingTransform(x2, n_, nullptr, t2_);
  for (int i = 0; i < n_; ++i) {
    double* q = normalised_.data() + 4 * static_cast<std::size_t>(i);
    q[0] = t1_[0] * x1_[i] + t1_[6];
    q[1] = t1_[4] * x1_[i + n_] + t1_[7];
    q[2] = t2_[0] * x2_[i] + t2_[6];
    q[3] = t2_[4] * x2_[i + n_] + t2_[7];
  }
}

bool TwoViewData::repeats(const int* subset, int size) const {
  for (int a = 0; a < size; ++a)
    for (int b = 0; b < a; ++b) {
      const int i = subset[a], j = subset[b];
      if ((x1(i) == x1(j) && y1(i) == y1(j)) || (x2(i) == x2(j) && y2(i) == y2(j))) return true;
    }
  return false;
}

bool refitFrame(const TwoViewData& points, const double* weights, int minimum, RefitFrame& frame) {
  const int n = points.pointCount();
  int count = 0;
  for (int i = 0; i < n; ++i) count += weights[i] > 0.0 ? 1 : 0;
  if (count < minimum) return false;
  normalisingTransform(points.rawX1(), n, weights, frame.t1);
  normalisingTransform(points.rawX2(), n, weights, frame.t2);
  if (!invert3(frame.t1, frame.inverse1) || !invert3(frame.t2, frame.inverse2)) return false;
  frame.variance1 = frame.t1[0] * frame.t1[0];
  frame.variance2 = frame.t2[0] * frame.t2[0];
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
