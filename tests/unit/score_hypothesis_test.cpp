// Scoring a hypothesis: the mode search's step bounds, the kernel value and
// inlier test on open intervals, the sqrt(det W) weights and the inlier list.
#include "fit/score_hypothesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace robustfit {
namespace {

struct ScoreCase {
  const char* name;
  int k;
  int kernel;
  std::vector<double> points;    // k × n
  std::vector<double> matrices;  // n blocks of k × k; empty: no covariances
  std::vector<double> bandwidths;
  std::vector<double> start;
  std::vector<double> mode;
  double score;
  std::vector<double> inliers;
  int steps;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

struct Scored {
  std::vector<double> mode, inliers;
  double score;
  int steps;
};

Scored score(const ScoreCase& c) {
  const int n = static_cast<int>(c.points.size()) / c.k;
  const bool useCovariances = !c.matrices.empty();
  ScoreWorkspace work(c.k, n);
  Scored out;
  out.mode.assign(static_cast<std::size_t>(c.k), std::numeric_limits<double>::quiet_NaN());
  out.inliers = {42.0, 43.0};  // stale content must go
  out.steps = -1;
  out.score = scoreHypothesis(c.points.data(), n, c.start.data(), c.k,
                              useCovariances ? c.matrices.data() : nullptr, c.bandwidths.data(),
                              c.kernel, useCovariances, out.mode.data(), out.inliers, work,
                              &out.steps);
  return out;
}

class ScoreHypothesisTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreHypothesisTest, ModeScoreAndInliers) {
  const ScoreCase& c = GetParam();
  const Scored s = score(c);
  ASSERT_EQ(s.mode.size(), c.mode.size());
  for (std::size_t l = 0; l < s.mode.size(); ++l) EXPECT_NEAR(s.mode[l], c.mode[l], 1e-14) << l;
  if (std::isnan(c.score))
    EXPECT_TRUE(std::isnan(s.score)) << s.score;
  else
    EXPECT_NEAR(s.score, c.score, 1e-14);
  EXPECT_EQ(s.inliers, c.inliers);
  EXPECT_EQ(s.steps, c.steps);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ScoreHypothesisTest,
    ::testing::Values(
        // The first shift, 5e-6, is within the tolerance: one step, and the
        // mode still moves by it.
        ScoreCase{"SmallFirstShiftTakesOneStep", 1, Epanechnikov, {-0.5, 0.50001}, {}, {1.0},
                  {0.0}, {5e-6}, 1.0 - 0.500005 * 0.500005, {1, 2}, 1},
        // The first shift, 1.5e-5, is not; the second is zero.
        ScoreCase{"LargerFirstShiftTakesTwoSteps", 1, Epanechnikov, {-0.5, 0.50003}, {}, {1.0},
                  {0.0}, {1.5e-5}, 1.0 - 0.500015 * 0.500015, {1, 2}, 2},
        // q = 0.25, 0 (the point on the mode counts fully), 0.25 and exactly 1
        // (κ = 0, not an inlier). The mean-shift step ignores the points at
        // t = 0 and t = 1, so the mode stays at 0.
        ScoreCase{"EpanechnikovBoundaries", 1, Epanechnikov, {-0.5, 0.0, 0.5, 1.0}, {}, {1.0},
                  {0.0}, {0.0}, (0.75 + 1.0 + 0.75 + 0.0) / 4.0, {1, 2, 3}, 1},
        ScoreCase{"TukeyBoundaries", 1, Tukey, {-0.5, 0.0, 0.5, 1.0}, {}, {1.0}, {0.0}, {0.0},
                  (0.421875 + 1.0 + 0.421875 + 0.0) / 4.0, {1, 2, 3}, 1},
        // q = 246.49: exp(−739.47) is a tiny subnormal, still an inlier;
        // q = 256: exp(−768) underflows to 0, not an inlier.
        ScoreCase{"GaussianUnderflowEndsTheInliers", 1, Gaussian, {-0.5, 0.5, 15.7, 16.0}, {},
                  {1.0}, {0.0}, {0.0}, 2.0 * std::exp(-0.75) / 4.0, {1, 2, 3}, 1},
        // Bandwidth 2 halves u: q = 0.5625 for the point at 1.5.
        ScoreCase{"BandwidthScalesTheDistance", 1, Epanechnikov, {-1.5, 1.5, 3.0}, {}, {2.0},
                  {0.0}, {0.0}, (0.4375 + 0.4375 + 0.0) / 3.0, {1, 2}, 1},
        // W = 2 (√det = √2) for the outer points, q = 0.5; W = 0 for the
        // middle one: it adds nothing to the score but is an inlier (q = 0).
        ScoreCase{"CovarianceWeightsBySqrtDet", 1, Epanechnikov, {-0.5, 0.5, 0.0}, {2.0, 2.0, 0.0},
                  {1.0}, {0.0}, {0.0}, (std::sqrt(2.0) * 0.5 * 2.0) / 3.0, {1, 2, 3}, 1},
        // W = −I has det 1 and q = −|u|²: the step sees no point (t < 0);
        // q = −0.5 gives κ = 1.5 (inside −1 < q < 1), q = −1 and −2 give 0.
        ScoreCase{"NegativeFormsAreCutAtMinusOne", 2, Epanechnikov,
                  {0.5, 0.5, 1.0, 0.0, 1.0, 1.0},
                  {-1, 0, 0, -1, -1, 0, 0, -1, -1, 0, 0, -1},
                  {1.0, 1.0},
                  {0.0, 0.0},
                  {0.0, 0.0},
                  1.5 / 3.0,
                  {1},
                  1},
        // det W < 0: a NaN weight and a NaN score; the inlier test ignores it.
        ScoreCase{"NegativeDeterminantGivesNaN", 1, Epanechnikov, {0.5, -0.5}, {-1.0, 1.0},
                  {1.0}, {0.0}, {0.0}, kNaN, {1, 2}, 1},
        ScoreCase{"NoInliers", 1, Epanechnikov, {3.0, -4.0}, {}, {1.0}, {0.0}, {0.0}, 0.0, {}, 1},
        ScoreCase{"NoPointsGiveNaN", 1, Gaussian, {}, {}, {1.0}, {0.25}, {0.25}, kNaN, {}, 1},
        ScoreCase{"UnknownKernelScoresNothing", 1, 3, {0.5, 0.0}, {}, {1.0}, {0.0}, {0.0}, 0.0,
                  {}, 1}),
    [](const ::testing::TestParamInfo<ScoreCase>& p) { return p.param.name; });

TEST(ScoreHypothesis, GaussianScoreIsTheMeanKernelValue) {
  // Asymmetric points: the mode moves; the score is Σ exp(−3q) / n there.
  ScoreCase c{"", 1, Gaussian, {-0.5, 0.0, 0.5, 2.0}, {}, {4.0}, {0.0}, {0.0}, 0.0, {}, 0};
  const Scored s = score(c);
  EXPECT_GT(s.mode[0], 0.0);
  double expected = 0.0;
  for (double x : c.points) {
    const double u = (s.mode[0] - x) / 4.0;
    expected += std::exp(-3.0 * u * u);
  }
  EXPECT_NEAR(s.score, expected / 4.0, 1e-15);
  EXPECT_GT(s.steps, 1);
  EXPECT_LT(s.steps, MODE_MAX_STEPS);
}

TEST(ScoreHypothesis, CorrelatedCovarianceWeight) {
  // One point with W = [2 1; 1 2] (det 3): the first step reaches it (up to
  // rounding), the second barely moves. κ = 1 there, weighted by √3.
  ScoreCase c{"", 2, Epanechnikov, {0.3, 0.1}, {2, 1, 1, 2}, {1.0, 1.0}, {0.0, 0.0},
              {0.3, 0.1}, std::sqrt(3.0), {1}, 2};
  const Scored s = score(c);
  EXPECT_NEAR(s.mode[0], 0.3, 1e-14);
  EXPECT_NEAR(s.mode[1], 0.1, 1e-14);
  EXPECT_NEAR(s.score, std::sqrt(3.0), 1e-12);
  EXPECT_EQ(s.inliers, c.inliers);
  EXPECT_EQ(s.steps, 2);
}

TEST(ScoreHypothesis, UnsettledSearchStopsAfterTheHundredthShift) {
  // Two Gaussian points at ±1/√6 (bandwidth 1) make a degenerate mode at 0:
  // from 0.5 each shift is about −2y³, which is still 2.5e-4 after 100 steps.
  const double a = 1.0 / std::sqrt(6.0);
  ScoreCase c{"", 1, Gaussian, {-a, a}, {}, {1.0}, {0.5}, {}, 0.0, {}, 0};
  const Scored s = score(c);
  EXPECT_EQ(s.steps, MODE_MAX_STEPS);
  // Independent route: iterate the weighted mean of the two points.
  double y = 0.5;
  for (int step = 0; step < MODE_MAX_STEPS; ++step) {
    const double g1 = 3.0 * std::exp(-3.0 * (y - a) * (y - a));
    const double g2 = 3.0 * std::exp(-3.0 * (y + a) * (y + a));
    y = (g1 * a - g2 * a) / (g1 + g2);
  }
  EXPECT_NEAR(s.mode[0], y, 1e-12);
  EXPECT_GT(s.mode[0], 0.04);  // far from the mode at 0: the bound ended it
}

TEST(ScoreHypothesis, InlierCapacityIsReused) {
  const double points[] = {-0.5, 0.0, 0.5, 1.0}, start = 0.0, bandwidth = 1.0;
  ScoreWorkspace work(1, 4);
  std::vector<double> inliers;
  inliers.reserve(4);
  const double* buffer = inliers.data();
  double mode = 0.0;
  for (int repeat = 0; repeat < 2; ++repeat) {
    scoreHypothesis(points, 4, &start, 1, nullptr, &bandwidth, Epanechnikov, false, &mode,
                    inliers, work);
    EXPECT_EQ(inliers, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(inliers.data(), buffer);
  }
}

}  // namespace
}  // namespace robustfit
