// The mean-shift step: kernel weights on open intervals, the weighted mean
// through the accumulated matrix, the sqrt(det W) scaling of weight matrices
// and the zero shift when the accumulated matrix is singular.
#include "common/mean_shift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace robustfit {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct WeightCase {
  const char* name;
  int kernel;
  double t;
  double weight;
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.name; }

class KernelWeightTest : public ::testing::TestWithParam<WeightCase> {};

TEST_P(KernelWeightTest, MatchesTheTable) {
  const WeightCase& c = GetParam();
  EXPECT_DOUBLE_EQ(kernelWeight(c.kernel, c.t), c.weight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelWeightTest,
    ::testing::Values(WeightCase{"EpanechnikovInside", Epanechnikov, 0.5, 1.0},
                      WeightCase{"EpanechnikovAtZero", Epanechnikov, 0.0, 0.0},
                      WeightCase{"EpanechnikovAtOne", Epanechnikov, 1.0, 0.0},
                      WeightCase{"EpanechnikovNegative", Epanechnikov, -0.5, 0.0},
                      WeightCase{"EpanechnikovNaN", Epanechnikov, kNaN, 0.0},
                      WeightCase{"TukeyHalf", Tukey, 0.5, 0.75},
                      WeightCase{"TukeyAtZero", Tukey, 0.0, 0.0},
                      WeightCase{"TukeyAtOne", Tukey, 1.0, 0.0},
                      WeightCase{"TukeyNaN", Tukey, kNaN, 0.0},
                      WeightCase{"GaussianAtZero", Gaussian, 0.0, 3.0},
                      WeightCase{"GaussianAtOne", Gaussian, 1.0, 3.0 * std::exp(-3.0)},
                      WeightCase{"GaussianNegative", Gaussian, -1.0, 3.0 * std::exp(3.0)},
                      WeightCase{"UnknownKernel", 3, 0.5, 0.0}),
    [](const ::testing::TestParamInfo<WeightCase>& p) { return p.param.name; });

TEST(GaussianExp, AgreesWithExpBitForBitAcrossTheUnderflow) {
  // Below the bound exp rounds to +0 anyway; above it the library is called.
  for (double x = -760.0; x <= -700.0; x += 0.0625) {
    const double fast = gaussianExp(x), exact = std::exp(x);
    EXPECT_EQ(std::signbit(fast), std::signbit(exact)) << x;
    EXPECT_EQ(fast, exact) << x;
  }
  EXPECT_GT(gaussianExp(-745.0), 0.0);  // the smallest subnormal, not 0
  EXPECT_TRUE(std::isnan(gaussianExp(kNaN)));
}

TEST(KernelFromName, MatchesExactlyAndCaseSensitively) {
  const struct {
    const char* text;
    bool known;
    KernelType kernel;
  } cases[] = {{"Epanechnikov", true, Epanechnikov}, {"Gaussian", true, Gaussian},
               {"Tukey", true, Tukey},               {"gaussian", false, Epanechnikov},
               {"Gaussian ", false, Epanechnikov},   {"Gauss", false, Epanechnikov},
               {"", false, Epanechnikov}};
  for (const auto& c : cases) {
    KernelType kernel = Epanechnikov;
    EXPECT_EQ(kernelFromName(c.text, kernel), c.known) << "'" << c.text << "'";
    if (c.known) {
      EXPECT_EQ(kernel, c.kernel) << c.text;
    }
  }
}

struct StepCase {
  const char* name;
  int d;
  int kernel;
  std::vector<double> points;    // d × n
  std::vector<double> matrices;  // n blocks of d × d; empty: no matrices
  std::vector<double> position;
  std::vector<double> bandwidths;
  std::vector<double> shift;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> runStep(const StepCase& c) {
  const int n = static_cast<int>(c.points.size()) / c.d;
  const bool useMatrices = !c.matrices.empty();
  MeanShiftWorkspace work(c.d);
  std::vector<double> shift(static_cast<std::size_t>(c.d), kNaN);
  meanShiftStep(c.points.data(), useMatrices ? c.matrices.data() : nullptr, c.position.data(),
                c.d, c.bandwidths.data(), n, c.kernel, useMatrices, shift.data(), work);
  return shift;
}

class MeanShiftStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(MeanShiftStepTest, ShiftsToTheWeightedMean) {
  const StepCase& c = GetParam();
  const std::vector<double> shift = runStep(c);
  ASSERT_EQ(shift.size(), c.shift.size());
  for (std::size_t l = 0; l < shift.size(); ++l) EXPECT_NEAR(shift[l], c.shift[l], 1e-14) << l;
}

const double kE3 = std::exp(-3.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, MeanShiftStepTest,
    ::testing::Values(
        // t = 0.25, 0.81, 4: weights 1, 1, 0.
        StepCase{"EpanechnikovDropsTheFarPoint", 1, Epanechnikov, {0.5, 0.9, 2.0}, {}, {0.0},
                 {1.0}, {0.7}},
        // t = 0 lies outside the open support.
        StepCase{"EpanechnikovIgnoresThePointOnThePosition", 1, Epanechnikov, {0.0, 0.5}, {},
                 {0.0}, {1.0}, {0.5}},
        // Weights 3 and 3·e⁻³.
        StepCase{"GaussianCountsThePointOnThePosition", 1, Gaussian, {0.0, 1.0}, {}, {0.0},
                 {1.0}, {kE3 / (1.0 + kE3)}},
        // Weights 3·0.75² (t = 0.25) and 3·0.19² (t = 0.81), from position 1.
        StepCase{"TukeyWeighsByDistance", 1, Tukey, {0.5, 1.9}, {}, {1.0}, {1.0},
                 {(1.6875 * 0.5 + 0.1083 * 1.9) / (1.6875 + 0.1083) - 1.0}},
        // u = (0, −0.5) and (−0.5, 0) are inside, (0, 11) with t = 1.21 is not.
        StepCase{"BandwidthsScaleEachDimension", 2, Epanechnikov,
                 {0.0, 5.0, 0.5, 0.0, 0.0, 11.0}, {}, {0.0, 0.0}, {1.0, 10.0}, {0.25, 2.5}},
        // With W = 4·I the support shrinks to |u| < 1/2: (0.6, 0) drops out and
        // the factors sqrt(det W) = 4 cancel, leaving the plain mean.
        StepCase{"WeightMatricesShrinkTheSupport", 2, Epanechnikov,
                 {0.1, 0.2, 0.3, -0.1, 0.6, 0.0, 0.2, 0.2},
                 {4, 0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 4, 4, 0, 0, 4},
                 {0.0, 0.0},
                 {1.0, 1.0},
                 {0.6 / 3.0, 0.3 / 3.0}},
        // Point 1: W = 4, t = 0.16, adds 4·0.2/√(1/4) = 1.6 to b and 8 to M;
        // point 2: W = 1 adds 0.6 and 1. Mean 2.2 / 9.
        StepCase{"WeightMatricesScaleBySqrtDet", 1, Epanechnikov, {0.2, 0.6}, {4.0, 1.0}, {0.0},
                 {1.0}, {2.2 / 9.0}},
        // det W = +0: infinite 1/det, so the point adds nothing (though g = 3).
        StepCase{"ZeroDeterminantPointAddsNothing", 1, Gaussian, {2.0, 0.5}, {0.0, 1.0}, {0.0},
                 {1.0}, {0.5}},
        // det W < 0: sqrt of a negative number turns M into NaN; zero shift.
        StepCase{"NegativeDeterminantGivesZeroShift", 1, Gaussian, {2.0, 0.5}, {-1.0, 1.0},
                 {0.0}, {1.0}, {0.0}},
        // d = 1, t = 10: M = 3·e⁻³⁰ ≈ 2.8e-13 is above 1e-15, the step reaches the point.
        StepCase{"TinyWeightStillMovesInOneDimension", 1, Gaussian, {std::sqrt(10.0)}, {},
                 {0.0}, {1.0}, {std::sqrt(10.0)}},
        // d = 2, t = 10: det M = (3·e⁻³⁰)² ≈ 7.9e-26 is not above 1e-15.
        StepCase{"TinyWeightIsSingularInTwoDimensions", 2, Gaussian, {std::sqrt(10.0), 0.0}, {},
                 {0.0, 0.0}, {1.0, 1.0}, {0.0, 0.0}},
        StepCase{"NoPointInsideTheSupport", 1, Epanechnikov, {3.0, -4.0}, {}, {0.0}, {1.0},
                 {0.0}},
        StepCase{"NoPoints", 2, Gaussian, {}, {}, {1.0, 2.0}, {1.0, 1.0}, {0.0, 0.0}},
        StepCase{"UnknownKernelValue", 1, 3, {0.5, 0.6}, {}, {0.0}, {1.0}, {0.0}}),
    [](const ::testing::TestParamInfo<StepCase>& p) { return p.param.name; });

TEST(MeanShiftStep, SingularRuleIsOnTheDeterminantAtTheTolerance) {
  // d = 1: M is the single Gaussian weight 3·exp(−3t). Just above 1e-15 the
  // step reaches the point; at or below it the shift is exactly zero.
  const struct {
    double weight;
    bool moves;
  } cases[] = {{1.02e-15, true}, {0.98e-15, false}, {0.5e-15, false}};
  for (const auto& c : cases) {
    const double t = std::log(3.0 / c.weight) / 3.0;
    const double x = std::sqrt(t);
    ASSERT_EQ(kernelWeight(Gaussian, x * x) > 1e-15, c.moves) << c.weight;
    StepCase step{"", 1, Gaussian, {x}, {}, {0.0}, {1.0}, {}};
    const double shift = runStep(step)[0];
    if (c.moves)
      EXPECT_NEAR(shift, x, 1e-12) << c.weight;
    else
      EXPECT_EQ(shift, 0.0) << c.weight;
  }
}

TEST(MeanShiftStep, WorkspaceIsReusedWithoutCarryOver) {
  // The accumulators start from zero on every call.
  MeanShiftWorkspace work(1);
  const double points[] = {0.5, 0.9, 2.0}, position = 0.0, bandwidth = 1.0;
  double first = 0.0, second = 0.0;
  meanShiftStep(points, nullptr, &position, 1, &bandwidth, 3, Epanechnikov, false, &first, work);
  meanShiftStep(points, nullptr, &position, 1, &bandwidth, 3, Epanechnikov, false, &second, work);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace robustfit
