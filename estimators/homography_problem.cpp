// The homography problem and its public estimator.
#include "estimators/homography_problem.h"

#include <algorithm>
#include <cmath>
#include <cstring>  // the vector helpers' loads and stores
#include <limits>
#include <utility>  // the vector helpers' index sequences

#include "common/matrix.h"
#include "common/simd_dispatch.h"
#include "estimators/dense_solvers.h"
#include "estimators/robust_estimator.h"

namespace robustfit {
namespace {

// Twice a triangle's area, in normalised coordinates (mean distance √2 from
// the centroid), below which its three points count as collinear.
constexpr double COLLINEAR_TOLERANCE = 1e-7;

double determinant3(const double* m) {
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
         m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// The smallest and largest eigenvalues of a symmetric 3 × 3 matrix (column-
// major), by the trigonometric solution of its characteristic cubic; false
// when an entry is not finite.
bool symmetricEigenvalueRange(const double* a, double& smallest, double& largest) {
  for (int e = 0; e < 9; ++e)
    if (!std::isfinite(a[e])) return false;
  const double off = a[3] * a[3] + a[6] * a[6] + a[7] * a[7];
  const double q = (a[0] + a[4] + a[8]) / 3.0;
  const double p2 = (a[0] - q) * (a[0] - q) + (a[4] - q) * (a[4] - q) + (a[8] - q) * (a[8] - q) +
                    2.0 * off;
  const double p = std::sqrt(p2 / 6.0);
  if (!(p > 0.0)) {
    smallest = largest = q;
    return true;
  }
  // B = (A − q·I)/p; det(B)/2 = cos(3φ).
  double b[9];
  for (int e = 0; e < 9; ++e) b[e] = (a[e] - (e % 4 == 0 ? q : 0.0)) / p;
  const double half = std::clamp(determinant3(b) / 2.0, -1.0, 1.0);
  const double phi = std::acos(half) / 3.0;
  const double pi = 3.14159265358979323846;
  largest = q + 2.0 * p * std::cos(phi);
  smallest = q + 2.0 * p * std::cos(phi + 2.0 * pi / 3.0);
  return true;
}

double cross(double ax, double ay, double bx, double by, double cx, double cy) {
  return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The two DLT rows of a match (u1, v1) → (u2, v2) for h = H's entries row by
// row, and their derivatives with respect to u1, v1, u2, v2.
void dltRows(double u1, double v1, double u2, double v2, double* row1, double* row2) {
  const double r1[9] = {0, 0, 0, -u1, -v1, -1, v2 * u1, v2 * v1, v2};
  const double r2[9] = {u1, v1, 1, 0, 0, 0, -u2 * u1, -u2 * v1, -u2};
  std::copy(r1, r1 + 9, row1);
  std::copy(r2, r2 + 9, row2);
}

// The two DLT residuals e of a match for H (column-major, any scale) and
// their covariance S = J·Σ·Jᵀ, J their 2 × 4 derivative in (x1, y1, x2, y2)
// and Σ the coordinates' variances.
struct SampsonTerms {
  double e1, e2, s11, s12, s22;
  // eᵀ·S⁻¹·e, or +∞ when S is singular.
  double squaredDistance() const {
    const double det = s11 * s22 - s12 * s12;
    if (!(det > 0.0)) return std::numeric_limits<double>::infinity();
    return (s22 * e1 * e1 - 2.0 * s12 * e1 * e2 + s11 * e2 * e2) / det;
  }
};

SampsonTerms sampsonTerms(const double* h, double x1, double y1, double x2, double y2,
                          double variance1, double variance2) {
  const double a = h[0] * x1 + h[3] * y1 + h[6];
  const double b = h[1] * x1 + h[4] * y1 + h[7];
  const double c = h[2] * x1 + h[5] * y1 + h[8];
  // d e1 / d(x1, y1); d e1 / d y2 = c.
  const double j1x = -h[1] + y2 * h[2], j1y = -h[4] + y2 * h[5];
  // d e2 / d(x1, y1); d e2 / d x2 = −c.
  const double j2x = h[0] - x2 * h[2], j2y = h[3] - x2 * h[5];
  return {-b + y2 * c, a - x2 * c,
          variance1 * (j1x * j1x + j1y * j1y) + variance2 * c * c,
          variance1 * (j1x * j2x + j1y * j2y),
          variance1 * (j2x * j2x + j2y * j2y) + variance2 * c * c};
}

// A block of matches for the test residuals: H, its inverse G and det H,
// and the matches' coordinates in pixels.
struct HomographyBlock {
  const double* h;
  const double* g;
  double det;
  const double* x1;
  const double* y1;
  const double* x2;
  const double* y2;
};

// out[q], q < size: the larger of the forward and backward transfer errors
// of match q, or +∞ for a match the model cannot hold (H puts its point
// behind the first view's camera, or maps it to infinity).
void testResidualBlockPlain(const HomographyBlock& in, int size, double* out) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const double* h = in.h;
  const double* g = in.g;
  for (int q = 0; q < size; ++q) {
    const double x1 = in.x1[q], y1 = in.y1[q], x2 = in.x2[q], y2 = in.y2[q];
    const double w = h[2] * x1 + h[5] * y1 + h[8];
    const double fx = (h[0] * x1 + h[3] * y1 + h[6]) / w - x2;
    const double fy = (h[1] * x1 + h[4] * y1 + h[7]) / w - y2;
    const double v = g[2] * x2 + g[5] * y2 + g[8];
    const double bx = (g[0] * x2 + g[3] * y2 + g[6]) / v - x1;
    const double by = (g[1] * x2 + g[4] * y2 + g[7]) / v - y1;
    const double squares = std::max(fx * fx + fy * fy, bx * bx + by * by);
    const bool held = in.det * w > 0.0 && squares <= std::numeric_limits<double>::max();
    out[q] = held ? std::sqrt(squares) : infinity;
  }
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "estimators/homography_problem_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

void scaleHomography(double* h) {
  normaliseFrobenius(h);
  if (std::fabs(h[8]) > 1e-8) {
    const double last = h[8];
    for (int e = 0; e < 9; ++e) h[e] /= last;
  }
}

HomographyProblem::HomographyProblem(const double* x1, const double* x2, int pointCount)
    : points_(x1, x2, pointCount),
      carriers_(18 * static_cast<std::size_t>(pointCount)),
      covariances_(162 * static_cast<std::size_t>(pointCount), 0.0) {
  // The coordinates' variances in normalised units for noise of noiseUnit().
  const double sd1 = points_.scale1() * points_.noiseUnit();
  const double sd2 = points_.scale2() * points_.noiseUnit();
  const double s1 = sd1 * sd1, s2 = sd2 * sd2;
  for (int i = 0; i < pointCount; ++i) {
    const double u1 = points_.u1(i), v1 = points_.v1(i), u2 = points_.u2(i), v2 = points_.v2(i);
    double* row1 = carriers_.data() + 18 * static_cast<std::size_t>(i);
    dltRows(u1, v1, u2, v2, row1, row1 + 9);
    // Derivatives of each row with respect to u1, v1 (variance s1) and u2,
    // v2 (variance s2): C = Σ variance·∂·∂ᵀ, one pixel of noise.
    const double d1[4][9] = {{0, 0, 0, -1, 0, 0, v2, 0, 0},
                             {0, 0, 0, 0, -1, 0, 0, v2, 0},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {0, 0, 0, 0, 0, 0, u1, v1, 1}};
    const double d2[4][9] = {{1, 0, 0, 0, 0, 0, -u2, 0, 0},
                             {0, 1, 0, 0, 0, 0, 0, -u2, 0},
                             {0, 0, 0, 0, 0, 0, -u1, -v1, -1},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const double variance[4] = {s1, s1, s2, s2};
    // The entries each derivative can make nonzero: the others add zeros,
    // which leave the sums as they are.
    static constexpr int NONZERO[2][4][3] = {{{3, 6, -1}, {4, 7, -1}, {-1, -1, -1}, {6, 7, 8}},
                                             {{0, 6, -1}, {1, 7, -1}, {6, 7, 8}, {-1, -1, -1}}};
    for (int r = 0; r < 2; ++r) {
      const double(*d)[9] = r == 0 ? d1 : d2;
      double* c = covariances_.data() + 81 * (2 * static_cast<std::size_t>(i) + r);
      for (int q = 0; q < 4; ++q)
        for (const int b : NONZERO[r][q])
          for (const int a : NONZERO[r][q])
            if (a >= 0 && b >= 0) c[a + 9 * b] += variance[q] * d[q][a] * d[q][b];
    }
  }
  data_.carriers = carriers_.data();
  data_.carrierCovariances = covariances_.data();
  data_.carrierDim = 9;
  data_.carriersPerPoint = 2;
  data_.pointCount = pointCount;
  data_.useCovariances = true;
}

bool HomographyProblem::isDegenerate(const int* subset) const {
  if (points_.repeats(subset, 4)) return true;
  for (int skip = 0; skip < 4; ++skip) {
    int t[3], m = 0;
    for (int q = 0; q < 4; ++q)
      if (q != skip) t[m++] = subset[q];
    const double c1 = cross(points_.u1(t[0]), points_.v1(t[0]), points_.u1(t[1]),
                            points_.v1(t[1]), points_.u1(t[2]), points_.v1(t[2]));
    const double c2 = cross(points_.u2(t[0]), points_.v2(t[0]), points_.u2(t[1]),
                            points_.v2(t[1]), points_.u2(t[2]), points_.v2(t[2]));
    if (!(std::fabs(c1) > COLLINEAR_TOLERANCE) || !(std::fabs(c2) > COLLINEAR_TOLERANCE))
      return true;
    // Both views see the plane from the same side: a homography between
    // them keeps every triangle's orientation.
    if ((c1 > 0.0) != (c2 > 0.0)) return true;
  }
  return false;
}

std::vector<double> HomographyProblem::modelFromCarriers(const double* theta,
                                                         const double*) const {
  // theta holds Hn row by row; H = T2⁻¹·Hn·T1.
  double hn[9], inverse2[9], temp[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) hn[r + 3 * c] = theta[3 * r + c];
  std::vector<double> h(9);
  if (!invert3(points_.t2(), inverse2)) return std::vector<double>(9, 0.0);
  multiply3(hn, points_.t1(), temp);
  multiply3(inverse2, temp, h.data());
  normaliseFrobenius(h.data());
  return h;
}

void HomographyProblem::residualsOf(const std::vector<double>& model, const int* points,
                                    int count, double* residual) const {
  for (int q = 0; q < count; ++q) {
    const int i = points ? points[q] : q;
    residual[q] = std::sqrt(sampsonTerms(model.data(), points_.x1(i), points_.y1(i),
                                         points_.x2(i), points_.y2(i), 1.0, 1.0)
                                .squaredDistance());
  }
}

void HomographyProblem::testResidualsOf(const std::vector<double>& model, const int* points,
                                        int count, double* residual) const {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  double inverse[9];
  if (!invert3(model.data(), inverse)) {
    std::fill(residual, residual + count, infinity);
    return;
  }
  const double* h = model.data();
  const double* g = inverse;
  const double det = determinant3(h);
  // The points' coordinates gathered in blocks, then each block in a pass
  // without branches, W points at a time (common/simd_dispatch.h).
  const auto pass = ROBUSTFIT_SIMD_CALL(testResidualBlock, testResidualBlockPlain);
  constexpr int BLOCK = 64;
  double px1[BLOCK], py1[BLOCK], px2[BLOCK], py2[BLOCK];
  const HomographyBlock block{h, g, det, px1, py1, px2, py2};
  for (int start = 0; start < count; start += BLOCK) {
    const int size = std::min(BLOCK, count - start);
    points_.gather(points, start, size, px1, py1, px2, py2);
    pass(block, size, residual + start);
  }
}

ChanceModel HomographyProblem::chance(const std::vector<double>&) const {
  const double larger = std::max(points_.box1().area(), points_.box2().area());
  ChanceModel chance;
  chance.power = 2.0;
  chance.logFactor = std::log(3.14159265358979323846) - std::log(larger);
  if (!(larger > 0.0) || !std::isfinite(chance.logFactor))
    chance.logFactor = HUGE_VAL;  // the points span no area: everything is chance
  return chance;
}

const char* HomographyProblem::degeneracy(const std::vector<double>& model) const {
  // Hn = T2·H·T1⁻¹, and the eigenvalues of HnᵀHn, the squared singular
  // values, in closed form (a symmetric 3 × 3 matrix).
  double inverse1[9], temp[9], hn[9], gram[9];
  if (!invert3(points_.t1(), inverse1)) return "the points cannot be normalised";
  multiply3(model.data(), inverse1, temp);
  multiply3(points_.t2(), temp, hn);
  transpose3(hn, temp);
  multiply3(temp, hn, gram);
  double smallest = 0.0, largest = 0.0;
  if (!symmetricEigenvalueRange(gram, smallest, largest) ||
      !(smallest > HOMOGRAPHY_SINGULAR * HOMOGRAPHY_SINGULAR * largest))
    return "the homography is nearly singular: it flattens the image to a line or a point";
  return nullptr;
}

bool HomographyProblem::polish(const double* weights, std::vector<double>& model) const {
  return refit(weights, model, REFIT_PASSES);
}

bool HomographyProblem::sampleFit(const double* weights, std::vector<double>& model) const {
  return refit(weights, model, 1);
}

bool HomographyProblem::refit(const double* weights, std::vector<double>& model, int passes) const {
  RefitFrame frame;
  if (!refitFrame(points_, weights, 4, frame)) return false;
  // Hn = T2·H·T1⁻¹ in the weighted points' frame.
  double hn[9], temp[9];
  multiply3(model.data(), frame.inverse1, temp);
  multiply3(frame.t2, temp, hn);
  const auto accumulate = [&frame](const double* h, double u1, double v1, double u2, double v2,
                                   double weight, double* scatter) {
    // W = S⁻¹ for the Sampson covariance S of the two residuals at h.
    const SampsonTerms terms =
        sampsonTerms(h, u1, v1, u2, v2, frame.variance1, frame.variance2);
    const double det = terms.s11 * terms.s22 - terms.s12 * terms.s12;
    if (!(det > 0.0) || !std::isfinite(det)) return;
    const double w = weight / det;
    const double w11 = w * terms.s22, w22 = w * terms.s11, w12 = -w * terms.s12;
    double r1[9], r2[9], a[9], b[9];
    dltRows(u1, v1, u2, v2, r1, r2);
    // [r1 r2]·W·[r1 r2]ᵀ = a·r1ᵀ + b·r2ᵀ with a = w11·r1 + w12·r2 and
    // b = w12·r1 + w22·r2.
    for (int p = 0; p < 9; ++p) {
      a[p] = w11 * r1[p] + w12 * r2[p];
      b[p] = w12 * r1[p] + w22 * r2[p];
    }
    // r1's first three entries and r2's middle three are zero: their
    // products add nothing to the sums.
    for (int q = 0; q < 3; ++q)
      for (int p = 0; p <= q; ++p) scatter[p + 9 * q] += b[p] * r2[q];
    for (int q = 3; q < 6; ++q)
      for (int p = 0; p <= q; ++p) scatter[p + 9 * q] += a[p] * r1[q];
    for (int q = 6; q < 9; ++q)
      for (int p = 0; p <= q; ++p) scatter[p + 9 * q] += a[p] * r1[q] + b[p] * r2[q];
  };
  if (!reweightedFit(
          points_, weights, frame, hn, accumulate, [](double*) { return true; }, passes))
    return false;
  multiply3(hn, frame.t1, temp);
  multiply3(frame.inverse2, temp, model.data());
  normaliseFrobenius(model.data());
  return allFinite(model.data(), 9);
}

TwoViewEstimate estimateHomographyRobust(const double* x1, const double* x2, int pointCount,
                                         const EstimatorOptions& options) {
  if (pointCount < 4) throw std::invalid_argument("a homography needs at least 4 matches");
  const HomographyProblem problem(x1, x2, pointCount);
  RobustFit fit = estimateRobust(problem, options);
  TwoViewEstimate out;
  out.matrix = std::move(fit.model);
  scaleHomography(out.matrix.data());
  out.inliers = std::move(fit.inliers);
  out.info = fit.info;
  return out;
}

}  // namespace robustfit
