// The seven-point solver on matches projected from two cameras: the true F
// is among the solutions of exact matches and every solution satisfies the
// seven epipolar equations with rank 2; noisy matches give solutions that
// hold the rest of the scene; degenerate samples give none; bad arguments
// throw. And the cubic's real roots, simple, double and triple.
#include "estimators/seven_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "two_camera_scene.h"

namespace robustfit {
namespace {

using testing_support::Matches;
using testing_support::Row;
using testing_support::TwoCameras;

// Tests that add further matches append them after index 6, so this subset never touches them.
const int kFirstSeven[7] = {0, 1, 2, 3, 4, 5, 6};

double frobenius(const double* m) {
  double s = 0.0;
  for (int e = 0; e < 9; ++e) s += m[e] * m[e];
  return std::sqrt(s);
}

// |det(Kᵀ·F·K)| / ‖Kᵀ·F·K‖³: F's distance from rank 2 in the cameras'
// calibrated frame, where its entries are of one size.
double rankTwoDefect(const TwoCameras& c, const double* f) {
  // Matrices here are column-major: entry (r, c) sits at r + 3c. Reading c.k at j + 3i while
  // writing kt at i + 3j therefore transposes K.
  double kt[9], a[9], e[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) kt[i + 3 * j] = c.k[j + 3 * i];
  testing_support::product3(f, c.k, a);
  testing_support::product3(kt, a, e);
  // Expansion along the first row, which is e[0], e[3], e[6] in column-major order. Scaling e by s
  // multiplies the determinant by s³, so dividing by the cubed norm makes the result independent
  // of F's scale.
  const double det = e[0] * (e[4] * e[8] - e[7] * e[5]) - e[3] * (e[1] * e[8] - e[7] * e[2]) +
                     e[6] * (e[1] * e[5] - e[4] * e[2]);
  const double norm = frobenius(e);
  return std::fabs(det) / (norm * norm * norm);
}

// Returns the entry with its sign, not its absolute value, so a caller can check the sign
// convention: for entries -0.8 and 0.5 the result is -0.8. An all-zero matrix gives 0.
double largestMagnitude(const double* f) {
  double best = 0.0;
  for (int e = 0; e < 9; ++e)
    if (std::fabs(f[e]) > std::fabs(best)) best = f[e];
  return best;
}

TEST(SevenPoint, ExactMatchesGiveTheTrueMatrixAmongRankTwoSolutions) {
  // Principal points at an image's centre and far from the origin (a crop
  // of a large sensor), so that the normalisation matters.
  const double centres[2][2] = {{320, 240}, {4000, 3000}};
  int bySolutionCount[4] = {0, 0, 0, 0};
  double worstTruth = 0.0, worstResidual = 0.0, worstRank = 0.0;
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    // Even seeds take the centre (320, 240) and odd seeds (4000, 3000), so each gets 150 of the
    // 300 samples.
    const double* centre = centres[seed % 2];
    const TwoCameras cameras = testing_support::randomCameras(rng, centre[0], centre[1]);
    std::vector<Row> rows;
    testing_support::addBoxPoints(cameras, 7, 0.0, rng, rows);
    const Matches m = testing_support::matchesOf(rows);
    double truth[9];
    cameras.fundamental(truth);

    // Room for the largest possible answer: three solutions of nine entries, solution s starting
    // at f + 9s.
    double f[27];
    const int count = sevenPointFundamental(m.x1.data(), m.x2.data(), m.n, kFirstSeven, f);
    // These two are assertions rather than expectations because count indexes bySolutionCount and
    // bounds the reads from f below; a value outside 1 to 3 must end the test first.
    ASSERT_GE(count, 1) << "seed " << seed;
    ASSERT_LE(count, 3) << "seed " << seed;
    ++bySolutionCount[count];
    double nearest = std::numeric_limits<double>::infinity();
    for (int s = 0; s < count; ++s) {
      const double* fs = f + 9 * s;
      EXPECT_NEAR(frobenius(fs), 1.0, 1e-14) << "seed " << seed;
      // F is defined only up to scale and sign. Unit norm fixes the scale, and a positive largest
      // entry fixes the sign.
      EXPECT_GT(largestMagnitude(fs), 0.0) << "seed " << seed;
      worstRank = std::max(worstRank, rankTwoDefect(cameras, fs));
      for (int i = 0; i < 7; ++i)
        worstResidual = std::max(
            worstResidual, testing_support::epipolarSampson(fs, m.x(i), m.y(i), m.u(i), m.v(i)));
      // With three real roots, the other solutions also fit the seven matches without being the
      // scene's matrix, so only the closest one is held to the truth.
      nearest = std::min(nearest, testing_support::distanceUpToSign(fs, truth));
    }
    worstTruth = std::max(worstTruth, nearest);
    EXPECT_LT(nearest, 1e-9) << "seed " << seed;
  }
  std::printf("300 exact samples: %d with 1 solution, %d with 2, %d with 3; nearest to the true F "
              "at most %.2g (Frobenius, unit norm); epipolar residuals at most %.2g px; "
              "|det| / norm^3 in the calibrated frame at most %.2g\n",
              bySolutionCount[1], bySolutionCount[2], bySolutionCount[3], worstTruth,
              worstResidual, worstRank);
  EXPECT_LT(worstResidual, 1e-8);
  EXPECT_LT(worstRank, 1e-12);
  // Both the one-root and the three-root branches of the cubic were taken.
  EXPECT_GT(bySolutionCount[1], 0);
  EXPECT_GT(bySolutionCount[3], 0);
}

TEST(SevenPoint, NoisyMatchesGiveSolutionsThatHoldTheScene) {
  // Seven noisy matches fix solutions exactly through them; the best one
  // must also hold the scene's other (exact) matches, with an error in
  // proportion to the noise (the solutions are smooth in the data: a wrong
  // or unstable root would break the proportion).
  constexpr int kOthers = 200;
  // Median residual divided by the noise at each level; the ratios checked at the end compare
  // these.
  double perSigma[3] = {0, 0, 0};
  const double sigmas[3] = {0.005, 0.05, 0.5};
  for (int level = 0; level < 3; ++level) {
    std::vector<double> medians;
    double worstOwn = 0.0;
    for (unsigned seed = 0; seed < 100; ++seed) {
      // The generator restarts from the same seed at every noise level, so the levels share their
      // hundred camera pairs and differ through the noise rather than the geometry.
      std::mt19937 rng(1000 + seed);
      const TwoCameras cameras = testing_support::randomCameras(rng);
      std::vector<Row> rows;
      // The noisy seven must be added first: kFirstSeven picks rows 0 to 6, and the loop over the
      // exact matches reads from row 7 on.
      testing_support::addBoxPoints(cameras, 7, sigmas[level], rng, rows);
      testing_support::addBoxPoints(cameras, kOthers, 0.0, rng, rows);
      const Matches m = testing_support::matchesOf(rows);
      double f[27];
      const int count = sevenPointFundamental(m.x1.data(), m.x2.data(), m.n, kFirstSeven, f);
      ASSERT_GE(count, 1) << "seed " << seed;
      double best = std::numeric_limits<double>::infinity();
      for (int s = 0; s < count; ++s) {
        // Each solution is judged twice: on its own seven matches, where the residual should
        // vanish whatever the noise, and on the 200 matches the solver was not given.
        const double* fs = f + 9 * s;
        for (int i = 0; i < 7; ++i)
          worstOwn = std::max(
              worstOwn, testing_support::epipolarSampson(fs, m.x(i), m.y(i), m.u(i), m.v(i)));
        double others[kOthers];
        for (int i = 0; i < kOthers; ++i)
          others[i] = testing_support::epipolarSampson(fs, m.x(7 + i), m.y(7 + i), m.u(7 + i),
                                                       m.v(7 + i));
        // Only the element at index 100 is needed, the upper median of 200, so a partial ordering
        // is enough. It shuffles the array, which is refilled for the next solution.
        std::nth_element(others, others + kOthers / 2, others + kOthers);
        best = std::min(best, others[kOthers / 2]);
      }
      medians.push_back(best);
    }
    std::sort(medians.begin(), medians.end());
    // Every seed that gets this far has pushed one value, so the 100 sorted entries make index 50
    // the upper median and index 90 the 90th percentile. A median of 1.5 px at 0.5 px noise would
    // give 3 noise units.
    perSigma[level] = medians[50] / sigmas[level];
    std::printf("%.3g px noise, 100 samples: the best solution's median residual over %d exact "
                "matches is %.3g px at the median sample (%.3g noise units), %.3g px at the 90th "
                "percentile; its own seven at most %.2g px\n",
                sigmas[level], kOthers, medians[50], perSigma[level], medians[90], worstOwn);
    EXPECT_LT(worstOwn, 1e-6);
    EXPECT_LT(perSigma[level], 6.0);
  }
  // The noise grows 10 and 100 times over the first level, yet the error per unit of noise may
  // change by at most 30 %.
  EXPECT_NEAR(perSigma[1] / perSigma[0], 1.0, 0.3);
  EXPECT_NEAR(perSigma[2] / perSigma[0], 1.0, 0.3);
}

// Each case takes its own copy of a sample and spoils it, so the general sample stays intact for
// the check at the end. A repeated match leaves at most six independent equations. With all points
// on a line l in image 1, m·lᵀ fits for any m, a three-dimensional family instead of the
// two-dimensional one that leads to a cubic.
TEST(SevenPoint, DegenerateSamplesGiveNoSolution) {
  std::mt19937 rng(7);
  const TwoCameras cameras = testing_support::randomCameras(rng);
  std::vector<Row> general;
  testing_support::addBoxPoints(cameras, 7, 0.0, rng, general);
  const double plane[3] = {0.1, -0.2, 1.0};
  std::vector<Row> planar;
  testing_support::addPlanePoints(cameras, plane, 7.0, 7, 0.0, rng, planar);

  struct Case {
    const char* name;
    std::vector<Row> rows;
  };
  std::vector<Case> cases;
  cases.push_back({"a match repeated", general});
  cases.back().rows[4] = cases.back().rows[1];
  cases.push_back({"a point repeated in image 1", general});
  // Only the image 1 position is copied; the two matches still differ in image 2, and the sample
  // must be refused all the same.
  cases.back().rows[6].x1 = cases.back().rows[2].x1;
  cases.back().rows[6].y1 = cases.back().rows[2].y1;
  cases.push_back({"a point repeated in image 2", general});
  cases.back().rows[0].x2 = cases.back().rows[5].x2;
  cases.back().rows[0].y2 = cases.back().rows[5].y2;
  cases.push_back({"all on a line in image 1", general});
  for (int i = 0; i < 7; ++i) {
    Row& r = cases.back().rows[static_cast<std::size_t>(i)];
    // x1 has to be set before y1, which is computed from it: i = 0 gives (100, 110) and i = 6
    // gives (325, 177.5).
    r.x1 = 100 + 37.5 * i;
    r.y1 = 80 + 0.3 * r.x1;
  }
  cases.push_back({"all on a line in image 2", general});
  for (int i = 0; i < 7; ++i) {
    Row& r = cases.back().rows[static_cast<std::size_t>(i)];
    // A vertical line, x2 = 250.25 with y2 running from 400 down to 334, which has no slope form y
    // = ax + b.
    r.y2 = 400 - 11.0 * i;
    r.x2 = 250.25;
  }
  cases.push_back({"a noise-free plane", planar});
  cases.push_back({"a coordinate not finite", general});
  // A NaN coordinate counts as a degenerate sample and gives 0 solutions, not an exception.
  cases.back().rows[3].y2 = std::numeric_limits<double>::quiet_NaN();

  for (const Case& c : cases) {
    const Matches m = testing_support::matchesOf(c.rows);
    double f[27];
    EXPECT_EQ(sevenPointFundamental(m.x1.data(), m.x2.data(), m.n, kFirstSeven, f), 0) << c.name;
  }
  // The general sample itself has solutions.
  const Matches m = testing_support::matchesOf(general);
  double f[27];
  EXPECT_GE(sevenPointFundamental(m.x1.data(), m.x2.data(), m.n, kFirstSeven, f), 1);
}

TEST(SevenPoint, RankOneMembersAreNoSolution) {
  // Four matches on a line l in image 1 and three on a line m in image 2:
  // F = m·lᵀ satisfies all seven equations but has rank 1, a double root of
  // the cubic. Only the rank-2 solutions may come back.
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 600.0);
    std::vector<Row> rows;
    // A row is x1, y1, x2, y2. These four lie on y = 100 + 0.5x in image 1, so lᵀ·x1 is 0; the
    // next three lie on y = 300 - 0.2x in image 2, so x2ᵀ·m is 0. One factor vanishes for every
    // match, whatever the random coordinates in the other image.
    for (int i = 0; i < 4; ++i) {
      const double x = uniform(rng);
      rows.push_back({x, 100 + 0.5 * x, uniform(rng), uniform(rng)});
    }
    for (int i = 0; i < 3; ++i) {
      const double x = uniform(rng);
      rows.push_back({uniform(rng), uniform(rng), x, 300 - 0.2 * x});
    }
    const Matches m = testing_support::matchesOf(rows);
    double f[27];
    const int count = sevenPointFundamental(m.x1.data(), m.x2.data(), m.n, kFirstSeven, f);
    for (int s = 0; s < count; ++s) {
      const double* fs = f + 9 * s;
      // ‖cofactors‖ / ‖F‖² is about σ2/σ1: 0 for rank 1.
      double cof[9];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          // Cyclic indices give the cofactors their signs without a separate factor: for r = 0, c
          // = 1 the line below yields F12·F20 - F10·F22, already negated.
          const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
          cof[r + 3 * c] = fs[r1 + 3 * c1] * fs[r2 + 3 * c2] - fs[r1 + 3 * c2] * fs[r2 + 3 * c1];
        }
      // The solver returns unit-norm matrices, so the cofactor norm needs no division by ‖F‖².
      EXPECT_GT(frobenius(cof), 1e-9) << "seed " << seed << ", solution " << s;
      for (int i = 0; i < 7; ++i)
        EXPECT_LT(testing_support::epipolarSampson(fs, m.x(i), m.y(i), m.u(i), m.v(i)), 1e-8)
            << "seed " << seed << ", solution " << s;
    }
  }
}

TEST(SevenPoint, BadArgumentsThrowWithIdentifiers) {
  // Twenty values stand behind a stated count of 10, so index 10 is out of range by the count, not
  // by the buffer.
  std::vector<double> x(20, 1.0);
  double f[27];
  const int outOfRange[7] = {0, 1, 2, 3, 4, 5, 10};
  const int negative[7] = {0, -1, 2, 3, 4, 5, 6};
  const struct {
    const char* name;
    const double* x1;
    int n;
    const int* subset;
    // Text the message must contain. For six matches, kFirstSeven's index 6 is out of range as
    // well, so expecting badSize also fixes the order: the count is checked before the indices.
    const char* fragment;
  } cases[] = {
      {"x1 missing", nullptr, 10, kFirstSeven, "sevenPointFundamental:nullInput"},
      {"six matches", x.data(), 6, kFirstSeven,
       "sevenPointFundamental:badSize: pointCount must be at least 7; got 6"},
      {"index past the end", x.data(), 10, outOfRange,
       "sevenPointFundamental:badIndex: subset[6] must lie in 0 ... 9; got 10"},
      {"negative index", x.data(), 10, negative, "subset[1] must lie in 0 ... 9; got -1"},
  };
  for (const auto& c : cases) {
    try {
      sevenPointFundamental(c.x1, x.data(), c.n, c.subset, f);
      // Reached only when the call returns normally. An exception of another type is not caught
      // below and fails the test too.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// Coefficients run from the highest power down: {1, -6, 11, -6} is (x - 1)(x - 2)(x - 3). Roots
// are expected in ascending order, with a multiple root listed once. The pair 1 ± 0.001i lies
// close to a double root at 1 but must not be reported as one.
TEST(CubicRoots, RealRootsOfTable) {
  const struct {
    const char* name;
    double c[4];
    std::vector<double> roots;
    // A rounding error ε in the coefficients moves a double root by about √ε and a triple root by
    // about ∛ε, near 1e-8 and 1e-5 in double precision, hence the looser bounds for those rows.
    double tolerance;  // relative to max(1, |root|)
  } cases[] = {
      {"three simple", {1, -6, 11, -6}, {1, 2, 3}, 1e-14},
      {"three simple, scaled down", {1e-6, -6e-6, 11e-6, -6e-6}, {1, 2, 3}, 1e-14},
      {"three simple, negative leading", {-2, 0, 2, 0}, {-1, 0, 1}, 1e-14},
      {"spread over eight decades",
       {1, -(1e4 + 1 + 1e-4), 1e4 + 1 + 1e-4, -1},
       {1e-4, 1, 1e4},
       1e-12},
      {"one real, a complex pair", {1, -1, 1, -1}, {1}, 1e-14},
      {"one real, a pair 1e-3 off the axis", {1, -5, 7 + 1e-6, -3 - 3e-6}, {3}, 1e-14},
      {"a double root and a simple one", {1, 0, -3, 2}, {-2, 1}, 1e-8},
      {"a double root, the simple one first", {1, -3, 0, 4}, {-1, 2}, 1e-8},
      {"a triple root", {1, -6, 12, -8}, {2}, 1e-5},
  };
  for (const auto& c : cases) {
    double roots[3];
    const int count = realCubicRoots(c.c, roots);
    // The count must match before the loop, since it indexes both the returned and the expected
    // roots.
    ASSERT_EQ(count, static_cast<int>(c.roots.size())) << c.name;
    for (int k = 0; k < count; ++k)
      EXPECT_NEAR(roots[k], c.roots[static_cast<std::size_t>(k)],
                  c.tolerance * std::max(1.0, std::fabs(c.roots[static_cast<std::size_t>(k)])))
          << c.name << ", root " << k;
  }
  // A zero leading coefficient or a non-finite one is answered with a count of 0, not an
  // exception.
  const double notCubic[4] = {0, 1, 2, 3};
  const double notFinite[4] = {1, std::numeric_limits<double>::infinity(), 0, 0};
  double roots[3];
  EXPECT_EQ(realCubicRoots(notCubic, roots), 0);
  EXPECT_EQ(realCubicRoots(notFinite, roots), 0);
}

}  // namespace
}  // namespace robustfit
