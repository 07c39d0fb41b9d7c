// The two-view checks on matches from two cameras: homographies of real
// planes (strongly foreshortened and strongly perspective ones included)
// have full rank and keep their orientation, rank-deficient ones and
// orientation flips are caught; the oriented epipolar constraint holds for
// a scene in front of both cameras and counts matches moved across the
// epipole; a plane is found to dominate a planar scene (or a wrong F that
// only a plane supports) and not a general one, its homography is
// compatible with F, and plane and parallax recover the true F from it.
#include "estimators/two_view_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimators/subset_sampler.h"
#include "two_camera_scene.h"

namespace robustfit {
namespace {

using testing_support::Matches;
using testing_support::Row;
using testing_support::TwoCameras;

const double kGround[3] = {0.0, 1.0, 0.0};

// Cameras of focal length f at (320, 240); camera 2 has the rotation with
// rows `rows` (camera 2's axes in camera 1's frame) and its centre at c.
TwoCameras camerasAt(double f, const double (*rows)[3], const double* c) {
  TwoCameras cameras;
  const double k[9] = {f, 0, 0, 0, f, 0, 320, 240, 1};
  std::copy(k, k + 9, cameras.k);
  for (int r = 0; r < 3; ++r)
    for (int q = 0; q < 3; ++q) cameras.r[r + 3 * q] = rows[r][q];
  // t = −R·c.
  for (int r = 0; r < 3; ++r)
    cameras.t[r] = -(rows[r][0] * c[0] + rows[r][1] * c[1] + rows[r][2] * c[2]);
  return cameras;
}

// Matches of up to `count` points drawn by `draw` (camera 1's frame) that
// both 640 × 480 images show.
template <typename Draw>
Matches planeInView(const TwoCameras& cameras, int count, Draw draw) {
  std::mt19937 rng(11);
  std::vector<Row> rows;
  for (int tries = 0; static_cast<int>(rows.size()) < count && tries < 1000000; ++tries) {
    double x[3], p1[2], p2[2];
    draw(rng, x);
    if (!cameras.project(x, p1, p2)) continue;
    const bool inside = p1[0] >= 0 && p1[0] <= 640 && p1[1] >= 0 && p1[1] <= 480 && p2[0] >= 0 &&
                        p2[0] <= 640 && p2[1] >= 0 && p2[1] <= 480;
    if (inside) rows.push_back({p1[0], p1[1], p2[0], p2[1]});
  }
  return testing_support::matchesOf(rows);
}

// H = U·diag(s)·Vᵀ with U's first column along a and V's along b.
void withSingularValues(const double* a, const double* b, const double* s, double* h) {
  const auto basis = [](const double* v, double* q) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) q[i] = v[i] / n;
    double e[3] = {0, 0, 1};
    if (std::fabs(q[2]) > 0.9) e[0] = 1, e[2] = 0;
    const double d = e[0] * q[0] + e[1] * q[1] + e[2] * q[2];
    double w[3];
    for (int i = 0; i < 3; ++i) w[i] = e[i] - d * q[i];
    const double m = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int i = 0; i < 3; ++i) q[3 + i] = w[i] / m;
    q[6] = q[1] * q[5] - q[2] * q[4];
    q[7] = q[2] * q[3] - q[0] * q[5];
    q[8] = q[0] * q[4] - q[1] * q[3];
  };
  double u[9], v[9];
  basis(a, u);
  basis(b, v);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += u[r + 3 * k] * s[k] * v[c + 3 * k];
      h[r + 3 * c] = sum;
    }
}

TEST(HomographyDegeneracy, RealPlanesHaveFullRankAndRankDeficientOnesAreCaught) {
  const double pi = std::acos(-1.0);
  struct Case {
    std::string name;
    Matches matches;
    std::vector<double> h;
    bool singular;
  };
  std::vector<Case> cases;
  {
    // Random cameras and planes: the tilt of the plane and the motion vary.
    std::mt19937 rng(5);
    for (int k = 0; k < 20; ++k) {
      const TwoCameras cameras = testing_support::randomCameras(rng);
      std::normal_distribution<double> gauss(0.0, 0.7);
      double n[3] = {gauss(rng), gauss(rng), 1.0};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1.0);
      for (double& v : n) v /= length;
      std::vector<Row> rows;
      testing_support::addPlanePoints(cameras, n, 7.0 * n[2], 100, 0.0, rng, rows);
      std::vector<double> h(9);
      cameras.planeHomography(n, 7.0 * n[2], h.data());
      cases.push_back({"random plane " + std::to_string(k), testing_support::matchesOf(rows), h,
                       false});
    }
  }
  for (const double degrees : {60.0, 85.0, 89.0}) {
    // The plane z = 5 seen frontally by camera 1 and at `degrees` from its
    // normal by camera 2, which looks at its point (0, 0, 5) from 5 away.
    const double a = degrees * pi / 180.0;
    const double axes[3][3] = {
        {std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
    const double centre[3] = {5 * std::sin(a), 0, 5 - 5 * std::cos(a)};
    const TwoCameras cameras = camerasAt(800, axes, centre);
    const double normal[3] = {0, 0, 1};
    std::vector<double> h(9);
    cameras.planeHomography(normal, 5.0, h.data());
    const Matches m = planeInView(cameras, 200, [](std::mt19937& rng, double* x) {
      std::uniform_real_distribution<double> u(-1.5, 1.5);
      x[0] = u(rng);
      x[1] = u(rng);
      x[2] = 5.0;
    });
    cases.push_back({"plane at " + std::to_string(static_cast<int>(degrees)) + " degrees", m, h,
                     false});
  }
  for (const double height : {0.3, 0.05}) {
    // The ground 'height' below both cameras, out to 1000, the second
    // camera 20 ahead of the first and turned by 0.1 rad: the horizon is in
    // both images, the ground's points crowd towards it.
    const double c = std::cos(0.1), s = std::sin(0.1);
    const double axes[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    const double centre[3] = {0.3, 0.0, 20.0};
    const TwoCameras cameras = camerasAt(800, axes, centre);
    std::vector<double> h(9);
    cameras.planeHomography(kGround, height, h.data());
    const Matches m = planeInView(cameras, 200, [height](std::mt19937& rng, double* x) {
      std::uniform_real_distribution<double> u(0.0, 1.0);
      x[2] = 20.2 + 980.0 * u(rng) * u(rng) * u(rng);
      x[0] = (2 * u(rng) - 1) * 0.4 * x[2];
      x[1] = height;
    });
    cases.push_back({"ground " + std::to_string(height) + " below, 20 forward", m, h, false});
  }
  {
    // Clutter over a 640 × 480 image, and homographies that collapse it.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i)
      rows.push_back({640 * u(rng), 480 * u(rng), 640 * u(rng), 480 * u(rng)});
    const Matches clutter = testing_support::matchesOf(rows);
    const double point[3] = {320, 240, 1}, line[3] = {1e-3, 2e-3, 1}, across[3] = {1, -0.5, -200};
    const double blownUp[3] = {200, 2e-3, 3e-7}, rankOne[3] = {1, 0, 0}, rankTwo[3] = {1, 0.5, 0};
    std::vector<double> h(9);
    withSingularValues(point, line, blownUp, h.data());
    cases.push_back({"singular values 200 : 2e-3 : 3e-7", clutter, h, true});
    withSingularValues(point, across, blownUp, h.data());
    cases.push_back({"singular values 200 : 2e-3 : 3e-7, line across", clutter, h, true});
    withSingularValues(point, line, rankOne, h.data());
    cases.push_back({"rank 1: onto a point", clutter, h, true});
    withSingularValues(point, line, rankTwo, h.data());
    cases.push_back({"rank 2: onto a line", clutter, h, true});
    std::vector<Row> collinear = rows;
    for (Row& r : collinear) r.y1 = 10 + 0.5 * r.x1;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    cases.push_back({"inliers on a line in image 1", testing_support::matchesOf(collinear),
                     std::vector<double>(identity, identity + 9), true});
  }

  double leastReal = std::numeric_limits<double>::infinity();
  double mostSingular = 0.0;
  for (const Case& c : cases) {
    ASSERT_GE(c.matches.n, 20) << c.name;
    const HomographyDegeneracy d =
        homographyDegeneracy(c.h.data(), c.matches.x1.data(), c.matches.x2.data(), c.matches.n,
                             nullptr);
    EXPECT_EQ(d.nearlySingular, c.singular) << c.name << ": ratio " << d.singularRatio;
    EXPECT_EQ(d.inlierCount, c.matches.n) << c.name;
    EXPECT_EQ(homographyIsDegenerate(c.h.data(), c.matches.x1.data(), c.matches.x2.data(),
                                     c.matches.n, nullptr, c.matches.n),
              c.singular)
        << c.name;
    if (c.singular) {
      mostSingular = std::max(mostSingular, d.singularRatio);
    } else {
      leastReal = std::min(leastReal, d.singularRatio);
      EXPECT_EQ(d.orientationViolations, 0) << c.name;
    }
  }
  std::printf("sigma3/sigma1 in whitened frames: real planes at least %.3g, rank-deficient "
              "homographies at most %.3g (bound %.3g)\n",
              leastReal, mostSingular, HOMOGRAPHY_MIN_SINGULAR_RATIO);
}

TEST(HomographyDegeneracy, OrientationFlipsAreCounted) {
  // w = x/300 − 1: H's line at infinity is x = 300, crossing the image.
  const double h[9] = {1, 0, 1.0 / 300, 0, 1, 0, 0, 0, -1};
  const double minus[9] = {-1, 0, -1.0 / 300, 0, -1, 0, 0, 0, 1};
  const struct {
    int left, right, onLine;
  } cases[] = {{0, 100, 0}, {10, 90, 0}, {50, 50, 0}, {70, 30, 0}, {0, 99, 1}, {5, 90, 5}};
  for (const auto& c : cases) {
    std::mt19937 rng(static_cast<unsigned>(c.left * 1000 + c.right));
    std::uniform_real_distribution<double> y(0.0, 480.0), left(0.0, 290.0), right(310.0, 640.0);
    std::vector<Row> rows;
    std::vector<unsigned char> rightOnly;
    const auto add = [&](double x1, double y1, bool onRight) {
      const double w = x1 / 300 - 1;
      // A point on the line has no finite image; any finite x2 stands in.
      rows.push_back({x1, y1, w == 0.0 ? 0.0 : x1 / w, w == 0.0 ? 0.0 : y1 / w});
      rightOnly.push_back(onRight);
    };
    for (int i = 0; i < c.left; ++i) add(left(rng), y(rng), false);
    for (int i = 0; i < c.right; ++i) add(right(rng), y(rng), true);
    for (int i = 0; i < c.onLine; ++i) add(300.0, y(rng), false);
    const Matches m = testing_support::matchesOf(rows);
    const std::string name = std::to_string(c.left) + " left, " + std::to_string(c.right) +
                             " right, " + std::to_string(c.onLine) + " on the line";
    const int expected = std::min(c.left, c.right) + c.onLine;
    for (const double* hh : {h, minus}) {
      const HomographyDegeneracy d =
          homographyDegeneracy(hh, m.x1.data(), m.x2.data(), m.n, nullptr);
      EXPECT_EQ(d.orientationViolations, expected) << name;
      EXPECT_FALSE(d.nearlySingular) << name;
      EXPECT_EQ(homographyIsDegenerate(hh, m.x1.data(), m.x2.data(), m.n, nullptr, expected),
                false)
          << name;
      if (expected > 0) {
        EXPECT_TRUE(
            homographyIsDegenerate(hh, m.x1.data(), m.x2.data(), m.n, nullptr, expected - 1))
            << name;
      }
    }
    // Only the inliers count.
    EXPECT_EQ(homographyDegeneracy(h, m.x1.data(), m.x2.data(), m.n, rightOnly.data())
                  .orientationViolations,
              0)
        << name;
  }
}

TEST(OrientedEpipolar, MatchesMovedAcrossTheEpipoleAreCounted) {
  // Camera 2 moves forward and sideways, so its epipole lies in the image
  // and matches on both sides of it are common; a match reflected through
  // the epipole stays on its epipolar line but turns the line around.
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(100 + seed);
    TwoCameras cameras = testing_support::randomCameras(rng);
    const double t[3] = {0.3, 0.1, -1.0};
    std::copy(t, t + 3, cameras.t);
    double f[9];
    cameras.fundamental(f);
    // e2 ~ K·t, the image of camera 1's centre in camera 2.
    double e2[3];
    testing_support::times3(cameras.k, t, e2);
    const double ex = e2[0] / e2[2], ey = e2[1] / e2[2];
    std::vector<Row> rows;
    testing_support::addBoxPoints(cameras, 100, 0.5, rng, rows);
    for (const int reflected : {0, 7, 50, 64}) {
      std::vector<Row> moved = rows;
      std::vector<unsigned char> kept(moved.size(), 1);
      for (int i = 0; i < reflected; ++i) {
        Row& r = moved[static_cast<std::size_t>(i)];
        r.x2 = 2 * ex - r.x2;
        r.y2 = 2 * ey - r.y2;
        kept[static_cast<std::size_t>(i)] = 0;
      }
      const Matches m = testing_support::matchesOf(moved);
      const int expected = std::min(reflected, 100 - reflected);
      double minus[9];
      for (int e = 0; e < 9; ++e) minus[e] = -f[e];
      EXPECT_EQ(orientedEpipolarViolations(f, m.x1.data(), m.x2.data(), m.n, nullptr), expected)
          << "seed " << seed << ", " << reflected << " reflected";
      EXPECT_EQ(orientedEpipolarViolations(minus, m.x1.data(), m.x2.data(), m.n, nullptr),
                expected)
          << "seed " << seed << ", " << reflected << " reflected";
      EXPECT_EQ(orientedEpipolarViolations(f, m.x1.data(), m.x2.data(), m.n, kept.data()), 0)
          << "seed " << seed << ", " << reflected << " reflected";
    }
  }
}

// Sampson residuals of F below `threshold` px.
std::vector<unsigned char> inliersOf(const double* f, const Matches& m, double threshold) {
  std::vector<unsigned char> mask(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i)
    mask[static_cast<std::size_t>(i)] =
        testing_support::epipolarSampson(f, m.x(i), m.y(i), m.u(i), m.v(i)) <= threshold;
  return mask;
}

int countOf(const std::vector<unsigned char>& mask) {
  return static_cast<int>(std::count(mask.begin(), mask.end(), 1));
}

// ‖Hᵀ·F + Fᵀ·H‖ / (‖H‖·‖F‖): 0 when H is compatible with F (HᵀF skew).
double incompatibility(const double* h, const double* f) {
  double hf[9], norms[2] = {0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += h[k + 3 * i] * f[k + 3 * j];
      hf[i + 3 * j] = sum;
    }
  double defect = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) defect += std::pow(hf[i + 3 * j] + hf[j + 3 * i], 2);
  for (int e = 0; e < 9; ++e) {
    norms[0] += h[e] * h[e];
    norms[1] += f[e] * f[e];
  }
  return std::sqrt(defect / (norms[0] * norms[1]));
}

// The largest distance in image 2 between H·x and G·x over a grid of
// image 1.
double largestTransferGap(const double* h, const double* g) {
  double worst = 0.0;
  for (double x = 0; x <= 640; x += 64)
    for (double y = 0; y <= 480; y += 48) {
      const double p[3] = {x, y, 1.0};
      double a[3], b[3];
      testing_support::times3(h, p, a);
      testing_support::times3(g, p, b);
      worst = std::max(worst, std::hypot(a[0] / a[2] - b[0] / b[2], a[1] / a[2] - b[1] / b[2]));
    }
  return worst;
}

// A scene with a dominant plane: 150 matches on the plane, 50 of the box.
struct PlaneScene {
  TwoCameras cameras;
  double f[9], h[9];
  Matches m;
  int onPlane = 150;
};

PlaneScene planeScene(unsigned seed, double sigma) {
  std::mt19937 rng(seed);
  PlaneScene s;
  s.cameras = testing_support::randomCameras(rng);
  const double normal[3] = {0.2, -0.1, 0.97};
  const double d = 6.0;
  std::vector<Row> rows;
  testing_support::addPlanePoints(s.cameras, normal, d, s.onPlane, sigma, rng, rows);
  testing_support::addBoxPoints(s.cameras, 50, sigma, rng, rows);
  s.m = testing_support::matchesOf(rows);
  s.cameras.fundamental(s.f);
  s.cameras.planeHomography(normal, d, s.h);
  return s;
}

TEST(PlaneDominates, GeneralSceneIsNotDominated) {
  double largestShare = 0.0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937 rng(200 + seed);
    const TwoCameras cameras = testing_support::randomCameras(rng);
    std::vector<Row> rows;
    testing_support::addBoxPoints(cameras, 200, 0.5, rng, rows);
    const Matches m = testing_support::matchesOf(rows);
    double f[9];
    cameras.fundamental(f);
    const std::vector<unsigned char> in = inliersOf(f, m, 2.0);
    const DominantPlane plane =
        planeDominates(f, m.x1.data(), m.x2.data(), m.n, in.data(), 2.0, 0.5, seed);
    EXPECT_FALSE(plane.dominates) << "seed " << seed << ": share " << plane.share;
    EXPECT_LT(plane.share, 0.3) << "seed " << seed;
    EXPECT_EQ(plane.inlierCount, countOf(in));
    EXPECT_EQ(countOf(plane.planeInliers), plane.planeCount);
    EXPECT_GE(plane.trials, trialsNeeded(0.5, 3, PLANE_CONFIDENCE, PLANE_MAX_TRIALS));
    largestShare = std::max(largestShare, plane.share);
  }
  std::printf("box scenes, 0.5 px noise: the best plane explains at most %.3g of F's inliers\n",
              largestShare);
}

TEST(PlaneDominates, PlanarSceneIsDominatedByACompatibleHomography) {
  double worstGap = 0.0, worstCompatibility = 0.0, leastShare = 1.0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    const PlaneScene s = planeScene(300 + seed, 0.5);
    const std::vector<unsigned char> in = inliersOf(s.f, s.m, 2.0);
    const DominantPlane plane =
        planeDominates(s.f, s.m.x1.data(), s.m.x2.data(), s.m.n, in.data(), 2.0, 0.5, seed);
    ASSERT_TRUE(plane.dominates) << "seed " << seed << ": share " << plane.share;
    int planeFound = 0;
    for (int i = 0; i < s.onPlane; ++i)
      planeFound += plane.planeInliers[static_cast<std::size_t>(i)];
    EXPECT_GE(planeFound, 0.97 * s.onPlane) << "seed " << seed;
    EXPECT_NEAR(plane.share, static_cast<double>(plane.planeCount) / plane.inlierCount, 1e-15);
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (plane.planeInliers[i]) {
        EXPECT_TRUE(in[i]) << "seed " << seed << ", match " << i;
      }
    }
    // Unit norm, in front of its inliers, compatible with F, near the plane's.
    const std::vector<double>& h = plane.homography;
    double norm = 0.0;
    for (const double e : h) norm += e * e;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    int inFront = 0;
    for (int i = 0; i < s.onPlane; ++i) inFront += h[2] * s.m.x(i) + h[5] * s.m.y(i) + h[8] > 0.0;
    EXPECT_GT(inFront, 0.9 * s.onPlane) << "seed " << seed;
    worstCompatibility =
        std::max(worstCompatibility, incompatibility(plane.homography.data(), s.f));
    worstGap = std::max(worstGap, largestTransferGap(plane.homography.data(), s.h));
    leastShare = std::min(leastShare, plane.share);
  }
  std::printf("planar scenes, 0.5 px noise: share at least %.3g; homography within %.3g px of the "
              "plane's over the image; |H'F + F'H| / |H||F| at most %.2g\n",
              leastShare, worstGap, worstCompatibility);
  EXPECT_LT(worstCompatibility, 1e-9);
  EXPECT_LT(worstGap, 2.0);
}

TEST(PlaneDominates, WrongMatrixOfAPlaneIsCaughtAndParallaxRepairsIt) {
  // F = [e]×·H for a wrong epipole e: every match on the plane satisfies it,
  // the matches off the plane mostly do not. The plane explains all of its
  // support; plane and parallax from two matches off the plane give back
  // the true F, which the whole scene supports.
  for (unsigned seed = 0; seed < 5; ++seed) {
    const PlaneScene s = planeScene(400 + seed, 0.5);
    const double e[3] = {-2000, 900, 1};
    const double ex[9] = {0, e[2], -e[1], -e[2], 0, e[0], e[1], -e[0], 0};
    double wrong[9];
    testing_support::product3(ex, s.h, wrong);
    testing_support::unitFrobenius(wrong);
    const std::vector<unsigned char> in = inliersOf(wrong, s.m, 2.0);
    const DominantPlane plane =
        planeDominates(wrong, s.m.x1.data(), s.m.x2.data(), s.m.n, in.data(), 2.0, 0.5, seed);
    ASSERT_TRUE(plane.dominates) << "seed " << seed;
    // Its support is the plane and a few matches off it that happen to lie
    // near their (wrong) epipolar lines.
    int planeFound = 0;
    for (int i = 0; i < s.onPlane; ++i)
      planeFound += plane.planeInliers[static_cast<std::size_t>(i)];
    EXPECT_GE(planeFound, 0.97 * s.onPlane) << "seed " << seed;
    EXPECT_GT(plane.share, 0.85) << "seed " << seed;

    std::vector<int> off;
    for (int i = 0; i < s.m.n; ++i)
      if (!plane.planeInliers[static_cast<std::size_t>(i)]) off.push_back(i);
    int bestSupport = 0;
    double best[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t a = 0; a < off.size(); ++a)
      for (std::size_t b = a + 1; b < off.size(); ++b) {
        double f[9];
        if (!fundamentalFromPlaneAndParallax(plane.homography.data(), s.m.x1.data(),
                                             s.m.x2.data(), s.m.n, off[a], off[b], f))
          continue;
        const int support = countOf(inliersOf(f, s.m, 2.0));
        if (support > bestSupport) {
          bestSupport = support;
          std::copy(f, f + 9, best);
        }
      }
    EXPECT_GT(bestSupport, countOf(in)) << "seed " << seed;
    EXPECT_GE(bestSupport, 0.97 * s.m.n) << "seed " << seed;
    // Off the plane the repaired F holds the scene: the median residual of
    // the 50 box matches is of the noise's size.
    std::vector<double> residuals;
    for (int i = s.onPlane; i < s.m.n; ++i)
      residuals.push_back(
          testing_support::epipolarSampson(best, s.m.x(i), s.m.y(i), s.m.u(i), s.m.v(i)));
    std::nth_element(residuals.begin(), residuals.begin() + 25, residuals.end());
    EXPECT_LT(residuals[25], 1.0) << "seed " << seed;
  }
}

TEST(PlaneAndParallax, ExactMatchesGiveTheTrueMatrixAndDegeneratePairsNone) {
  const PlaneScene s = planeScene(500, 0.0);
  double f[9];
  ASSERT_TRUE(
      fundamentalFromPlaneAndParallax(s.h, s.m.x1.data(), s.m.x2.data(), s.m.n, 160, 190, f));
  EXPECT_LT(testing_support::distanceUpToSign(f, s.f), 1e-9);
  double largest = 0.0;
  for (const double e : f)
    if (std::fabs(e) > std::fabs(largest)) largest = e;
  EXPECT_GT(largest, 0.0);

  // A match on the plane has no parallax; two matches whose lines through
  // H·x1 and x2 coincide fix no epipole; non-finite matches fix nothing.
  std::vector<Row> rows;
  for (int i = 0; i < s.m.n; ++i) rows.push_back({s.m.x(i), s.m.y(i), s.m.u(i), s.m.v(i)});
  Row sameLine = rows[160];
  double mapped[3];
  const double p[3] = {sameLine.x1, sameLine.y1, 1.0};
  testing_support::times3(s.h, p, mapped);
  // Halfway between H·x1 and x2, on their line.
  sameLine.x2 = 0.5 * (sameLine.x2 + mapped[0] / mapped[2]);
  sameLine.y2 = 0.5 * (sameLine.y2 + mapped[1] / mapped[2]);
  rows.push_back(sameLine);
  Row notFinite = rows[170];
  notFinite.x2 = std::numeric_limits<double>::infinity();
  rows.push_back(notFinite);
  const Matches m = testing_support::matchesOf(rows);
  const struct {
    const char* name;
    int first, second;
  } cases[] = {{"a match on the plane", 3, 190}, {"both on the plane", 3, 40},
               {"lines that coincide", 160, s.m.n}, {"x2 not finite", 160, s.m.n + 1}};
  for (const auto& c : cases) {
    double g[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(fundamentalFromPlaneAndParallax(s.h, m.x1.data(), m.x2.data(), m.n, c.first,
                                                 c.second, g))
        << c.name;
    EXPECT_EQ(g[0], 7.0) << c.name << ": f written";
  }
}

TEST(TwoViewChecks, BadArgumentsThrowWithIdentifiers) {
  const std::vector<double> x(20, 1.0);
  std::vector<double> nan = x;
  nan[13] = std::numeric_limits<double>::quiet_NaN();
  const double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double bad[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bad[4] = std::numeric_limits<double>::infinity();
  double out[9];
  const struct {
    const char* name;
    std::function<void()> call;
    const char* fragment;
  } cases[] = {
      {"no h", [&] { homographyDegeneracy(nullptr, x.data(), x.data(), 10, nullptr); },
       "homographyDegeneracy:nullInput: h must be given"},
      {"h not finite", [&] { homographyDegeneracy(bad, x.data(), x.data(), 10, nullptr); },
       "homographyDegeneracy:notFinite: h must be finite"},
      {"no points", [&] { homographyDegeneracy(h, x.data(), x.data(), 0, nullptr); },
       "homographyDegeneracy:badSize: pointCount must be at least 1; got 0."},
      {"a point not finite", [&] { homographyDegeneracy(h, x.data(), nan.data(), 10, nullptr); },
       "homographyDegeneracy:notFinite: x2 must be finite; got nan in row 3, column 1 "
       "(0-based)."},
      {"negative allowance",
       [&] { homographyIsDegenerate(h, x.data(), x.data(), 10, nullptr, -1); },
       "homographyIsDegenerate:badValue: allowedViolations must be at least 0; got -1."},
      {"no x2", [&] { orientedEpipolarViolations(h, x.data(), nullptr, 10, nullptr); },
       "orientedEpipolarViolations:nullInput: x1 and x2 must be given"},
      {"zero threshold",
       [&] { planeDominates(h, x.data(), x.data(), 10, nullptr, 0.0, 0.5); },
       "planeDominates:badValue: threshold must be a finite number of pixels above 0; got 0"},
      {"NaN threshold",
       [&] {
         planeDominates(h, x.data(), x.data(), 10, nullptr,
                        std::numeric_limits<double>::quiet_NaN(), 0.5);
       },
       "planeDominates:badValue: threshold"},
      {"share above 1", [&] { planeDominates(h, x.data(), x.data(), 10, nullptr, 1.0, 1.5); },
       "planeDominates:badValue: minShare must lie in (0, 1]; got 1.5"},
      {"share 0", [&] { planeDominates(h, x.data(), x.data(), 10, nullptr, 1.0, 0.0); },
       "planeDominates:badValue: minShare"},
      {"no output",
       [&] { fundamentalFromPlaneAndParallax(h, x.data(), x.data(), 10, 0, 1, nullptr); },
       "fundamentalFromPlaneAndParallax:nullInput"},
      {"index past the end",
       [&] { fundamentalFromPlaneAndParallax(h, x.data(), x.data(), 10, 0, 10, out); },
       "fundamentalFromPlaneAndParallax:badIndex: first and second must lie in 0 ... 9; got 10."},
      {"the same match twice",
       [&] { fundamentalFromPlaneAndParallax(h, x.data(), x.data(), 10, 4, 4, out); },
       "fundamentalFromPlaneAndParallax:badIndex: first and second must differ; got 4 twice."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace robustfit
