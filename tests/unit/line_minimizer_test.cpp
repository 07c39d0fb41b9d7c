// Line minimizer: the bracketing walk (turning round, the single-precision
// denominator and its floor, the expansion cap) and Brent's method (known
// minima, the early stop, the iteration cap), on costs with known minima.
#include "fit/line_minimizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace robustfit {
namespace {

using Cost = double (*)(double);

// A cost that records where it was evaluated.
struct Recorded {
  Cost f;
  std::vector<double> at;
  double operator()(double t) {
    at.push_back(t);
    return f(t);
  }
};

struct MinimumCase {
  const char* name;
  Cost cost;
  double tMin;       // the true minimizer
  double tolerance;  // on the step length found
};

class KnownMinimum : public ::testing::TestWithParam<MinimumCase> {};

// Bracketing from (0, 1) then Brent, as the optimizer runs them.
TEST_P(KnownMinimum, BracketHoldsItAndBrentFindsIt) {
  const MinimumCase& c = GetParam();
  double a = 0.0, b = 1.0, cEnd = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
  ASSERT_TRUE(bracketMinimum(c.cost, a, b, cEnd, costA, costB, costC));
  EXPECT_EQ(costA, c.cost(a));
  EXPECT_EQ(costB, c.cost(b));
  EXPECT_EQ(costC, c.cost(cEnd));
  EXPECT_GT((b - a) * (cEnd - b), 0.0) << "b lies strictly between a and c";
  EXPECT_LE(costB, costA);
  EXPECT_LE(costB, costC);
  EXPECT_LE(std::fmin(a, cEnd), c.tMin);
  EXPECT_GE(std::fmax(a, cEnd), c.tMin);

  double tMin = 0.0;
  const double costMin = brentMinimize(c.cost, a, b, cEnd, 2e-10, tMin);
  EXPECT_NEAR(tMin, c.tMin, c.tolerance);
  EXPECT_EQ(costMin, c.cost(tMin));
  EXPECT_LE(costMin, costB);
}

INSTANTIATE_TEST_SUITE_P(
    Costs, KnownMinimum,
    ::testing::Values(
        MinimumCase{"QuadraticAhead", [](double x) { return (x - 3.0) * (x - 3.0); }, 3.0, 1e-8},
        // φ(1) > φ(0): the walk turns round and runs to negative steps.
        MinimumCase{"QuadraticBehind", [](double x) { return (x + 5.0) * (x + 5.0) - 2.0; }, -5.0,
                    1e-8},
        MinimumCase{
            "FarQuartic",
            [](double x) { return std::pow(x - 40.0, 4.0) + 0.5 * (x - 40.0) * (x - 40.0); }, 40.0,
            1e-6},
        MinimumCase{"Cosine", [](double x) { return std::cos(x); }, M_PI, 1e-7},
        MinimumCase{"Kink", [](double x) { return std::fabs(x - 0.3); }, 0.3, 1e-9},
        // A bounded cost like the optimizer's: flat far away.
        MinimumCase{"GaussianWell", [](double x) { return -std::exp(-(x + 2.0) * (x + 2.0)); },
                    -2.0, 1e-7}),
    [](const ::testing::TestParamInfo<MinimumCase>& p) { return std::string(p.param.name); });

struct BracketCase {
  const char* name;
  Cost cost;
  std::vector<double> evaluations;  // the step lengths evaluated, in order
  double a, b, c;                   // the bracket returned
};

class BracketWalk : public ::testing::TestWithParam<BracketCase> {};

TEST_P(BracketWalk, EvaluatesExactlyTheseSteps) {
  const BracketCase& c = GetParam();
  Recorded cost{c.cost, {}};
  double a = 0.0, b = 1.0, cEnd = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
  EXPECT_TRUE(bracketMinimum(cost, a, b, cEnd, costA, costB, costC));
  EXPECT_EQ(cost.at, c.evaluations);
  EXPECT_EQ(a, c.a);
  EXPECT_EQ(b, c.b);
  EXPECT_EQ(cEnd, c.c);
}

const double kGoldStep = 1.0 + 1.618034;  // c after (0, 1)

INSTANTIATE_TEST_SUITE_P(Cases, BracketWalk,
                         ::testing::Values(
                             // φ(1) > φ(0): a and b swap, c = 0 + 1.618034·(0 − 1), and φ(c) is
                             // already above φ(0).
                             BracketCase{"SwapTowardsNegativeSteps",
                                         [](double x) { return (x + 0.5) * (x + 0.5); },
                                         {0.0, 1.0, -1.618034},
                                         1.0,
                                         0.0,
                                         -1.618034},
                             // φ(0) = φ(1): no swap; φ(c) = φ(1) ends the walk at once.
                             BracketCase{"EqualCostsNoSwap",
                                         [](double) { return 1.0; },
                                         {0.0, 1.0, kGoldStep},
                                         0.0,
                                         1.0,
                                         kGoldStep}),
                         [](const ::testing::TestParamInfo<BracketCase>& p) {
                           return std::string(p.param.name);
                         });

// The parabola's vertex through (0, 4), (1, 1), (c, (c − 2)²) is exactly 2;
// the single-precision denominator moves it off 2 by a float's rounding.
TEST(BracketMinimum, ParabolaDenominatorIsRoundedToSinglePrecision) {
  const Cost cost = [](double t) { return (t - 2.0) * (t - 2.0); };
  double a = 0.0, b = 1.0, c = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
  ASSERT_TRUE(bracketMinimum(cost, a, b, c, costA, costB, costC));

  const double c0 = kGoldStep;
  const double r = (1.0 - 0.0) * (cost(1.0) - cost(c0));
  const double q = (1.0 - c0) * (cost(1.0) - cost(0.0));
  const double numerator = (1.0 - c0) * q - (1.0 - 0.0) * r;
  const double singleDenominator = 2.0 * static_cast<double>(static_cast<float>(q - r));
  const double vertex = 1.0 - numerator / singleDenominator;
  // u lies between b and c with a lower cost than c: the bracket is (1, u, c).
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, vertex);
  EXPECT_EQ(c, c0);
  EXPECT_NE(b, 1.0 - numerator / (2.0 * (q - r)));
  EXPECT_NEAR(b, 2.0, 1e-6);
}

// A linear cost with a tiny slope makes q − r vanish (or fall below the floor):
// the denominator becomes 2·1e-10 (in single precision) with the sign of
// q − r, and the vertex u stays finite. Its sign decides where u lands: just
// right of b (inside the bracket, evaluated there), or left of it (rejected,
// replaced by a golden step beyond c).
TEST(BracketMinimum, DegenerateDenominatorUsesTheFloorWithItsSign) {
  const double slope = std::ldexp(1.0, -40);
  const double c0 = kGoldStep;
  const double floorDenominator = 2.0 * static_cast<double>(1e-10f);
  for (const bool negative : {false, true}) {
    SCOPED_TRACE(negative ? "q - r < 0" : "q - r = 0");
    // Exact in binary: φ(0) = 0, φ(1) = −s, φ(c) = −s·c (− 2^-60 for the
    // negative case), so q = s·(c − 1) and r = q (+ 2^-60).
    const double extra = negative ? std::ldexp(1.0, -60) : 0.0;
    std::vector<double> at;
    auto cost = [&](double t) {
      at.push_back(t);
      if (t == 0.0) return 0.0;
      if (t == c0) return -slope * c0 - extra;
      return -slope * t;
    };
    double a = 0.0, b = 1.0, c = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
    bracketMinimum(cost, a, b, c, costA, costB, costC);

    const double q = (1.0 - c0) * (-slope - 0.0);
    const double r = (1.0 - 0.0) * (-slope - (-slope * c0 - extra));
    ASSERT_EQ(q - r, -extra);
    const double u = 1.0 - ((1.0 - c0) * q - (1.0 - 0.0) * r) /
                               (negative ? -floorDenominator : floorDenominator);
    ASSERT_GE(at.size(), 4u);
    EXPECT_EQ(at[0], 0.0);
    EXPECT_EQ(at[1], 1.0);
    EXPECT_EQ(at[2], c0);
    if (!negative) {
      ASSERT_GT(u, 1.0);
      ASSERT_LT(u, c0);
      EXPECT_EQ(at[3], u);
      EXPECT_EQ(at[4], c0 + 1.618034 * (c0 - 1.0));
    } else {
      ASSERT_LT(u, 1.0);
      EXPECT_EQ(at[3], c0 + 1.618034 * (c0 - 1.0));
    }
  }
}

// A cost that falls at every evaluation, wherever it is taken, never lets
// φ(b) > φ(c) fail: the walk ends at the expansion cap, reports it, and
// returns the three points it holds with their costs.
TEST(BracketMinimum, CostThatKeepsFallingStopsAtTheCap) {
  int calls = 0;
  std::vector<double> at;
  auto cost = [&](double t) {
    at.push_back(t);
    return -static_cast<double>(++calls);
  };
  double a = 0.0, b = 1.0, c = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
  EXPECT_FALSE(bracketMinimum(cost, a, b, c, costA, costB, costC));
  EXPECT_GT(calls, BRACKET_MAX_STEPS);
  EXPECT_LE(calls, 3 + 2 * BRACKET_MAX_STEPS);
  EXPECT_GT(costA, costB);
  EXPECT_GT(costB, costC);
  EXPECT_EQ(c, at.back());
}

TEST(BracketMinimum, NaNCostsEndTheWalk) {
  int calls = 0;
  auto cost = [&](double) {
    ++calls;
    return std::nan("");
  };
  double a = 0.0, b = 1.0, c = 0.0, costA = 0.0, costB = 0.0, costC = 0.0;
  EXPECT_TRUE(bracketMinimum(cost, a, b, c, costA, costB, costC));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(c, kGoldStep);
}

// x = b already sits at the middle of an interval narrower than the
// tolerance: one evaluation, tMin = b.
TEST(BrentMinimize, TinyIntervalAroundTheMiddleReturnsAtOnce) {
  int calls = 0;
  auto cost = [&](double t) {
    ++calls;
    return t * t + 7.0;
  };
  double tMin = -1.0;
  EXPECT_EQ(brentMinimize(cost, -1e-11, 0.0, 1e-11, 2e-10, tMin), 7.0);
  EXPECT_EQ(tMin, 0.0);
  EXPECT_EQ(calls, 1);
}

// Every evaluation beats the last, so the search never settles on a huge
// interval: 1 + 100 evaluations, and the last (lowest) point is returned.
TEST(BrentMinimize, ExhaustedIterationsReturnTheBestPointSilently) {
  std::vector<double> at;
  auto cost = [&](double t) {
    at.push_back(t);
    return -static_cast<double>(at.size());
  };
  double tMin = 0.0;
  const double costMin = brentMinimize(cost, -1e300, 0.0, 1e300, 2e-10, tMin);
  EXPECT_EQ(at.size(), static_cast<std::size_t>(1 + BRENT_MAX_ITERATIONS));
  EXPECT_EQ(costMin, -static_cast<double>(1 + BRENT_MAX_ITERATIONS));
  EXPECT_EQ(tMin, at.back());
}

// A reversed bracket (a > c) is the same interval.
TEST(BrentMinimize, BracketOrderDoesNotMatter) {
  const Cost cost = [](double t) { return (t - 0.7) * (t - 0.7) + std::sin(3.0 * t); };
  double forward = 0.0, backward = 0.0;
  const double f1 = brentMinimize(cost, -1.0, 0.0, 1.0, 2e-10, forward);
  const double f2 = brentMinimize(cost, 1.0, 0.0, -1.0, 2e-10, backward);
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(f1, f2);
}

}  // namespace
}  // namespace robustfit
