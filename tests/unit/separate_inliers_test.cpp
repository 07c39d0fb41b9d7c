// Inlier separation: the distance rule at the band's edge, the step cap and
// step tolerance of the runs, the covariance rescaling (including a
// representative on alpha), carrier selection with several carriers per
// point, and independence from the order of the points.
#include "separate/separate_inliers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace robustfit {
namespace {

struct SeparationCase {
  const char* name;
  int m, k, f;
  std::vector<double> theta;        // m × k
  std::vector<double> carriers;     // m × (n·f); n = columns / f
  std::vector<double> covariances;  // one m × m block per carrier
  std::vector<double> alpha, bandwidths;
  KernelType kernel;
  bool useCovariances;
  std::vector<double> expected;
};

std::vector<double> run(const SeparationCase& c) {
  CarrierSet data;
  data.carriers = c.carriers.data();
  data.carrierCovariances = c.useCovariances ? c.covariances.data() : nullptr;
  data.carrierDim = c.m;
  data.carriersPerPoint = c.f;
  data.pointCount = static_cast<int>(c.carriers.size() / static_cast<std::size_t>(c.m)) / c.f;
  data.useCovariances = c.useCovariances;
  return separateInliers(data, c.theta.data(), c.k, c.alpha.data(), c.bandwidths.data(),
                         c.kernel);
}

class SeparateInliersTest : public ::testing::TestWithParam<SeparationCase> {};

TEST_P(SeparateInliersTest, FindsTheExpectedInliers) {
  EXPECT_EQ(run(GetParam()), GetParam().expected);
}

const double kJustOverOne = std::nextafter(1.0, 2.0);
const double kJustOverTolerance = std::nextafter(SEPARATION_STEP_TOLERANCE, 1.0);

// Unless a case says otherwise the points are isolated: no other point lies
// inside the Epanechnikov support about a representative, and a point on the
// position weighs 0, so every run stops after one zero step where it began.
// In the two-point cases each point sees only the other, so every step jumps
// exactly onto the other point and a run oscillates between the two.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeparateInliersTest,
    ::testing::Values(
        // alpha (1, 2), bandwidths (3, 4): T = 5, and point 1 lies at (3, 4)
        // from alpha, exactly 5 away; point 2 is 6 away.
        SeparationCase{"EndPointExactlyAtThresholdIsIn", 2, 2, 1, {1, 0, 0, 1},
                       {4, 6, -5, 2}, {}, {1, 2}, {3, 4}, Epanechnikov, false, {1}},
        SeparationCase{"EndPointOneUlpBeyondThresholdIsOut", 1, 1, 1, {1},
                       {1.0, -kJustOverOne, 3.0}, {}, {0}, {1}, Epanechnikov, false, {1}},
        // Steps of exactly 0.01 end each run after one jump: point 1 ends on
        // 0.01 (0.995 from alpha, in), point 2 on 0 (1.005 away, out).
        SeparationCase{"StepOfExactlyTheToleranceEndsTheRun", 1, 1, 1, {1}, {0.0, 0.01}, {},
                       {1.005}, {1}, Epanechnikov, false, {1}},
        // One ulp longer steps go on to the cap: ten jumps bring each run
        // back to its own start, so the roles swap.
        SeparationCase{"StepJustOverTheToleranceGoesOn", 1, 1, 1, {1},
                       {0.0, kJustOverTolerance}, {}, {1.005}, {1}, Epanechnikov, false, {2}},
        // Steps of 0.9 never fall under the tolerance; after the tenth (an
        // even number) each run is back at its start: 0 is 0.5 from alpha,
        // 0.9 is 1.4 away. A cap of 9 or 11 would give {2}.
        SeparationCase{"RunStopsAfterTheTenthStep", 1, 1, 1, {1}, {0.0, 0.9}, {}, {-0.5}, {1},
                       Epanechnikov, false, {1}},
        // 1.2 starts outside the band but its run is drawn to about 0.4.
        SeparationCase{"EndPointNotStartPointDecides", 1, 1, 1, {1}, {-0.3, 0.3, 1.2}, {}, {0},
                       {1}, Epanechnikov, false, {1, 2, 3}},
        SeparationCase{"NoPointNearAlpha", 1, 1, 1, {1}, {5, 9}, {}, {0}, {1}, Epanechnikov,
                       false, {}},
        // theta = I, alpha (1, 2), bandwidths (1.5, 2): T = 2.5. Point 1 at
        // (3, 4) from alpha with covariance 4·I moves to (1.5, 2), exactly
        // 2.5 away; point 2, same place with covariance I, stays 5 away;
        // point 3 at (−6, −8) with 16·I moves to (−1.5, −2); point 4 lies on
        // alpha and stays there.
        SeparationCase{"RescaledToTheWeightedDistance", 2, 2, 1, {1, 0, 0, 1},
                       {4, 6, 4, 6, -5, -6, 1, 2},
                       {4, 0, 0, 4, 1, 0, 0, 1, 16, 0, 0, 16, 1, 0, 0, 1}, {1, 2}, {1.5, 2},
                       Epanechnikov, true, {1, 3, 4}},
        SeparationCase{"SameDataWithoutCovariancesIsNotRescaled", 2, 2, 1, {1, 0, 0, 1},
                       {4, 6, 4, 6, -5, -6, 1, 2},
                       {4, 0, 0, 4, 1, 0, 0, 1, 16, 0, 0, 16, 1, 0, 0, 1}, {1, 2}, {1.5, 2},
                       Epanechnikov, false, {4}},
        // theta = (0, 1): only the second coordinate's variance counts.
        // Point 1 projects 2 from alpha with projected variance 4 and moves
        // to distance 1 = T; point 2 projects −2 away with variance 0.25 and
        // moves to −4. The unused first variances would give the reverse.
        SeparationCase{"CovariancesAreProjectedByTheta", 2, 1, 1, {0, 1}, {7, 2.5, 0, -1.5},
                       {0.25, 0, 0, 4, 4, 0, 0, 0.25}, {0.5}, {1}, Epanechnikov, true, {1}},
        // Two representatives on alpha (G = 0) stay there; under the Gaussian
        // kernel a NaN there would stall every run.
        SeparationCase{"RepresentativesOnAlphaStayThere", 1, 1, 1, {1}, {0.3, 0.3}, {1, 1},
                       {0.3}, {1}, Gaussian, true, {1, 2}},
        // Farthest from alpha = 1, not from the origin: point 1 (carriers
        // 1.5 and −0.2) is represented by −0.2 (out), point 2 (1.6 and 1.1)
        // by 1.6 (in).
        SeparationCase{"FarthestCarrierRepresentsThePoint", 1, 1, 2, {1}, {1.5, -0.2, 1.6, 1.1},
                       {}, {1}, {1}, Epanechnikov, false, {2}},
        // T = 1.5. Point 1: carrier 2 with variance 4 (form 1) loses to
        // carrier 1 with variance 0.25 (form 4), which is rescaled by its
        // own inverse 4 to distance 2 (out); carrier 2 or the other block
        // would land inside. Point 2: carrier −3 with variance 16 (form
        // 0.5625) beats −0.5 (form 0.25) and moves to −0.75 (in).
        SeparationCase{"WeightedFarthestCarrierWithItsOwnCovariance", 1, 1, 2, {1},
                       {2, 1, -3, -0.5}, {4, 0.25, 16, 1}, {0}, {1.5}, Epanechnikov, true, {2}},
        SeparationCase{"FewerColumnsThanCarriersPerPoint", 1, 1, 2, {1}, {0}, {1}, {0}, {1},
                       Epanechnikov, true, {}},
        SeparationCase{"NoCarriers", 2, 1, 1, {1, 0}, {}, {}, {0}, {1}, Gaussian, true, {}}),
    [](const ::testing::TestParamInfo<SeparationCase>& p) { return p.param.name; });

// A noisy line y = 0.5·x + 1 in the plane with 25% outliers; carriers are
// (x, y), two noisy copies per point, each with covariance σ²·I.
struct LineData {
  std::vector<double> carriers, covariances;
  int n;
};

LineData makeLine(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::uniform_real_distribution<double> uniform(-5.0, 5.0);
  LineData line{{}, {}, n};
  for (int p = 0; p < n; ++p) {
    const bool outlier = p % 4 == 3;
    const double x = uniform(rng);
    const double y = outlier ? uniform(rng) : 0.5 * x + 1.0;
    for (int i = 0; i < 2; ++i) {
      line.carriers.push_back(x + noise(rng));
      line.carriers.push_back(y + noise(rng));
      line.covariances.insert(line.covariances.end(), {0.0025, 0.0, 0.0, 0.0025});
    }
  }
  return line;
}

TEST(SeparateInliers, ResultFollowsThePointsWhenTheirOrderChanges) {
  const LineData line = makeLine(120, 11);
  const double norm = std::sqrt(1.25);
  const std::vector<double> theta = {-0.5 / norm, 1.0 / norm};
  const std::vector<double> alpha = {1.0 / norm};
  for (const bool useCovariances : {false, true}) {
    for (const KernelType kernel : {Epanechnikov, Gaussian, Tukey}) {
      SCOPED_TRACE(testing::Message() << "kernel " << kernel << ", covariances "
                                      << useCovariances);
      const std::vector<double> bandwidths = {useCovariances ? 3.0 : 0.15};
      CarrierSet data{line.carriers.data(), line.covariances.data(), 2, 2, line.n,
                      useCovariances};
      const std::vector<double> inliers =
          separateInliers(data, theta.data(), 1, alpha.data(), bandwidths.data(), kernel);
      ASSERT_GT(inliers.size(), 60u);
      ASSERT_LT(inliers.size(), 110u);

      // Point p of the shuffled set is point order[p] of the original.
      std::vector<int> order(static_cast<std::size_t>(line.n));
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), std::mt19937(5));
      std::vector<double> carriers, covariances;
      for (const int p : order) {
        carriers.insert(carriers.end(), line.carriers.begin() + 4 * p,
                        line.carriers.begin() + 4 * p + 4);
        covariances.insert(covariances.end(), line.covariances.begin() + 8 * p,
                           line.covariances.begin() + 8 * p + 8);
      }
      CarrierSet shuffled{carriers.data(), covariances.data(), 2, 2, line.n, useCovariances};
      std::vector<double> mapped;
      for (const double number :
           separateInliers(shuffled, theta.data(), 1, alpha.data(), bandwidths.data(), kernel))
        mapped.push_back(order[static_cast<std::size_t>(number) - 1] + 1);
      std::sort(mapped.begin(), mapped.end());
      EXPECT_EQ(mapped, inliers);
    }
  }
}

TEST(SeparateInliers, RejectsArgumentsOutsideItsContract) {
  const std::vector<double> carriers = {1, 2, 3, 4}, covariances(8, 1.0), theta = {1, 0, 0, 1};
  const std::vector<double> alpha = {0, 0};
  struct Bad {
    const char* what;
    int m, k, f;
    bool useCovariances;
    const double* covariances;
    std::vector<double> bandwidths;
  } cases[] = {
      {"k above m", 1, 2, 1, false, nullptr, {1, 1}},
      {"k of 0", 2, 0, 1, false, nullptr, {1, 1}},
      {"f of 0", 2, 2, 0, false, nullptr, {1, 1}},
      {"zero bandwidth", 2, 2, 1, false, nullptr, {1, 0}},
      {"NaN bandwidth", 2, 2, 1, false, nullptr, {NAN, 1}},
      {"infinite bandwidth", 2, 2, 1, false, nullptr, {1, INFINITY}},
      {"covariances missing", 2, 2, 1, true, nullptr, {1, 1}},
  };
  for (const Bad& c : cases) {
    CarrierSet data{carriers.data(), c.covariances, c.m, c.f, c.f > 0 ? 2 / c.f : 0,
                    c.useCovariances};
    EXPECT_THROW(
        separateInliers(data, theta.data(), c.k, alpha.data(), c.bandwidths.data(), Gaussian),
        std::invalid_argument)
        << c.what;
  }
}

}  // namespace
}  // namespace robustfit
