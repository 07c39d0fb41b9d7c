// The a contrario test (estimators/a_contrario.h) on hand-made residuals,
// and what the estimators make of it: data without structure, degenerate
// models, scales that must neither swell nor collapse.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "estimator_scenes.h"
#include "estimators/a_contrario.h"
#include "robustfit/estimators.h"
#include "estimators/robust_estimator.h"

namespace robustfit {
namespace {

using testing_support::Scene;

// log NFA(k) summed term by term, C(n, k) as a product.
double logNfaByHand(int n, int h, int k, double p) {
  double logChoose = 0.0, logSubsets = 0.0;
  for (int i = 1; i <= k; ++i) logChoose += std::log(static_cast<double>(n - k + i) / i);
  for (int i = 1; i <= h; ++i) logSubsets += std::log(static_cast<double>(k - h + i) / i);
  return std::log(static_cast<double>(n - h)) + logChoose + logSubsets +
         (k - h) * std::log(std::min(1.0, p));
}

TEST(AContrario, NfaIsTheSmallestOverCountsOfTheSortedResiduals) {
  ChanceModel chance;  // p(r) = 3r²
  chance.power = 2.0;
  chance.logFactor = std::log(3.0);
  const struct {
    const char* name;
    std::vector<double> residual;
    int count;        // expected k
    double threshold;  // expected r_(k)
  } cases[] = {
      // A tight group of six and four wide points: the group.
      {"group", {0.01, 0.5, 0.02, 0.03, 0.9, 0.015, 0.025, 0.7, 0.012, 0.6}, 6, 0.03},
      // +∞ (a point the model cannot hold) ends the counts.
      {"unheld", {0.01, HUGE_VAL, 0.02, 0.03, 0.015, HUGE_VAL}, 4, 0.03},
      // Exact fits count as the floor, 1e-3.
      {"exact", {0.0, 0.0, 0.0, 0.0, 0.5, 0.6}, 4, 1e-3},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.residual.size()), h = 2;
    const NfaTest test(n, h, 1);
    const Meaningfulness m = test(c.residual.data(), chance, 1e-3);
    EXPECT_EQ(m.count, c.count) << c.name;
    EXPECT_DOUBLE_EQ(m.threshold, c.threshold) << c.name;
    const double r = std::max(c.threshold, 1e-3);
    EXPECT_NEAR(m.log10Nfa, logNfaByHand(n, h, c.count, 3.0 * r * r) / std::log(10.0), 1e-9)
        << c.name;
  }
  // No count beyond a minimal subset: nothing to test.
  const double two[] = {0.1, 0.2};
  EXPECT_EQ(NfaTest(2, 2, 1)(two, chance, 1e-3).count, 0);
  EXPECT_FALSE(NfaTest(2, 2, 1)(two, chance, 1e-3).log10Nfa < 0.0);
}

TEST(AContrario, NfaAtRadiiBoundsTheFullTest) {
  ChanceModel chance;  // p(r) = 2r
  chance.logFactor = std::log(2.0);
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const NfaTest test(200, 4, 1);
  for (int draw = 0; draw < 20; ++draw) {
    std::vector<double> residual(200);
    for (int i = 0; i < 200; ++i) residual[i] = uniform(rng) * (i < 40 + 5 * draw ? 0.02 : 1.0);
    const double radii[] = {0.005, 0.01, 0.02, 0.04};
    const Meaningfulness full = test(residual.data(), chance, 1e-9);
    const Meaningfulness some = test.atRadii(residual.data(), chance, 1e-9, radii, 4);
    EXPECT_GE(some.log10Nfa, full.log10Nfa - 1e-9) << draw;
  }
}

TEST(AContrario, RepeatedPointsAreCountedOnce) {
  // Points 0 … 5 with carriers of two values each; 2 repeats 0, 4 and 5
  // repeat 1.
  const std::vector<double> carriers = {1, 2, 3, 4, 1, 2, 5, 6, 3, 4, 3, 4};
  CarrierSet data;
  data.carriers = carriers.data();
  data.carrierDim = 2;
  data.carriersPerPoint = 1;
  data.pointCount = 6;
  EXPECT_EQ(distinctPoints(data), (std::vector<int>{0, 1, 3}));

  // Many points drawn from a few values (some with −0 where others have
  // +0, which compare equal): the first of each value, as a comparison of
  // every point with every earlier one finds them.
  std::mt19937 rng(11);
  for (const int values : {1, 7, 300}) {
    std::vector<double> pool(3 * static_cast<std::size_t>(values));
    std::uniform_int_distribution<int> digit(-2, 2);
    for (double& v : pool) v = digit(rng) == 0 ? 0.0 : digit(rng) * 0.25 + digit(rng);
    const int n = 3000;
    std::vector<double> points(3 * static_cast<std::size_t>(n));
    std::uniform_int_distribution<int> pick(0, values - 1);
    for (int i = 0; i < n; ++i)
      for (int e = 0; e < 3; ++e) {
        const double v = pool[static_cast<std::size_t>(3 * pick(rng) + e)];
        points[static_cast<std::size_t>(3 * i + e)] = v == 0.0 && (i % 2) ? -0.0 : v;
      }
    data.carriers = points.data();
    data.carrierDim = 3;
    data.pointCount = n;
    std::vector<int> expected;
    for (int i = 0; i < n; ++i) {
      bool repeat = false;
      for (int j = 0; j < i && !repeat; ++j)
        repeat = std::equal(points.begin() + 3 * i, points.begin() + 3 * i + 3,
                            points.begin() + 3 * j);
      if (!repeat) expected.push_back(i);
    }
    EXPECT_EQ(distinctPoints(data), expected) << values << " values";
  }
}

enum class Kind { Line, Plane, Homography, Fundamental };

struct Outcome {
  bool thrown = false;
  std::string reason, message;
  EstimateInfo info;
  std::vector<double> model;
};

Outcome run(Kind kind, const Scene& s, EstimatorOptions options = {}) {
  Outcome out;
  try {
    switch (kind) {
      case Kind::Line:
      case Kind::Plane: {
        const HyperplaneEstimate e = fitHyperplaneRobust(s.data.data(), s.n, s.columns, options);
        out.info = e.info;
        out.model = e.normal;
        break;
      }
      case Kind::Homography:
      case Kind::Fundamental: {
        const TwoViewEstimate e = kind == Kind::Homography
                                      ? estimateHomographyRobust(s.x1(), s.x2(), s.n, options)
                                      : estimateFundamentalRobust(s.x1(), s.x2(), s.n, options);
        out.info = e.info;
        out.model = e.matrix;
        break;
      }
    }
  } catch (const EstimationError& e) {
    out.thrown = true;
    out.reason = e.reason();
    out.message = e.what();
  }
  return out;
}

// n points uniform in the unit square or cube, or n matches uniform in two
// 640-pixel images.
Scene clutter(Kind kind, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Scene s;
  s.n = n;
  s.columns = kind == Kind::Line ? 2 : kind == Kind::Plane ? 3 : 4;
  const double side = s.columns == 4 ? 640.0 : 1.0;
  s.data.resize(static_cast<std::size_t>(s.n) * s.columns);
  for (double& v : s.data) v = side * uniform(rng);
  s.inlier.assign(static_cast<std::size_t>(n), false);
  return s;
}

TEST(AContrario, DataWithoutStructureHoldNoModel) {
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"line", Kind::Line},
               {"plane", Kind::Plane},
               {"homography", Kind::Homography},
               {"fundamental matrix", Kind::Fundamental}};
  for (const auto& k : kinds)
    for (const int n : {60, 400})
      for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::string(k.name) + ", n = " + std::to_string(n) + ", seed " +
                     std::to_string(seed));
        const Scene s = clutter(k.kind, n, seed);
        const Outcome thrown = run(k.kind, s);
        ASSERT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.reason, "noModel");
        EXPECT_NE(thrown.message.find("chance"), std::string::npos) << thrown.message;
        // Asked for, the model comes back with the same reason.
        EstimatorOptions options;
        options.returnFailures = true;
        const Outcome returned = run(k.kind, s, options);
        ASSERT_FALSE(returned.thrown);
        EXPECT_FALSE(returned.info.modelFound);
        EXPECT_STREQ(returned.info.test, "nfa");
        EXPECT_GE(returned.info.testValue, 0.0);
        EXPECT_EQ(returned.info.failure, thrown.message);
        for (const double v : returned.model) EXPECT_TRUE(std::isfinite(v));
      }
}

// Homographies no pair of views of a plane gives: every match mirrored, and
// one that squeezes the plane a thousand times in one direction.
TEST(AContrario, DegenerateHomographiesAreNoModel) {
  const struct {
    const char* name;
    double h[9];  // column-major
    const char* says;
  } cases[] = {
      {"mirror", {-1, 0, 0, 0, 1, 0, 1000, 0, 1}, "chance"},
      {"squeeze", {1, 0, 0, 0, 1e-3, 0, 0, 300, 1}, "singular"},
  };
  for (const auto& c : cases) {
    Scene s = testing_support::homographyScene(200, 100, 0.5, 9);
    for (int i = 0; i < s.n; ++i) {
      if (!s.inlier[static_cast<std::size_t>(i)]) continue;
      testing_support::apply3(c.h, s.at(i, 0), s.at(i, 1), s.at(i, 2), s.at(i, 3));
    }
    const Outcome out = run(Kind::Homography, s);
    ASSERT_TRUE(out.thrown) << c.name;
    EXPECT_EQ(out.reason, "noModel") << c.name;
    EXPECT_NE(out.message.find(c.says), std::string::npos) << c.name << ": " << out.message;
  }
}

// The scale stays at the inliers' noise when wide outliers are most of the
// matches, and a small set whose every match is repeated gives the model
// and scale it gives without the repeats.
TEST(AContrario, ScaleHoldsAmongWideOutliersAndRepeats) {
  for (const unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const Scene wide = testing_support::homographyScene(200, 800, 0.1, seed);
    const Outcome w = run(Kind::Homography, wide);
    ASSERT_FALSE(w.thrown) << w.message;
    EXPECT_GT(w.info.noiseScale, 0.05);
    EXPECT_LT(w.info.noiseScale, 0.2);

    const Scene small = testing_support::homographyScene(30, 17, 0.5, seed);
    Scene twice = small;
    twice.n = 2 * small.n;
    twice.data.clear();
    for (int c = 0; c < 4; ++c)
      for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < small.n; ++i) twice.data.push_back(small.at(i, c));
    const Outcome once = run(Kind::Homography, small), repeated = run(Kind::Homography, twice);
    ASSERT_FALSE(once.thrown) << once.message;
    ASSERT_FALSE(repeated.thrown) << repeated.message;
    for (const Outcome* o : {&once, &repeated}) {
      EXPECT_GT(o->info.noiseScale, 0.25);
      EXPECT_LT(o->info.noiseScale, 1.0);
    }
    EXPECT_EQ(repeated.info.inlierCount, 2 * once.info.inlierCount);
    // The two models map the image's corners to within a pixel.
    for (const double x : {0.0, 1000.0})
      for (const double y : {0.0, 1000.0}) {
        double u1, v1, u2, v2;
        testing_support::apply3(once.model.data(), x, y, u1, v1);
        testing_support::apply3(repeated.model.data(), x, y, u2, v2);
        EXPECT_LT(std::hypot(u1 - u2, v1 - v2), 1.0) << x << ", " << y;
      }
  }
}

}  // namespace
}  // namespace robustfit
