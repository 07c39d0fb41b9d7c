// Grassmann optimizer: the geodesic (start, orthonormality, velocity, the
// k = 1 great circle), parallel transport, the gradient's Taylor test and
// kernel weights, and optimize's stop rules, noIntercept, NaN safety and
// lifecycle.
#include "fit/grassmann_optimizer.h"

#include <gtest/gtest.h>

#include <climits>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/mean_shift.h"

namespace robustfit {

using Values = std::vector<double>;

// White-box access to one pass: set the point and the direction, take the
// SVD, then evaluate the geodesic, the transport or the gradient.
struct GrassmannOptimizerProbe {
  static void startPass(GrassmannOptimizer& o, const Values& packed, const Values& direction) {
    std::copy(packed.begin(), packed.end(), o.point_.begin());
    std::copy(direction.begin(), direction.end(), o.direction_.begin());
    std::copy(direction.begin(), direction.end(), o.scoreGradient_.begin());
    o.decomposeDirection();
  }
  static Values geodesic(GrassmannOptimizer& o, double t) {
    o.geodesicPoint(t);
    return Values(o.trialPoint_.begin(), o.trialPoint_.begin() + o.m_ * o.k_);
  }
  static double costAlong(GrassmannOptimizer& o, double t) { return o.costAlongGeodesic(t); }
  static Values trialPoint(const GrassmannOptimizer& o) { return o.trialPoint_; }
  // Transports `gradient` and the pass's direction to step t; returns {G, H}.
  static std::pair<Values, Values> transport(GrassmannOptimizer& o, const Values& gradient,
                                             double t) {
    std::copy(gradient.begin(), gradient.end(), o.costGradient_.begin());
    o.transportDirections(t);
    return {o.costGradient_, o.direction_};
  }
  static Values ascent(GrassmannOptimizer& o, const Values& packed, double& cost) {
    cost = o.costAndGradient(packed.data(), o.scoreGradient_.data());
    return o.scoreGradient_;
  }
};

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double dot(const double* a, const double* b, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

// Largest |YᵀY − I| entry of an m × k matrix.
double orthonormalityError(const double* y, int m, int k) {
  double worst = 0.0;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < k; ++b)
      worst = std::fmax(worst, std::fabs(dot(y + m * a, y + m * b, m) - (a == b ? 1.0 : 0.0)));
  return worst;
}

// Orthonormal m × k columns from fixed numbers by Gram–Schmidt.
Values orthonormalBasis(int m, int k, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Values q(m * k);
  for (double& v : q) v = uniform(random);
  for (int j = 0; j < k; ++j) {
    double* column = q.data() + m * j;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < j; ++i) {
        const double projection = dot(q.data() + m * i, column, m);
        for (int l = 0; l < m; ++l) column[l] -= projection * q[l + m * i];
      }
    const double norm = std::sqrt(dot(column, column, m));
    for (int l = 0; l < m; ++l) column[l] /= norm;
  }
  return q;
}

// A packed variable's tangent direction at theta: (I − θθᵀ)·Z, then alpha.
Values tangentDirection(const Values& theta, int m, int k, unsigned seed, const Values& alphaStep) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Values h(m * k);
  for (double& v : h) v = uniform(random);
  // Twice, so that θᵀH is at rounding level relative to H itself.
  for (int pass = 0; pass < 2; ++pass)
    for (int b = 0; b < k; ++b)
      for (int a = 0; a < k; ++a) {
        const double projection = dot(theta.data() + m * a, h.data() + m * b, m);
        for (int l = 0; l < m; ++l) h[l + m * b] -= theta[l + m * a] * projection;
      }
  h.insert(h.end(), alphaStep.begin(), alphaStep.end());
  return h;
}

Values packedOf(const Values& theta, const Values& alpha) {
  Values packed = theta;
  packed.insert(packed.end(), alpha.begin(), alpha.end());
  return packed;
}

// Carriers for the geometry tests (their values do not matter there).
struct Problem {
  int m, k, f, n;
  Values carriers, bandwidths, covInverses;
};

Problem smallProblem(int m, int k) {
  Problem p{m, k, 1, 4, Values(m * 4, 0.5), Values(k, 1.0), {}};
  return p;
}

void configure(GrassmannOptimizer& o, const Problem& p, int kernel, bool useCovariances = false,
               bool noIntercept = false) {
  o.configure(p.carriers.data(), p.m, p.f, p.n, p.k, p.bandwidths.data(),
              useCovariances ? p.covInverses.data() : nullptr, kernel, useCovariances, noIntercept);
}

struct GeometryCase {
  const char* name;
  int m, k;
  unsigned seed;
};

class Geodesic : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(Geodesic, StartsAtThetaStaysOrthonormalAndMovesAlongTheDirection) {
  const GeometryCase& c = GetParam();
  const Problem p = smallProblem(c.m, c.k);
  GrassmannOptimizer o;
  configure(o, p, Epanechnikov);
  const Values theta = orthonormalBasis(c.m, c.k, c.seed);
  const Values h = tangentDirection(theta, c.m, c.k, c.seed + 1, Values(c.k, 0.0));
  GrassmannOptimizerProbe::startPass(o, packedOf(theta, Values(c.k, 0.0)), h);
  const int size = c.m * c.k;

  const Values start = GrassmannOptimizerProbe::geodesic(o, 0.0);
  for (int i = 0; i < size; ++i) EXPECT_NEAR(start[i], theta[i], 1e-15) << i;

  for (const double t : {-7.3, -1.0, 0.25, 3.0, 40.0}) {
    const Values y = GrassmannOptimizerProbe::geodesic(o, t);
    EXPECT_LT(orthonormalityError(y.data(), c.m, c.k), 1e-14) << "t = " << t;
  }

  // dY/dt at 0 is the direction's theta part (central differences, O(ε²)).
  const double eps = 1e-5;
  const Values ahead = GrassmannOptimizerProbe::geodesic(o, eps);
  const Values behind = GrassmannOptimizerProbe::geodesic(o, -eps);
  for (int i = 0; i < size; ++i) {
    EXPECT_NEAR((ahead[i] - behind[i]) / (2.0 * eps), h[i], 1e-8) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Geodesic,
    ::testing::Values(GeometryCase{"Line2D", 2, 1, 3}, GeometryCase{"Plane3D", 3, 1, 5},
                      GeometryCase{"Line3D", 3, 2, 7},
                      // k² > 5m: the transport keeps a k × k product in the SVD workspace.
                      GeometryCase{"Wide7x6", 7, 6, 9}, GeometryCase{"Tall6x3", 6, 3, 11}),
    [](const ::testing::TestParamInfo<GeometryCase>& p) { return std::string(p.param.name); });

// k = 1: a great circle, Y(t) = θ·cos(|h|t) + (h/|h|)·sin(|h|t); the alpha
// part moves along a straight line, or not at all with noIntercept.
TEST(Geodesic, SingleColumnIsAGreatCircle) {
  const Problem p = smallProblem(3, 1);
  const Values theta = {0.0, 0.6, 0.8};
  const Values h = {0.5, 0.8 * 0.25, -0.6 * 0.25, 2.0};  // θᵀh = 0, |h_θ| = √0.3125
  const double norm = std::sqrt(0.3125);
  for (const bool noIntercept : {false, true}) {
    GrassmannOptimizer o;
    configure(o, p, Epanechnikov, false, noIntercept);
    GrassmannOptimizerProbe::startPass(o, packedOf(theta, {0.1}), h);
    for (const double t : {-2.0, 0.3, 5.0}) {
      GrassmannOptimizerProbe::costAlong(o, t);
      const Values y = GrassmannOptimizerProbe::trialPoint(o);
      for (int l = 0; l < 3; ++l) {
        EXPECT_NEAR(y[l], theta[l] * std::cos(norm * t) + h[l] / norm * std::sin(norm * t), 1e-15);
      }
      EXPECT_EQ(y[3], noIntercept ? 0.1 : 0.1 + t * 2.0);
    }
  }
}

// Parallel transport along the geodesic: H becomes the geodesic's velocity
// at Y(t), G stays tangent at Y(t), lengths and the angle between G and H are
// kept, and the alpha parts are carried unchanged.
TEST_P(Geodesic, TransportIsParallel) {
  const GeometryCase& c = GetParam();
  const Problem p = smallProblem(c.m, c.k);
  GrassmannOptimizer o;
  configure(o, p, Epanechnikov);
  const int size = c.m * c.k;
  const Values theta = orthonormalBasis(c.m, c.k, c.seed);
  const Values h = tangentDirection(theta, c.m, c.k, c.seed + 1, Values(c.k, 0.25));
  const Values g = tangentDirection(theta, c.m, c.k, c.seed + 2, Values(c.k, -3.0));

  for (const double t : {0.7, -1.3}) {
    GrassmannOptimizerProbe::startPass(o, packedOf(theta, Values(c.k, 0.0)), h);
    const double eps = 1e-5;
    const Values y = GrassmannOptimizerProbe::geodesic(o, t);
    const Values ahead = GrassmannOptimizerProbe::geodesic(o, t + eps);
    const Values behind = GrassmannOptimizerProbe::geodesic(o, t - eps);
    const auto [tg, th] = GrassmannOptimizerProbe::transport(o, g, t);

    for (int i = 0; i < size; ++i) {
      EXPECT_NEAR(th[i], (ahead[i] - behind[i]) / (2.0 * eps), 1e-8) << "t = " << t << ", " << i;
    }
    for (int a = 0; a < c.k; ++a)
      for (int b = 0; b < c.k; ++b)
        EXPECT_NEAR(dot(y.data() + c.m * a, tg.data() + c.m * b, c.m), 0.0, 1e-14) << "t = " << t;
    EXPECT_NEAR(dot(tg.data(), tg.data(), size), dot(g.data(), g.data(), size), 1e-13);
    EXPECT_NEAR(dot(th.data(), th.data(), size), dot(h.data(), h.data(), size), 1e-13);
    EXPECT_NEAR(dot(tg.data(), th.data(), size), dot(g.data(), h.data(), size), 1e-13);
    for (int j = 0; j < c.k; ++j) {
      EXPECT_EQ(tg[size + j], -3.0);
      EXPECT_EQ(th[size + j], 0.25);
    }
  }
}

// ---- cost and gradient ---------------------------------------------------

// n points near the plane 0.6·y + 0.8·z = 0.2 in R³ (k = 1) and two far off
// it, with a second, noisier carrier per point when f = 2.
Problem planeProblem(int f, bool withCovariances) {
  Problem p{3, 1, f, 12, {}, {0.5}, {}};
  std::mt19937 random(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int i = 0; i < p.n; ++i) {
    const double x = uniform(random), s = uniform(random);
    for (int c = 0; c < f; ++c) {
      const double offset = i < 10 ? 0.2 + 0.05 * (c + 1) * uniform(random) : 3.0 + i;
      // y, z on the line 0.6·y + 0.8·z = offset, moved along (0, 0.8, −0.6) by s.
      p.carriers.insert(p.carriers.end(), {x, 0.6 * offset + 0.8 * s, 0.8 * offset - 0.6 * s});
    }
  }
  if (withCovariances)
    for (int c = 0; c < p.n * f; ++c) p.covInverses.push_back(0.5 + 0.1 * (c % 4));
  return p;
}

struct TaylorCase {
  const char* name;
  int kernel;
  double scale;  // d cost / dε = −scale·⟨ξ, H⟩
  bool useCovariances;
  int f;
};

class Gradient : public ::testing::TestWithParam<TaylorCase> {};

// The ascent direction ξ has first-order accuracy: the remainder of the
// linear model shrinks fourfold when the step halves. The scale pins the
// kernel's weight: Epanechnikov's 2 gives the exact gradient of Σ(1 − q),
// Tukey's 2·(1 − q)² a third of the gradient of Σ(1 − q)³.
TEST_P(Gradient, PassesTheTaylorTest) {
  const TaylorCase& c = GetParam();
  const Problem p = planeProblem(c.f, c.useCovariances);
  GrassmannOptimizer o;
  configure(o, p, c.kernel, c.useCovariances);
  const Values theta = {0.05, 0.62, 0.78};
  const double norm = std::sqrt(dot(theta.data(), theta.data(), 3));
  Values start = {theta[0] / norm, theta[1] / norm, theta[2] / norm, 0.21};
  double cost = 0.0;
  const Values xi = GrassmannOptimizerProbe::ascent(o, start, cost);
  EXPECT_EQ(cost, o.costAt(start.data()));

  const Values h = tangentDirection({start[0], start[1], start[2]}, 3, 1, 17, {0.3});
  const double slope = -c.scale * dot(xi.data(), h.data(), 4);
  ASSERT_GT(std::fabs(slope), 1e-3);
  double previous = 0.0;
  for (int halving = 0; halving < 4; ++halving) {
    const double eps = 1e-3 / std::ldexp(1.0, halving);
    Values moved = start;
    for (std::size_t e = 0; e < moved.size(); ++e) moved[e] += eps * h[e];
    const double remainder = std::fabs(o.costAt(moved.data()) - cost - eps * slope);
    if (halving > 0) {
      EXPECT_NEAR(previous / remainder, 4.0, 0.2) << "eps = " << eps;
    }
    previous = remainder;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, Gradient,
    ::testing::Values(TaylorCase{"Epanechnikov", Epanechnikov, 1.0, false, 1},
                      TaylorCase{"EpanechnikovWeighted", Epanechnikov, 1.0, true, 1},
                      TaylorCase{"EpanechnikovTwoCarriers", Epanechnikov, 1.0, false, 2},
                      TaylorCase{"Tukey", Tukey, 3.0, false, 1},
                      TaylorCase{"TukeyWeighted", Tukey, 3.0, true, 2}),
    [](const ::testing::TestParamInfo<TaylorCase>& p) { return std::string(p.param.name); });

// Gradient: theta part tangent at θ; alpha part zero with noIntercept.
TEST(Gradient, IsTangentAndRespectsNoIntercept) {
  const Problem p = planeProblem(2, false);
  const Values start = {0.0, 0.6, 0.8, 0.25};
  for (const bool noIntercept : {false, true}) {
    GrassmannOptimizer o;
    configure(o, p, Tukey, false, noIntercept);
    double cost = 0.0;
    const Values xi = GrassmannOptimizerProbe::ascent(o, start, cost);
    EXPECT_NEAR(dot(start.data(), xi.data(), 3), 0.0, 1e-15);
    EXPECT_GT(std::fabs(xi[0]) + std::fabs(xi[1]) + std::fabs(xi[2]), 1e-3);
    if (noIntercept)
      EXPECT_EQ(xi[3], 0.0);
    else
      EXPECT_NE(xi[3], 0.0);
  }
}

// ---- optimize ------------------------------------------------------------

struct StillCase {
  const char* name;
  int kernel;
  double lineCost;  // costAt the start: Gaussian counts the far points
};

class ZeroGradient : public ::testing::TestWithParam<StillCase> {};

// Every point has q > 1 at the start: no point enters the gradient (under the
// Gaussian too, although the line cost counts them), so nothing moves.
TEST_P(ZeroGradient, ReportsZeroIterationsAndLeavesPackedUnchanged) {
  const StillCase& c = GetParam();
  // Projections 2 and −2 onto θ = e2 about alpha 0, bandwidth 1: q = 4.
  const Problem p{2, 1, 1, 2, {0.3, 2.0, -0.7, -2.0}, {1.0}, {}};
  GrassmannOptimizer o;
  configure(o, p, c.kernel);
  const Values start = {0.0, 1.0, 0.0};
  Values packed = start;
  int iterations = -1;
  o.optimize(packed.data(), iterations);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(packed, start);
  EXPECT_EQ(o.costAt(start.data()), c.lineCost);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ZeroGradient,
    ::testing::Values(StillCase{"Epanechnikov", Epanechnikov, 0.0},
                      StillCase{"Gaussian", Gaussian, -(std::exp(-12.0) + std::exp(-12.0))},
                      StillCase{"Tukey", Tukey, 0.0}),
    [](const ::testing::TestParamInfo<StillCase>& p) { return std::string(p.param.name); });

struct RunCase {
  const char* name;
  int kernel;
  bool useCovariances, noIntercept;
  int f;
};

class Optimize : public ::testing::TestWithParam<RunCase> {};

// From a tilted start near the plane: the run moves theta, keeps its columns
// orthonormal, does not raise the line cost (Epanechnikov, Tukey: the cost it
// compares is the line cost), brings theta nearer the plane's normal, and
// with noIntercept leaves alpha bit for bit.
TEST_P(Optimize, ImprovesTheFitAndKeepsThetaOrthonormal) {
  const RunCase& c = GetParam();
  const Problem p = planeProblem(c.f, c.useCovariances);
  GrassmannOptimizer o;
  configure(o, p, c.kernel, c.useCovariances, c.noIntercept);
  const Values tilted = {0.15, 0.55, 0.8};
  const double norm = std::sqrt(dot(tilted.data(), tilted.data(), 3));
  const Values start = {tilted[0] / norm, tilted[1] / norm, tilted[2] / norm, 0.2};
  Values packed = start;
  int iterations = -1;
  o.optimize(packed.data(), iterations);

  EXPECT_GE(iterations, 0);
  EXPECT_LT(iterations, GRASSMANN_MAX_PASSES);
  EXPECT_LT(orthonormalityError(packed.data(), 3, 1), 1e-14);
  if (c.kernel != Gaussian) {
    EXPECT_LE(o.costAt(packed.data()), o.costAt(start.data()));
  }
  const double truth[3] = {0.0, 0.6, 0.8};
  EXPECT_GT(std::fabs(dot(packed.data(), truth, 3)), std::fabs(dot(start.data(), truth, 3)));
  if (c.noIntercept)
    EXPECT_EQ(packed[3], start[3]);
  else
    EXPECT_NE(packed[3], start[3]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Optimize,
    ::testing::Values(RunCase{"Epanechnikov", Epanechnikov, false, false, 1},
                      RunCase{"Gaussian", Gaussian, false, false, 1},
                      RunCase{"Tukey", Tukey, false, false, 1},
                      RunCase{"TukeyTwoCarriers", Tukey, false, false, 2},
                      RunCase{"EpanechnikovWeighted", Epanechnikov, true, false, 2},
                      RunCase{"EpanechnikovNoIntercept", Epanechnikov, false, true, 1},
                      RunCase{"GaussianNoIntercept", Gaussian, false, true, 2}),
    [](const ::testing::TestParamInfo<RunCase>& p) { return std::string(p.param.name); });

// Two constraints in R⁴: 24 points near the plane x₃ = 0.3, x₄ = −0.1, six
// far from it. From a tilted start the run keeps the columns orthonormal,
// lowers the cost and turns theta towards span(e₃, e₄).
TEST(Optimize, SeveralColumnsStayOrthonormal) {
  Problem p{4, 2, 1, 30, {}, {0.4, 0.4}, {}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int i = 0; i < p.n; ++i) {
    const double u = uniform(random), v = uniform(random);
    const double noise = i < 24 ? 0.02 : 2.0;
    p.carriers.insert(p.carriers.end(),
                      {u, v, 0.3 + noise * uniform(random), -0.1 + noise * uniform(random)});
  }
  Values theta = {0.1, -0.1, 1.0, 0.05, 0.05, 0.1, 0.0, 1.0};
  for (int j = 0; j < 2; ++j) {
    double* column = theta.data() + 4 * j;
    if (j == 1) {
      const double projection = dot(theta.data(), column, 4);
      for (int l = 0; l < 4; ++l) column[l] -= projection * theta[l];
    }
    const double norm = std::sqrt(dot(column, column, 4));
    for (int l = 0; l < 4; ++l) column[l] /= norm;
  }
  // |θᵀ·[e₃ e₄]|², 2 when theta spans the plane's normals.
  const auto alignment = [](const double* y) {
    return y[2] * y[2] + y[3] * y[3] + y[6] * y[6] + y[7] * y[7];
  };
  const Values start = packedOf(theta, {0.28, -0.08});
  Values packed = start;
  GrassmannOptimizer o;
  configure(o, p, Epanechnikov);
  int iterations = -1;
  o.optimize(packed.data(), iterations);
  EXPECT_LT(orthonormalityError(packed.data(), 4, 2), 1e-14);
  EXPECT_LT(o.costAt(packed.data()), o.costAt(start.data()));
  EXPECT_GT(alignment(packed.data()), alignment(start.data()));
}

struct NaNCase {
  const char* name;
  int kernel;
  int carrierEntry;  // entry of the carriers set to `value`, −1: none
  double value;
  double alpha;
};

class NaNSafety : public ::testing::TestWithParam<NaNCase> {};

// A cost or gradient that is not finite at the start ends the run at once:
// theta is not handed through the SVD, packed comes back as it went in.
TEST_P(NaNSafety, LeavesPackedUntouched) {
  const NaNCase& c = GetParam();
  Problem p = planeProblem(1, false);
  if (c.carrierEntry >= 0) p.carriers[c.carrierEntry] = c.value;
  GrassmannOptimizer o;
  configure(o, p, c.kernel);
  const Values start = {0.0, 0.6, 0.8, c.alpha};
  Values packed = start;
  int iterations = -1;
  o.optimize(packed.data(), iterations);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(std::memcmp(packed.data(), start.data(), start.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NaNSafety,
    ::testing::Values(
        // Under Epanechnikov a NaN q adds nothing to the cost but reaches the gradient.
        NaNCase{"NaNCarrierEpanechnikov", Epanechnikov, 4, kNaN, 0.2},
        NaNCase{"NaNCarrierGaussian", Gaussian, 4, kNaN, 0.2},
        NaNCase{"NaNCarrierTukey", Tukey, 5, kNaN, 0.2},
        // inf·0 in the projection.
        NaNCase{"InfiniteCarrier", Epanechnikov, 3, std::numeric_limits<double>::infinity(), 0.2},
        NaNCase{"NaNOffset", Epanechnikov, -1, 0.0, kNaN}),
    [](const ::testing::TestParamInfo<NaNCase>& p) { return std::string(p.param.name); });

// configure on a configured object starts afresh; release is idempotent; an
// unconfigured object refuses to optimize.
TEST(Lifecycle, ConfigureTwiceAndReleaseTwiceAreHarmless) {
  const Problem big = planeProblem(2, true);
  const Problem small = planeProblem(1, false);
  const Values start = {0.1, 0.6, 0.79, 0.2};

  GrassmannOptimizer fresh;
  configure(fresh, small, Tukey);
  Values expected = start;
  int expectedIterations = -1;
  fresh.optimize(expected.data(), expectedIterations);

  GrassmannOptimizer reused;
  EXPECT_FALSE(reused.allocated());
  configure(reused, big, Gaussian, true, true);
  Values scratch = start;
  int iterations = -1;
  reused.optimize(scratch.data(), iterations);
  configure(reused, small, Tukey);
  EXPECT_TRUE(reused.allocated());
  Values packed = start;
  reused.optimize(packed.data(), iterations);
  EXPECT_EQ(packed, expected);
  EXPECT_EQ(iterations, expectedIterations);

  // optimize may be called again on one configuration, from the packed given.
  Values again = start;
  reused.optimize(again.data(), iterations);
  EXPECT_EQ(again, expected);

  reused.release();
  EXPECT_FALSE(reused.allocated());
  reused.release();
  EXPECT_FALSE(reused.allocated());
  EXPECT_THROW(reused.optimize(packed.data(), iterations), std::logic_error);
  EXPECT_THROW(reused.costAt(packed.data()), std::logic_error);
}

// Sizes whose packed model or k × k blocks would overflow an int are refused
// before anything is allocated (the arrays would be sized from a wrapped
// count otherwise).
TEST(Lifecycle, SizesBeyondAnIntAreRefused) {
  const struct {
    int m, k;
  } cases[] = {{INT_MAX / 2, 3}, {INT_MAX, 1}, {50000, 46341}};
  for (const auto& c : cases) {
    GrassmannOptimizer o;
    const double bandwidth = 1.0;
    EXPECT_THROW(o.configure(nullptr, c.m, 1, 0, c.k, &bandwidth, nullptr, Epanechnikov, false,
                             false),
                 std::invalid_argument)
        << c.m << " x " << c.k;
    EXPECT_FALSE(o.allocated());
  }
}

}  // namespace
}  // namespace robustfit
