// The seven-point solver: the pencil from the equations' null space, its
// determinant cubic solved in closed form and polished, the real roots
// turned back into pixel matrices.
#include "estimators/seven_point.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "common/matrix.h"
#include "estimators/dense_solvers.h"
#include "estimators/fundamental_problem.h"
#include "estimators/two_view.h"

namespace robustfit {
namespace {

// Roots closer than this, relative to max(1, |t|), are one (double) root.
constexpr double ROOT_MERGE_TOLERANCE = 1e-8;
// |cubic(t)| relative to Σ|c_k·t^(3−k)| at or below which the real part of
// a nearly real complex pair is kept as a double root.
constexpr double CUBIC_RESIDUAL_TOLERANCE = 1e-12;
constexpr int NEWTON_STEPS = 4;

// Directions λ : μ = cos θ : sin θ, θ = kπ/6, among which the cubic's
// parametrisation takes its point at infinity: the one of largest |det|.
// The cubic has at most three roots on the projective line, so that
// direction lies away from them and the roots' parameters stay bounded (no
// root escapes to infinity, as one would with a fixed α·F1 + (1 − α)·F2).
constexpr int PENCIL_DIRECTIONS = 6;
// Largest |det| over those directions (of unit-Frobenius members, whose
// determinant is at most 3^(−3/2) in magnitude) at or below which every
// member of the pencil is singular.
constexpr double SINGULAR_PENCIL_TOLERANCE = 1e-12;
// ‖cofactors(F)‖ / ‖F‖² (about σ2/σ1 for a singular F) at or below which a
// member has rank 1. Seven matches with four on a line in one image and
// three on a line in the other admit F = m·lᵀ, a double root of the cubic
// that the roots' polish leaves about 1e-8 off; in the subset's normalised
// coordinates a real fundamental matrix has σ2/σ1 far above 1e-6.
constexpr double RANK_ONE_TOLERANCE = 1e-6;

// The null space of seven 9-vectors (a's columns, 9 × 7 column-major,
// overwritten): Householder QR with column pivoting, A·P = Q·R, whose last
// two columns of Q span it, written to null (9 × 2). False when the last
// diagonal entry of R, relative to the first (the largest column), is at
// most `tolerance`: the vectors span fewer than seven dimensions (the
// pivoted R's diagonal reveals the rank as the singular values do, within
// a small factor).
bool nullPencil(double* a, double tolerance, double* null) {
  constexpr int rows = 9, cols = SEVEN_POINT_SIZE;
  double reflectors[rows * cols], diagonal[cols];
  for (int k = 0; k < cols; ++k) {
    // The remaining column of largest norm as the pivot.
    int pivot = k;
    double largest = -1.0;
    for (int j = k; j < cols; ++j) {
      double squares = 0.0;
      for (int r = k; r < rows; ++r) squares += a[r + rows * j] * a[r + rows * j];
      if (squares > largest) largest = squares, pivot = j;
    }
    if (pivot != k)
      for (int r = 0; r < rows; ++r) std::swap(a[r + rows * k], a[r + rows * pivot]);
    const double norm = std::sqrt(largest);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    // v = x − α·e_k with α = −sign(x_k)·‖x‖ (no cancellation), H = I − 2·v·vᵀ/(vᵀv).
    double* v = reflectors + rows * k;
    const double alpha = a[k + rows * k] >= 0.0 ? -norm : norm;
    for (int r = 0; r < rows; ++r) v[r] = r < k ? 0.0 : a[r + rows * k];
    v[k] -= alpha;
    double vv = 0.0;
    for (int r = k; r < rows; ++r) vv += v[r] * v[r];
    diagonal[k] = alpha;
    for (int j = k + 1; j < cols; ++j) {
      double dot = 0.0;
      for (int r = k; r < rows; ++r) dot += v[r] * a[r + rows * j];
      const double factor = 2.0 * dot / vv;
      for (int r = k; r < rows; ++r) a[r + rows * j] -= factor * v[r];
    }
  }
  if (!(std::fabs(diagonal[cols - 1]) > tolerance * std::fabs(diagonal[0]))) return false;
  // Q·e_7 and Q·e_8, Q = H_0·H_1·…·H_6.
  for (int l = 0; l < 2; ++l) {
    double* q = null + rows * l;
    std::fill(q, q + rows, 0.0);
    q[cols + l] = 1.0;
    for (int k = cols - 1; k >= 0; --k) {
      const double* v = reflectors + rows * k;
      double dot = 0.0, vv = 0.0;
      for (int r = k; r < rows; ++r) dot += v[r] * q[r], vv += v[r] * v[r];
      const double factor = 2.0 * dot / vv;
      for (int r = k; r < rows; ++r) q[r] -= factor * v[r];
    }
  }
  return true;
}

// The cofactor matrix of the 3 × 3 column-major matrix a.
void cofactors3(const double* a, double* cof) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r + 3 * c] = a[r1 + 3 * c1] * a[r2 + 3 * c2] - a[r1 + 3 * c2] * a[r2 + 3 * c1];
    }
}

double dot9(const double* a, const double* b) {
  double s = 0.0;
  for (int e = 0; e < 9; ++e) s += a[e] * b[e];
  return s;
}

double cubicAt(const double* c, double t) { return ((c[0] * t + c[1]) * t + c[2]) * t + c[3]; }

double cubicMagnitude(const double* c, double t) {
  const double a = std::fabs(t);
  return ((std::fabs(c[0]) * a + std::fabs(c[1])) * a + std::fabs(c[2])) * a + std::fabs(c[3]);
}

// Newton steps on the cubic while they reduce |cubic(t)|.
double polishRoot(const double* c, double t) {
  double value = std::fabs(cubicAt(c, t));
  for (int step = 0; step < NEWTON_STEPS && value > 0.0; ++step) {
    const double slope = (3.0 * c[0] * t + 2.0 * c[1]) * t + c[2];
    if (slope == 0.0) break;
    const double next = t - cubicAt(c, t) / slope;
    const double nextValue = std::fabs(cubicAt(c, next));
    if (!(nextValue < value)) break;
    t = next;
    value = nextValue;
  }
  return t;
}

[[noreturn]] void fail(const char* id, const std::string& message) {
  throw std::invalid_argument(std::string("sevenPointFundamental:") + id + ": " + message);
}

}  // namespace

int realCubicRoots(const double* c, double* roots) {
  if (c[0] == 0.0 || !allFinite(c, 4)) return 0;
  // x³ + a·x² + b·x + d: Q and R of the depressed cubic (x = y − a/3).
  const double a = c[1] / c[0], b = c[2] / c[0], d = c[3] / c[0];
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * d) / 54.0;
  const double shift = a / 3.0;
  double candidate[3];
  int count = 0;
  if (r * r < q * q * q) {
    // Three distinct real roots: the trigonometric form.
    const double root = std::sqrt(q);
    const double theta = std::acos(std::clamp(r / (root * root * root), -1.0, 1.0));
    const double third = 2.0 * std::acos(-1.0) / 3.0;
    for (int k = 0; k < 3; ++k)
      candidate[count++] = -2.0 * root * std::cos(theta / 3.0 + k * third) - shift;
  } else {
    // One real root, the sign chosen so that no cancellation occurs; the
    // complex pair's real part is kept when the pair is real to rounding
    // (a double root that rounding pushed off the axis).
    const double s = -std::copysign(std::cbrt(std::fabs(r) + std::sqrt(r * r - q * q * q)), r);
    const double t = s == 0.0 ? 0.0 : q / s;
    candidate[count++] = s + t - shift;
    const double pair = polishRoot(c, -0.5 * (s + t) - shift);
    if (std::fabs(cubicAt(c, pair)) <= CUBIC_RESIDUAL_TOLERANCE * cubicMagnitude(c, pair))
      candidate[count++] = pair;
  }
  for (int k = 0; k < count; ++k) candidate[k] = polishRoot(c, candidate[k]);
  std::sort(candidate, candidate + count);
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    if (!std::isfinite(candidate[k])) continue;
    if (kept > 0 && std::fabs(candidate[k] - roots[kept - 1]) <=
                        ROOT_MERGE_TOLERANCE * std::max(1.0, std::fabs(candidate[k])))
      continue;
    roots[kept++] = candidate[k];
  }
  return kept;
}

int sevenPointFundamental(const double* x1, const double* x2, int pointCount, const int* subset,
                          double* fundamentals) {
  if (!x1 || !x2 || !subset || !fundamentals)
    fail("nullInput", "x1, x2, subset and fundamentals must all be given");
  if (pointCount < SEVEN_POINT_SIZE)
    fail("badSize", "pointCount must be at least 7; got " + std::to_string(pointCount) + ".");
  for (int q = 0; q < SEVEN_POINT_SIZE; ++q)
    if (subset[q] < 0 || subset[q] >= pointCount)
      fail("badIndex", "subset[" + std::to_string(q) + "] must lie in 0 ... " +
                           std::to_string(pointCount - 1) + "; got " + std::to_string(subset[q]) +
                           ".");

  // The seven matches as 7 × 2 arrays of their own.
  constexpr int m = SEVEN_POINT_SIZE;
  double p1[2 * m], p2[2 * m];
  for (int q = 0; q < m; ++q) {
    const int i = subset[q];
    p1[q] = x1[i];
    p1[q + m] = x1[i + pointCount];
    p2[q] = x2[i];
    p2[q + m] = x2[i + pointCount];
  }
  if (!allFinite(p1, 2 * m) || !allFinite(p2, 2 * m)) return 0;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < a; ++b)
      if ((p1[a] == p1[b] && p1[a + m] == p1[b + m]) || (p2[a] == p2[b] && p2[a + m] == p2[b + m]))
        return 0;

  // The epipolar equations in the subset's normalised coordinates, one per
  // column of the 9 × 7 transpose, whose orthogonal complement is the
  // equations' null space.
  double t1[9], t2[9];
  normalisingTransform(p1, m, nullptr, t1);
  normalisingTransform(p2, m, nullptr, t2);
  double equations[9 * m];
  for (int q = 0; q < m; ++q) {
    const double u1 = t1[0] * p1[q] + t1[6], v1 = t1[4] * p1[q + m] + t1[7];
    const double u2 = t2[0] * p2[q] + t2[6], v2 = t2[4] * p2[q + m] + t2[7];
    const double row[9] = {u2 * u1, u2 * v1, u2, v2 * u1, v2 * v1, v2, u1, v1, 1.0};
    std::copy(row, row + 9, equations + 9 * q);
  }
  double null[18];
  if (!allFinite(equations, 9 * m) ||
      !nullPencil(equations, SEVEN_POINT_NULL_TOLERANCE, null))
    return 0;
  // The pencil's two orthonormal members, held row by row.
  double g1[9], g2[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      g1[r + 3 * c] = null[3 * r + c];
      g2[r + 3 * c] = null[9 + 3 * r + c];
    }

  // det(t·G + H) = det G·t³ + ⟨cof G, H⟩·t² + ⟨cof H, G⟩·t + det H for the
  // direction G of largest |det| and its orthogonal H in the pencil.
  const double pi = std::acos(-1.0);
  double best = -1.0, bestAngle = 0.0;
  for (int k = 0; k < PENCIL_DIRECTIONS; ++k) {
    const double angle = k * pi / PENCIL_DIRECTIONS;
    double g[9], cof[9];
    for (int e = 0; e < 9; ++e) g[e] = std::cos(angle) * g1[e] + std::sin(angle) * g2[e];
    cofactors3(g, cof);
    const double det = std::fabs(dot9(g, cof)) / 3.0;
    if (det > best) {
      best = det;
      bestAngle = angle;
    }
  }
  if (!(best > SINGULAR_PENCIL_TOLERANCE)) return 0;
  const double cs = std::cos(bestAngle), sn = std::sin(bestAngle);
  double g[9], h[9], cofG[9], cofH[9];
  for (int e = 0; e < 9; ++e) {
    g[e] = cs * g1[e] + sn * g2[e];
    h[e] = -sn * g1[e] + cs * g2[e];
  }
  cofactors3(g, cofG);
  cofactors3(h, cofH);
  // ⟨a, cof a⟩ = 3·det a.
  const double cubic[4] = {dot9(g, cofG) / 3.0, dot9(cofG, h), dot9(cofH, g), dot9(h, cofH) / 3.0};
  double roots[3];
  const int rootCount = realCubicRoots(cubic, roots);

  double t2t[9];
  transpose3(t2, t2t);
  int solutions = 0;
  for (int k = 0; k < rootCount; ++k) {
    double fn[9], cof[9], temp[9];
    for (int e = 0; e < 9; ++e) fn[e] = roots[k] * g[e] + h[e];
    cofactors3(fn, cof);
    if (!(std::sqrt(dot9(cof, cof)) > RANK_ONE_TOLERANCE * dot9(fn, fn))) continue;
    // F = T2ᵀ·Fn·T1 in pixels.
    double* f = fundamentals + 9 * solutions;
    multiply3(fn, t1, temp);
    multiply3(t2t, temp, f);
    scaleFundamental(f);
    if (allFinite(f, 9)) ++solutions;
  }
  return solutions;
}

}  // namespace robustfit
