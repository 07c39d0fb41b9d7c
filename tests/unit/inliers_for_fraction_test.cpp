// Inliers for a fraction: the truncated count ⌊n·φ⌋, the order of increasing
// residual (with the sort's order among equal residuals), the residual
// measure with several carriers or covariances, and the returned basis.
#include "fraction/inliers_for_fraction.h"

#include <gtest/gtest.h>

#include "carrier_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fit/hypothesis.h"
#include "ratio/score_fractions.h"

namespace robustfit {
namespace {

using testing_support::Values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing_support::at;
using testing_support::makeData;

struct CountCase {
  const char* name;
  int n;
  double fraction;
  int expected;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class FractionCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(FractionCountTest, TruncatesTheDoubleProduct) {
  EXPECT_EQ(fractionCount(GetParam().n, GetParam().fraction), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FractionCountTest,
    ::testing::Values(CountCase{"HundredAt029", 100, 0.29, 28},  // 28.999999999999996
                      CountCase{"TenAt035", 10, 0.35, 3},        // 3.5
                      CountCase{"ThreeAtTwoThirds", 3, 2.0 / 3.0, 2},
                      CountCase{"BelowOnePoint", 7, 0.1, 0},
                      CountCase{"Zero", 10, 0.0, 0}, CountCase{"All", 10, 1.0, 10}),
    [](const ::testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

struct InlierCase {
  const char* name;
  int f;
  Values carriers;     // one-dimensional carriers (m = 1, k = 1)
  Values covariances;  // empty: not used
  Values subset;
  double fraction;
  Values expected;  // 1-based point numbers
};

void PrintTo(const InlierCase& c, std::ostream* os) { *os << c.name; }

class InliersForFractionTest : public ::testing::TestWithParam<InlierCase> {};

TEST_P(InliersForFractionTest, SmallestResidualsFirst) {
  const InlierCase& c = GetParam();
  CarrierSet data = makeData(c.carriers, 1, c.f);
  if (!c.covariances.empty()) {
    data.carrierCovariances = c.covariances.data();
    data.useCovariances = true;
  }
  Values inliers(c.expected.size() + 1, -7.0);  // one sentinel past the end
  double theta = kNaN;
  inliersForFraction(data, 1, c.subset.data(), static_cast<int>(c.subset.size()), false,
                     c.fraction, inliers.data(), &theta);
  EXPECT_EQ(Values(inliers.begin(), inliers.end() - 1), c.expected);
  EXPECT_EQ(inliers.back(), -7.0) << "written past the count";
  EXPECT_EQ(std::fabs(theta), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InliersForFractionTest,
    ::testing::Values(
        // Residuals about point 1 (alphaStart 0): 0, 25, 1, 9, 0.25.
        InlierCase{"IncreasingResidualNotIndexOrder", 1, {0, 5, -1, 3, 0.5}, {}, {1}, 1.0,
                   {1, 5, 3, 4, 2}},
        InlierCase{"TruncatedCount", 1, {0, 5, -1, 3, 0.5}, {}, {1}, 0.79, {1, 5, 3}},
        InlierCase{"ZeroFraction", 1, {0, 5, -1, 3, 0.5}, {}, {1}, 0.0, {}},
        // Three equal residuals: the sort's exchanges give 3, 2, 1.
        InlierCase{"EqualResidualsAll", 1, {2, 2, 2}, {}, {1}, 1.0, {3, 2, 1}},
        InlierCase{"EqualResidualsTwoThirds", 1, {2, 2, 2}, {}, {1}, 2.0 / 3.0, {3, 2}},
        // Squares 0, 4, 9 become 0, 4, 1 with variances 1, 1, 9.
        InlierCase{"PlainSquares", 1, {0, 2, 3}, {}, {1}, 1.0, {1, 2, 3}},
        InlierCase{"WeightedByCovariance", 1, {0, 2, 3}, {1, 1, 9}, {1}, 1.0, {1, 3, 2}},
        // Each point's larger square: 16, 9, 0.25 (first carriers alone would
        // give 1, 9, 0.25).
        InlierCase{"LargestCarrierPerPoint", 2, {0, 0, 1, -4, 3, -3, 0.5, -0.5}, {}, {1}, 1.0,
                   {1, 4, 3, 2}}),
    [](const ::testing::TestParamInfo<InlierCase>& p) { return std::string(p.param.name); });

TEST(InliersForFraction, ThetaIsTheSubsetBasis) {
  // Homogeneous carriers [x; y; 1] of points on 2x − y + 1 = 0, and two off
  // the line. With or without centring θ is the basis hypothesisFromSubset
  // builds; uncentred, it is the line's coefficients (the subset's only null
  // direction).
  const Values carriers = {0, 1, 1, 2, 5, 1, 1, 3, 1, 3, 0, 1, -1, 4, 1};
  const CarrierSet data = makeData(carriers, 3, 1);
  const Values subset = {1, 2};
  for (bool skip : {true, false}) {
    Values theta(3, kNaN), inliers(5, kNaN);
    inliersForFraction(data, 1, subset.data(), 2, skip, 1.0, inliers.data(), theta.data());
    HypothesisWorkspace work(data, 1, 2);
    hypothesisFromSubset(data, subset.data(), skip, work);
    EXPECT_EQ(theta, Values(work.theta(), work.theta() + 3)) << "skipCentering " << skip;
    if (skip) {
      const double sign = theta[0] > 0 ? 1.0 : -1.0, norm = std::sqrt(6.0);
      EXPECT_NEAR(sign * theta[0], 2 / norm, 1e-14);
      EXPECT_NEAR(sign * theta[1], -1 / norm, 1e-14);
      EXPECT_NEAR(sign * theta[2], 1 / norm, 1e-14);
      // The three points on the line come first (the subset's two among them).
      Values onLine(inliers.begin(), inliers.begin() + 3);
      std::sort(onLine.begin(), onLine.end());
      EXPECT_EQ(onLine, (Values{1, 2, 3}));
    }
  }
}

// φ is accepted from 0 up to the largest value with ⌊n·φ⌋ ≤ n; the last
// running-sum fraction that scoreFractions scores (1.0000000000000004) lies
// below that bound for every point count.
TEST(FractionFits, AcceptsEveryScoredFractionUpToAllPoints) {
  const double lastScored = fractionTable()[FRACTION_COUNT - 1];
  ASSERT_GT(lastScored, 1.0);
  for (int n : {1, 2, 40, 1000, 2147483646, INT_MAX}) {
    for (double phi : {0.0, -0.0, 4.9e-324, 0.5, std::nextafter(1.0, 0.0), 1.0, lastScored}) {
      EXPECT_TRUE(fractionFits(n, phi)) << "n " << n << ", phi " << phi;
      EXPECT_LE(fractionCount(n, phi), n) << "n " << n << ", phi " << phi;
    }
    EXPECT_EQ(fractionCount(n, lastScored), n) << "n " << n;
    const double top = largestFraction(n);
    const double beyond = std::nextafter(top, HUGE_VAL);
    EXPECT_TRUE(fractionFits(n, top)) << "n " << n;
    EXPECT_EQ(fractionCount(n, top), n) << "n " << n;
    EXPECT_FALSE(fractionFits(n, beyond)) << "n " << n;
    // The product passes n + 1 right there, as a plain double product shows.
    EXPECT_GE(static_cast<double>(n) * beyond, static_cast<double>(n) + 1.0) << "n " << n;
    for (double phi : {-4.9e-324, -0.1, kNaN, HUGE_VAL, -HUGE_VAL})
      EXPECT_FALSE(fractionFits(n, phi)) << "n " << n << ", phi " << phi;
  }
  // One point: everything below 2 still covers just that point.
  EXPECT_EQ(largestFraction(1), std::nextafter(2.0, 0.0));
}

TEST(InliersForFraction, LastScoredFractionGivesEveryPoint) {
  const double lastScored = fractionTable()[FRACTION_COUNT - 1];
  for (int n : {1, 40, 1000}) {
    Values carriers(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) carriers[at(j)] = (j % 7) * 0.5 - j * 1e-3;
    const CarrierSet data = makeData(carriers, 1, 1);
    const Values subset = {1};
    Values all(at(n)), last(at(n) + 1, -7.0), theta(1);
    inliersForFraction(data, 1, subset.data(), 1, false, 1.0, all.data(), theta.data());
    inliersForFraction(data, 1, subset.data(), 1, false, lastScored, last.data(), theta.data());
    EXPECT_EQ(Values(last.begin(), last.end() - 1), all) << "n " << n;
    EXPECT_EQ(last.back(), -7.0) << "n " << n << ": written past n";
    EXPECT_THROW(inliersForFraction(data, 1, subset.data(), 1, false,
                                    std::nextafter(largestFraction(n), HUGE_VAL), last.data(),
                                    theta.data()),
                 std::invalid_argument)
        << "n " << n;
  }
}

TEST(InliersForFraction, RejectsFractionsOutsideTheirRange) {
  const Values carriers = {0, 1, 2};
  const CarrierSet data = makeData(carriers, 1, 1);
  const Values subset = {1};
  Values inliers(4), theta(1);
  for (double fraction : {-0.1, 1.5, kNaN})
    EXPECT_THROW(inliersForFraction(data, 1, subset.data(), 1, false, fraction, inliers.data(),
                                    theta.data()),
                 std::invalid_argument)
        << "fraction " << fraction;
  const Values outside = {4};
  EXPECT_THROW(inliersForFraction(data, 1, outside.data(), 1, false, 1.0, inliers.data(),
                                  theta.data()),
               std::invalid_argument);
}

}  // namespace
}  // namespace robustfit
