// The fundamental-matrix problem and its public estimator.
#include "estimators/fundamental_problem.h"

#include <algorithm>
#include <cmath>
#include <cstring>  // the vector helpers' loads and stores
#include <limits>
#include <utility>  // the vector helpers' index sequences

#include "common/matrix.h"
#include "common/simd_dispatch.h"
#include "estimators/dense_solvers.h"
#include "estimators/robust_estimator.h"
#include "estimators/plane_parallax.h"
#include "estimators/seven_point_search.h"
#include "estimators/subset_sampler.h"

namespace robustfit {
namespace {

// Gram–Schmidt residual, relative to a carrier's length, below which the
// subset's carriers count as dependent.
constexpr double RANK_TOLERANCE = 1e-9;

// The seven-point search and the plane-and-parallax rival read at most this
// many of the distinct points, drawn at random: each of their models' tests
// costs one residual per point read, and a sample this size tells a
// structure from chance at the inlier shares those searches can find.
constexpr int SEARCH_POINTS = 256;

std::vector<int> searchPoints(const std::vector<int>& points, SubsetSampler& sampler) {
  const int n = static_cast<int>(points.size());
  if (n <= SEARCH_POINTS) return points;
  std::vector<int> drawn(SEARCH_POINTS), sample;
  sampler.draw(n, SEARCH_POINTS, drawn.data());
  std::sort(drawn.begin(), drawn.end());
  sample.reserve(drawn.size());
  for (const int d : drawn) sample.push_back(points[static_cast<std::size_t>(d)]);
  return sample;
}

// The epipolar equation's monomials for f = F row by row.
void epipolarRow(double u1, double v1, double u2, double v2, double* row) {
  // The order must match f read row by row, so that row·f = e. For (1, 2) → (3, 4) the row is 3,
  // 6, 3, 4, 8, 4, 1, 2, 1.
  const double r[9] = {u2 * u1, u2 * v1, u2, v2 * u1, v2 * v1, v2, u1, v1, 1.0};
  std::copy(r, r + 9, row);
}

// e = x2ᵀ·F·x1 and its variance for coordinate variances variance1 (image 1)
// and variance2 (image 2), to first order.
void epipolarResidual(const double* f, double x1, double y1, double x2, double y2,
                      double variance1, double variance2, double& e, double& variance) {
  // f is column-major here. l = F·x1 is the epipolar line in image 2, and m below holds the first
  // two entries of Fᵀ·x2, the line in image 1.
  const double l0 = f[0] * x1 + f[3] * y1 + f[6];
  const double l1 = f[1] * x1 + f[4] * y1 + f[7];
  const double l2 = f[2] * x1 + f[5] * y1 + f[8];
  const double m0 = f[0] * x2 + f[1] * y2 + f[2];
  const double m1 = f[3] * x2 + f[4] * y2 + f[5];
  e = x2 * l0 + y2 * l1 + l2;
  // l0 and l1 are the derivatives of e in x2 and y2, m0 and m1 those in x1 and y1. l2 multiplies
  // the constant 1, so it adds no variance.
  variance = variance1 * (m0 * m0 + m1 * m1) + variance2 * (l0 * l0 + l1 * l1);
}

// The longest chord of the box along a line through the epipole e
// (homogeneous): along direction θ no chord is longer than
// min(W/|cos θ|, H/|sin θ|), which is largest on the diagonals; the lines
// through e that meet the box take the directions between those of its
// corners seen from e, so the bound is the diagonal D when a diagonal's
// direction is among them and otherwise the largest at a corner's.
double longestEpipolarChord(const double* e, const PixelBox& box) {
  const double w = box.x1 - box.x0, h = box.y1 - box.y0;
  const double diagonal = std::hypot(w, h);
  const auto chord = [w, h, diagonal](double dx, double dy) {
    const double length = std::hypot(dx, dy);
    if (!(length > 0.0)) return diagonal;
    const double c = std::fabs(dx) / length, s = std::fabs(dy) / length;
    return std::min(c > 0.0 ? w / c : HUGE_VAL, s > 0.0 ? h / s : HUGE_VAL);
  };
  const double scale = std::max({std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2])});
  if (!(scale > 0.0) || !std::isfinite(scale)) return diagonal;
  // An epipole at infinity: every line has its direction.
  if (std::fabs(e[2]) <= 1e-12 * scale) return std::min(diagonal, chord(e[0], e[1]));
  const double px = e[0] / e[2], py = e[1] / e[2];
  if (box.holds(px, py)) return diagonal;
  const double corners[4][2] = {{box.x0, box.y0}, {box.x1, box.y0}, {box.x0, box.y1}, {box.x1, box.y1}};
  for (const double sign : {1.0, -1.0}) {
    // Whether the line through the epipole along this diagonal meets the box.
    const double dx = w, dy = sign * h;
    bool above = false, below = false;
    for (const auto& c : corners) {
      const double side = dx * (c[1] - py) - dy * (c[0] - px);
      above = above || side >= 0.0;
      below = below || side <= 0.0;
    }
    if (above && below) return diagonal;
  }
  double longest = 0.0;
  for (const auto& c : corners) longest = std::max(longest, chord(c[0] - px, c[1] - py));
  return std::min(longest, diagonal);
}

// A block of matches for the test residuals: F and the matches' coordinates
// in pixels.
struct FundamentalBlock {
  const double* f;
  const double* x1;
  const double* y1;
  const double* x2;
  const double* y2;
};

// out[q], q < size: match q's distance from its epipolar line in the image
// where that distance is the larger (the epipolar error over the shorter
// line normal), or +∞ when both lines vanish.
void testResidualBlockPlain(const FundamentalBlock& in, int size, double* out) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const double* f = in.f;
  for (int q = 0; q < size; ++q) {
    const double x1 = in.x1[q], y1 = in.y1[q], x2 = in.x2[q], y2 = in.y2[q];
    const double l0 = f[0] * x1 + f[3] * y1 + f[6], l1 = f[1] * x1 + f[4] * y1 + f[7];
    const double m0 = f[0] * x2 + f[1] * y2 + f[2], m1 = f[3] * x2 + f[4] * y2 + f[5];
    const double e = std::fabs(x2 * l0 + y2 * l1 + (f[2] * x1 + f[5] * y1 + f[8]));
    const double smaller = std::min(l0 * l0 + l1 * l1, m0 * m0 + m1 * m1);
    out[q] = smaller > 0.0 ? e / std::sqrt(smaller) : infinity;
  }
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "estimators/fundamental_problem_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

// F and −F describe the same epipolar geometry, so the sign is fixed by convention to make results
// comparable. On a tie in magnitude the first entry in column-major order decides.
void scaleFundamental(double* f) {
  normaliseFrobenius(f);
  int largest = 0;
  for (int e = 1; e < 9; ++e)
    if (std::fabs(f[e]) > std::fabs(f[largest])) largest = e;
  if (f[largest] < 0.0)
    for (int e = 0; e < 9; ++e) f[e] = -f[e];
}

FundamentalProblem::FundamentalProblem(const double* x1, const double* x2, int pointCount)
    : points_(x1, x2, pointCount),
      carriers_(9 * static_cast<std::size_t>(pointCount)),
      covariances_(81 * static_cast<std::size_t>(pointCount), 0.0) {
  // The coordinates' variances in normalised units for noise of noiseUnit().
  const double sd1 = points_.scale1() * points_.noiseUnit();
  const double sd2 = points_.scale2() * points_.noiseUnit();
  const double s1 = sd1 * sd1, s2 = sd2 * sd2;
  for (int i = 0; i < pointCount; ++i) {
    const double u1 = points_.u1(i), v1 = points_.v1(i), u2 = points_.u2(i), v2 = points_.v2(i);
    epipolarRow(u1, v1, u2, v2, carriers_.data() + 9 * static_cast<std::size_t>(i));
    // C = Σ variance·∂·∂ᵀ over u1, v1 (variance s1) and u2, v2 (s2).
    const double d[4][9] = {{u2, 0, 0, v2, 0, 0, 1, 0, 0},
                            {0, u2, 0, 0, v2, 0, 0, 1, 0},
                            {u1, v1, 1, 0, 0, 0, 0, 0, 0},
                            {0, 0, 0, u1, v1, 1, 0, 0, 0}};
    const double variance[4] = {s1, s1, s2, s2};
    // The sum below relies on the zeros set in the initialiser list. Four rank-one terms give a
    // rank of at most 4, and the last row and column stay 0 because the carrier's ninth entry is
    // the constant 1.
    double* c = covariances_.data() + 81 * static_cast<std::size_t>(i);
    for (int q = 0; q < 4; ++q)
      for (int b = 0; b < 9; ++b)
        for (int a = 0; a < 9; ++a) c[a + 9 * b] += variance[q] * d[q][a] * d[q][b];
  }
  // data_ only points into the two vectors, so neither may be resized after this.
  data_.carriers = carriers_.data();
  data_.carrierCovariances = covariances_.data();
  data_.carrierDim = 9;
  data_.carriersPerPoint = 1;
  data_.pointCount = pointCount;
  data_.useCovariances = true;
}

// Orthonormalises the eight carriers one by one. A carrier that nearly vanishes once its parts
// along the earlier ones are removed depends on them, so the subset has rank below 8.
bool FundamentalProblem::isDegenerate(const int* subset) const {
  if (points_.repeats(subset, 8)) return true;
  double basis[8][9];
  for (int q = 0; q < 8; ++q) {
    double* v = basis[q];
    std::copy(carriers_.begin() + 9 * subset[q], carriers_.begin() + 9 * subset[q] + 9, v);
    double length = 0.0;
    for (int r = 0; r < 9; ++r) length += v[r] * v[r];
    // Taken before the projections, so the rank test is relative to the carrier's original size: a
    // length of 2 puts the limit at 2e-9.
    length = std::sqrt(length);
    for (int p = 0; p < q; ++p) {
      // The product uses v as already reduced by the earlier vectors, which loses less
      // orthogonality to rounding than projecting the original carrier.
      double dot = 0.0;
      for (int r = 0; r < 9; ++r) dot += basis[p][r] * v[r];
      for (int r = 0; r < 9; ++r) v[r] -= dot * basis[p][r];
    }
    double norm = 0.0;
    for (int r = 0; r < 9; ++r) norm += v[r] * v[r];
    norm = std::sqrt(norm);
    // Written as a negation so that a NaN norm also counts as degenerate. It also keeps the
    // division below away from a zero norm.
    if (!(norm > RANK_TOLERANCE * length)) return true;
    for (int r = 0; r < 9; ++r) v[r] /= norm;
  }
  return false;
}

std::vector<double> FundamentalProblem::modelFromCarriers(const double* theta,
                                                          const double*) const {
  // theta holds Fn row by row; F = T2ᵀ·Fn·T1, made rank 2 in the normalised
  // coordinates, where the nearest matrix is meaningful.
  double fn[9], t2t[9], temp[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) fn[r + 3 * c] = theta[3 * r + c];
  std::vector<double> f(9, 0.0);
  if (!nearestRankTwoJacobi(fn)) return f;
  transpose3(points_.t2(), t2t);
  multiply3(fn, points_.t1(), temp);
  multiply3(t2t, temp, f.data());
  normaliseFrobenius(f.data());
  return f;
}

void FundamentalProblem::residualsOf(const std::vector<double>& model, const int* points,
                                     int count, double* residual) const {
  for (int q = 0; q < count; ++q) {
    const int i = points ? points[q] : q;
    double e = 0.0, variance = 0.0;
    epipolarResidual(model.data(), points_.x1(i), points_.y1(i), points_.x2(i), points_.y2(i), 1.0,
                     1.0, e, variance);
    residual[q] = variance > 0.0 ? std::fabs(e) / std::sqrt(variance)
                                 : std::numeric_limits<double>::infinity();
  }
}

bool FundamentalProblem::polish(const double* weights, std::vector<double>& model) const {
  RefitFrame frame;
  if (!refitFrame(points_, weights, 8, frame)) return false;
  // Fn = T2⁻ᵀ·F·T1⁻¹ in the weighted points' frame.
  double fn[9], temp[9], inverse2t[9], t2t[9];
  transpose3(frame.inverse2, inverse2t);
  multiply3(model.data(), frame.inverse1, temp);
  multiply3(inverse2t, temp, fn);
  const auto accumulate = [&frame](const double* f, double u1, double v1, double u2, double v2,
                                   double weight, double* scatter) {
    double e = 0.0, variance = 0.0;
    epipolarResidual(f, u1, v1, u2, v2, frame.variance1, frame.variance2, e, variance);
    if (!(variance > 0.0) || !std::isfinite(variance)) return;
    const double w = weight / variance;
    double row[9];
    epipolarRow(u1, v1, u2, v2, row);
    for (int q = 0; q < 9; ++q) {
      const double wq = w * row[q];
      for (int p = 0; p <= q; ++p) scatter[p + 9 * q] += wq * row[p];
    }
  };
  const auto rankTwo = [](double* f) {
    if (!nearestRankTwoJacobi(f)) return false;
    normaliseFrobenius(f);
    return true;
  };
  if (!reweightedFit(points_, weights, frame, fn, accumulate, rankTwo)) return false;
  transpose3(frame.t2, t2t);
  multiply3(fn, frame.t1, temp);
  multiply3(t2t, temp, model.data());
  normaliseFrobenius(model.data());
  return allFinite(model.data(), 9);
}

void FundamentalProblem::testResidualsOf(const std::vector<double>& model, const int* points,
                                         int count, double* residual) const {
  const double* f = model.data();
  // The points' coordinates gathered in blocks, then each block in a pass
  // without branches, W points at a time (common/simd_dispatch.h).
  const auto pass = ROBUSTFIT_SIMD_CALL(testResidualBlock, testResidualBlockPlain);
  constexpr int BLOCK = 64;
  double px1[BLOCK], py1[BLOCK], px2[BLOCK], py2[BLOCK];
  const FundamentalBlock block{f, px1, py1, px2, py2};
  for (int start = 0; start < count; start += BLOCK) {
    const int size = std::min(BLOCK, count - start);
    points_.gather(points, start, size, px1, py1, px2, py2);
    pass(block, size, residual + start);
  }
}

ChanceModel FundamentalProblem::chance(const std::vector<double>& model) const {
  const double* f = model.data();
  // The epipoles: e1 with F·e1 = 0 (orthogonal to F's rows), e2 with
  // Fᵀ·e2 = 0 (orthogonal to its columns), each the largest cross product
  // of two of them.
  const auto nullOf = [](const double* a, const double* b, const double* c, int stride,
                         double* e) {
    const double* v[3] = {a, b, c};
    double best = -1.0;
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) {
        const double* x = v[i];
        const double* y = v[j];
        const double z[3] = {x[stride] * y[2 * stride] - x[2 * stride] * y[stride],
                             x[2 * stride] * y[0] - x[0] * y[2 * stride],
                             x[0] * y[stride] - x[stride] * y[0]};
        const double norm = z[0] * z[0] + z[1] * z[1] + z[2] * z[2];
        if (norm > best) {
          best = norm;
          std::copy(z, z + 3, e);
        }
      }
  };
  double e1[3], e2[3];
  nullOf(f, f + 1, f + 2, 3, e1);  // the rows of F (column-major: stride 3)
  nullOf(f, f + 3, f + 6, 1, e2);  // its columns
  const double ratio = std::min(longestEpipolarChord(e1, points_.box1()) / points_.box1().area(),
                                longestEpipolarChord(e2, points_.box2()) / points_.box2().area());
  ChanceModel chance;
  chance.power = 1.0;
  chance.logFactor = std::log(2.0 * ratio);
  if (!(points_.box1().area() > 0.0 && points_.box2().area() > 0.0) ||
      !std::isfinite(chance.logFactor))
    chance.logFactor = HUGE_VAL;  // the points span no area: everything is chance
  return chance;
}

std::vector<double> FundamentalProblem::extraHypothesis(const std::vector<int>& points,
                                                        int maxSubsets, double confidence,
                                                        double floor, SubsetSampler& sampler,
                                                        Meaningfulness& test) const {
  if (points.size() < 8 || !(floor >= 0.0) || !std::isfinite(floor)) return {};
  SevenPointSearch found =
      sevenPointSearch(*this, points_.rawX1(), points_.rawX2(), points_.pointCount(),
                       searchPoints(points, sampler), maxSubsets, confidence, floor, sampler);
  test = found.test;
  return std::move(found.model);
}

std::vector<double> FundamentalProblem::rivalOf(const std::vector<double>& model,
                                                const std::vector<unsigned char>& inliers,
                                                double threshold, const std::vector<int>& points,
                                                double floor, std::uint64_t seed,
                                                Meaningfulness& test) const {
  if (model.size() != 9 || inliers.size() != static_cast<std::size_t>(points_.pointCount()) ||
      !(threshold > 0.0) || !std::isfinite(threshold) || !allFinite(model.data(), 9))
    return {};
  SubsetSampler sampler(seed);
  ParallaxRival rival = planeParallaxRival(*this, points_.rawX1(), points_.rawX2(),
                                           points_.pointCount(), model.data(), inliers.data(),
                                           threshold, searchPoints(points, sampler), floor, seed);
  test = rival.test;
  return std::move(rival.model);
}

// The match count is checked before the problem is built, because a minimal subset takes 8
// distinct matches.
TwoViewEstimate estimateFundamentalRobust(const double* x1, const double* x2, int pointCount,
                                          const EstimatorOptions& options) {
  if (pointCount < 8) throw std::invalid_argument("a fundamental matrix needs at least 8 matches");
  const FundamentalProblem problem(x1, x2, pointCount);
  RobustFit fit = estimateRobust(problem, options);
  TwoViewEstimate out;
  out.matrix = std::move(fit.model);
  // The fit's model has no fixed sign, so the published convention is applied only here, to the
  // final matrix.
  scaleFundamental(out.matrix.data());
  out.inliers = std::move(fit.inliers);
  out.info = fit.info;
  return out;
}

}  // namespace robustfit
