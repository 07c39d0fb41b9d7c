// The plane-and-parallax rival: a wrong fundamental matrix that only a
// dominant plane supports gets a rival that holds the matches off the plane;
// a correct one of a general scene gets none; bad arguments throw.
#include "estimators/plane_parallax.h"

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

using testing_support::Matches;
using testing_support::Row;

// The plane's matches come first, then those off it, then the outliers. The tests rely on this
// order and pick out a group by index: 0 to 149, 150 to 169, and 170 to 229.
constexpr int ON_PLANE = 150, OFF_PLANE = 20, OUTLIERS = 60;

// The matches with the true fundamental matrix f and the homography h of the plane, nine doubles
// each. Neither array has an initial value, and the general scene fills f alone, so nothing there
// may read h.
struct Scene {
  Matches m;
  double f[9], h[9];
};

// ON_PLANE matches of a plane, OFF_PLANE of the box around it (0.5 px
// noise), then OUTLIERS uniform over 640 × 480.
Scene scene(unsigned seed) {
  // One generator feeds the cameras, both sets of points and the outliers, so a draw added or
  // moved changes everything after it for a given seed.
  std::mt19937 rng(seed);
  Scene s;
  const testing_support::TwoCameras c = testing_support::randomCameras(rng);
  // The normal and the 6.0 here must be the ones given to planeHomography below, or h would belong
  // to another plane than the one the points lie on.
  const double normal[3] = {0.2, -0.1, 0.97};
  std::vector<Row> rows;
  testing_support::addPlanePoints(c, normal, 6.0, ON_PLANE, 0.5, rng, rows);
  testing_support::addBoxPoints(c, OFF_PLANE, 0.5, rng, rows);
  std::uniform_real_distribution<double> x(0.0, 640.0), y(0.0, 480.0);
  // The positions in the two images are drawn independently, so only chance puts an outlier near
  // an epipolar line.
  for (int i = 0; i < OUTLIERS; ++i) rows.push_back({x(rng), y(rng), x(rng), y(rng)});
  s.m = testing_support::matchesOf(rows);
  c.fundamental(s.f);
  c.planeHomography(normal, 6.0, s.h);
  return s;
}

// One byte per match, 1 when its error is strictly below the bound and 0 otherwise, so that
// callers can count matches by adding up the bytes.
std::vector<unsigned char> within(const double* f, const Matches& m, double bound) {
  std::vector<unsigned char> in(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i)
    in[static_cast<std::size_t>(i)] =
        testing_support::epipolarSampson(f, m.x(i), m.y(i), m.u(i), m.v(i)) < bound;
  return in;
}

// Runs the search on all matches, with the inliers measured from f itself. The bound of the mask
// and the threshold passed on must both stay 2.0, so that the two speak of the same inliers.
ParallaxRival rivalOf(const Scene& s, const double* f) {
  const FundamentalProblem problem(s.m.x1.data(), s.m.x2.data(), s.m.n);
  std::vector<int> points(static_cast<std::size_t>(s.m.n));
  std::iota(points.begin(), points.end(), 0);
  const std::vector<unsigned char> in = within(f, s.m, 2.0);
  return planeParallaxRival(problem, s.m.x1.data(), s.m.x2.data(), s.m.n, f, in.data(), 2.0,
                            points, CARRIER_SCALE_FLOOR * problem.carrierUnit(), 1);
}

TEST(PlaneParallaxRival, RepairsAMatrixThatOnlyThePlaneSupports) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Scene s = scene(seed);
    // [e]×·H for a wrong epipole: every match on the plane satisfies it.
    const double e[3] = {-2000, 900, 1};
    // Read by columns this is the cross-product matrix of e, the first column being 0, 1, -900.
    // Read by rows it is the negative of that, which as a fundamental matrix is the same.
    const double ex[9] = {0, e[2], -e[1], -e[2], 0, e[0], e[1], -e[0], 0};
    double wrong[9];
    testing_support::product3(ex, s.h, wrong);
    // A fundamental matrix means the same at any nonzero scale, so this changes no epipolar line;
    // it only tames entries that e makes large.
    testing_support::unitFrobenius(wrong);
    const ParallaxRival rival = rivalOf(s, wrong);
    EXPECT_GT(rival.planeShare, 0.85);
    // An assertion that ends the test, because within() below reads nine doubles from the model.
    ASSERT_EQ(rival.model.size(), 9u);
    EXPECT_LT(rival.test.log10Nfa, 0.0);
    int offHeld = 0, planeHeld = 0;
    const std::vector<unsigned char> held = within(rival.model.data(), s.m, 2.0);
    for (int i = 0; i < ON_PLANE; ++i) planeHeld += held[static_cast<std::size_t>(i)];
    for (int i = ON_PLANE; i < ON_PLANE + OFF_PLANE; ++i)
      offHeld += held[static_cast<std::size_t>(i)];
    // At least 143 of the 150 matches on the plane (0.95 · 150 = 142.5) and 16 of the 20 off it.
    // The wrong matrix could pass the first bound, so the second one shows the repair.
    EXPECT_GE(planeHeld, 0.95 * ON_PLANE);
    EXPECT_GE(offHeld, 0.8 * OFF_PLANE);
  }
}

// The true matrix is passed in, so the missing rival is due to the scene having no dominant plane,
// not to a poor f.
TEST(PlaneParallaxRival, NoneForAGeneralScene) {
  std::mt19937 rng(7);
  const testing_support::TwoCameras c = testing_support::randomCameras(rng);
  std::vector<Row> rows;
  testing_support::addBoxPoints(c, 150, 0.5, rng, rows);
  Scene s;
  s.m = testing_support::matchesOf(rows);
  c.fundamental(s.f);
  const ParallaxRival rival = rivalOf(s, s.f);
  EXPECT_LT(rival.planeShare, PARALLAX_MIN_PLANE_SHARE);
  EXPECT_TRUE(rival.model.empty());
  EXPECT_EQ(rival.pairs, 0);
}

TEST(PlaneParallaxRival, RejectsBadArguments) {
  const Scene s = scene(9);
  const FundamentalProblem problem(s.m.x1.data(), s.m.x2.data(), s.m.n);
  // Each case below spoils one argument and keeps the others usable, so the exception can be put
  // down to that argument. Points count from 0, which makes s.m.n the smallest index out of range.
  const std::vector<unsigned char> in(static_cast<std::size_t>(s.m.n), 1);
  const std::vector<int> good = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, outside = {0, s.m.n};
  struct Case {
    const char* name;
    const double* f;
    const unsigned char* inliers;
    double threshold;
    const std::vector<int>* points;
  };
  const Case cases[] = {
      {"null f", nullptr, in.data(), 2.0, &good},
      {"null inliers", s.f, nullptr, 2.0, &good},
      {"threshold 0", s.f, in.data(), 0.0, &good},
      {"point outside", s.f, in.data(), 2.0, &outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(planeParallaxRival(problem, s.m.x1.data(), s.m.x2.data(), s.m.n, c.f, c.inliers,
                                    c.threshold, *c.points, 0.0, 0),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace robustfit
