// The seven-point search on a fundamental problem: a scene's matches among
// uniform outliers give a model that stands out from chance and holds the
// scene's matches; clutter gives none that stands out; a clean scene stops
// the drawing early; bad arguments throw.
#include "estimators/seven_point_search.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "estimators/fundamental_problem.h"
#include "estimators/robust_estimator.h"
#include "two_camera_scene.h"

namespace robustfit {
namespace {

using testing_support::Row;

// `inliers` matches of a random camera pair (noise `sigma` px) followed by
// `outliers` matches uniform over 640 × 480 in both images.
std::vector<Row> scene(unsigned seed, int inliers, int outliers, double sigma) {
  std::mt19937 rng(seed);
  std::vector<Row> rows;
  const testing_support::TwoCameras c = testing_support::randomCameras(rng);
  testing_support::addBoxPoints(c, inliers, sigma, rng, rows);
  std::uniform_real_distribution<double> x(0.0, 640.0), y(0.0, 480.0);
  for (int i = 0; i < outliers; ++i) rows.push_back({x(rng), y(rng), x(rng), y(rng)});
  return rows;
}

std::vector<int> allPoints(int n) {
  std::vector<int> points(static_cast<std::size_t>(n));
  std::iota(points.begin(), points.end(), 0);
  return points;
}

SevenPointSearch search(const testing_support::Matches& m, int maxSubsets, std::uint64_t seed) {
  const FundamentalProblem problem(m.x1.data(), m.x2.data(), m.n);
  SubsetSampler sampler(seed);
  return sevenPointSearch(problem, m.x1.data(), m.x2.data(), m.n, allPoints(m.n), maxSubsets,
                          0.99, CARRIER_SCALE_FLOOR * problem.carrierUnit(), sampler);
}

TEST(SevenPointSearch, FindsTheSceneAmongUniformOutliers) {
  struct Case {
    unsigned seed;
    int inliers, outliers;
  };
  // 50 % and 45 % inliers at 0.5 px (1000 subsets hold a clean one with
  // probability 0.98 at 45 %).
  const Case cases[] = {{1, 100, 100}, {2, 100, 100}, {3, 90, 110}, {4, 90, 110}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const testing_support::Matches m =
        testing_support::matchesOf(scene(c.seed, c.inliers, c.outliers, 0.5));
    const SevenPointSearch found = search(m, 1000, c.seed);
    ASSERT_EQ(found.model.size(), 9u);
    EXPECT_LT(found.test.log10Nfa, -10.0);
    // Most of the scene's matches lie within a few noise scales of the
    // model, and few outliers do.
    int held = 0, outliersHeld = 0;
    for (int i = 0; i < m.n; ++i) {
      const bool near =
          testing_support::epipolarSampson(found.model.data(), m.x(i), m.y(i), m.u(i), m.v(i)) <
          2.0;
      (i < c.inliers ? held : outliersHeld) += near;
    }
    EXPECT_GE(held, 0.9 * c.inliers);
    EXPECT_LE(outliersHeld, 0.1 * c.outliers);
  }
}

TEST(SevenPointSearch, ClutterDoesNotStandOut) {
  for (const unsigned seed : {5u, 6u, 7u}) {
    SCOPED_TRACE(seed);
    const testing_support::Matches m = testing_support::matchesOf(scene(seed, 0, 200, 0.0));
    const SevenPointSearch found = search(m, 333, seed);
    EXPECT_GE(found.test.log10Nfa, 0.0);
    EXPECT_EQ(found.subsets, 333);
  }
}

TEST(SevenPointSearch, StopsEarlyOnACleanScene) {
  const testing_support::Matches m = testing_support::matchesOf(scene(8, 180, 20, 0.3));
  const SevenPointSearch found = search(m, 1000, 8);
  EXPECT_LT(found.test.log10Nfa, 0.0);
  EXPECT_GT(found.subsets, 0);
  EXPECT_LT(found.subsets, 100);  // 90 % inliers: about 9 subsets for 99 %
}

TEST(SevenPointSearch, RejectsBadArguments) {
  const testing_support::Matches m = testing_support::matchesOf(scene(9, 20, 0, 0.0));
  const FundamentalProblem problem(m.x1.data(), m.x2.data(), m.n);
  const std::vector<int> all = allPoints(m.n), few(7, 0);
  std::vector<int> outside = all;
  outside.back() = m.n;
  struct Case {
    const char* name;
    const double* x1;
    const std::vector<int>* points;
    int maxSubsets;
    double confidence, floor;
  };
  const Case cases[] = {
      {"null x1", nullptr, &all, 10, 0.99, 1e-9},
      {"seven points", m.x1.data(), &few, 10, 0.99, 1e-9},
      {"point outside", m.x1.data(), &outside, 10, 0.99, 1e-9},
      {"negative subsets", m.x1.data(), &all, -1, 0.99, 1e-9},
      {"confidence 1", m.x1.data(), &all, 10, 1.0, 1e-9},
      {"negative floor", m.x1.data(), &all, 10, 0.99, -1e-9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubsetSampler sampler(0);
    EXPECT_THROW(sevenPointSearch(problem, c.x1, m.x2.data(), m.n, *c.points, c.maxSubsets,
                                  c.confidence, c.floor, sampler),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace robustfit
