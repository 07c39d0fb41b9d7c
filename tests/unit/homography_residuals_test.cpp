// HomographyProblem::testResidualsOf, which takes its points in blocks and
// W at a time, against a plain pass of the same formula, point by point, on
// every vector target the processor has: every residual must be the same
// bits, and +∞ for a point the model cannot hold (behind the plane's
// camera, mapped to infinity, or any point of a singular model), for the
// points given by number or all of them, whatever the count (odd, across a
// block's end, short of a vector).
#include "estimators/homography_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/simd.h"
#include "estimators/dense_solvers.h"
#include "simd_targets.h"

namespace robustfit {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The transfer error both ways, the larger of the two, one point at a time.
double plainResidual(const std::vector<double>& h, double x1, double y1, double x2, double y2) {
  double g[9];
  if (!invert3(h.data(), g)) return INF;
  const double det = h[0] * (h[4] * h[8] - h[7] * h[5]) - h[3] * (h[1] * h[8] - h[7] * h[2]) +
                     h[6] * (h[1] * h[5] - h[4] * h[2]);
  const double w = h[2] * x1 + h[5] * y1 + h[8];
  if (!(det * w > 0.0)) return INF;
  const double fx = (h[0] * x1 + h[3] * y1 + h[6]) / w - x2;
  const double fy = (h[1] * x1 + h[4] * y1 + h[7]) / w - y2;
  const double v = g[2] * x2 + g[5] * y2 + g[8];
  const double bx = (g[0] * x2 + g[3] * y2 + g[6]) / v - x1;
  const double by = (g[1] * x2 + g[4] * y2 + g[7]) / v - y1;
  const double squares = std::max(fx * fx + fy * fy, bx * bx + by * by);
  return std::isfinite(squares) ? std::sqrt(squares) : INF;
}

struct Case {
  const char* name;
  std::vector<double> model;  // 3 × 3, column-major
  int count;                  // points tested
  bool numbered;              // by number (every third, from the last) or all
};

TEST(HomographyTestResiduals, SameBitsAsAPlainPass) {
  // A perspective row that turns w negative over part of the image: those
  // points are behind the camera of the plane's view.
  const std::vector<double> perspective = {1.1,  0.05, 0.00390625, -0.1, 0.9,
                                          -0.001953125, 12.0, -7.0, 1.0};
  const std::vector<double> affine = {0.95, 0.1, 0.0, -0.08, 1.05, 0.0, 30.0, -12.0, 1.0};
  const std::vector<double> singular = {1.0, 2.0, 0.0, 2.0, 4.0, 0.0, 5.0, 1.0, 1.0};
  const Case cases[] = {
      {"perspective, all, across blocks", perspective, 200, false},
      {"perspective, numbered, odd", perspective, 67, true},
      {"affine, numbered, one", affine, 1, true},
      {"affine, all, odd", affine, 129, false},
      {"affine, all, short of a vector", affine, 3, false},
      {"singular, all", singular, 200, false},
  };
  const int n = 200;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> pixel(-400.0, 900.0), noise(-3.0, 3.0);
  std::vector<double> x1(2 * n), x2(2 * n);
  for (int i = 0; i < n; ++i) {
    x1[i] = pixel(rng), x1[i + n] = pixel(rng);
    const double* h = perspective.data();
    const double w = h[2] * x1[i] + h[5] * x1[i + n] + h[8];
    x2[i] = (h[0] * x1[i] + h[3] * x1[i + n] + h[6]) / w + noise(rng);
    x2[i + n] = (h[1] * x1[i] + h[4] * x1[i + n] + h[7]) / w + noise(rng);
  }
  // One point on the perspective model's line at infinity (w = 0 exactly),
  // taken in a vector when all are tested and alone by number.
  x1[1] = 0.0, x1[1 + n] = 512.0;
  const HomographyProblem problem(x1.data(), x2.data(), n);
  forEachSimdTarget([&](SimdTarget target) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << simdTargetName(target) << ", " << c.name);
      std::vector<int> numbers(static_cast<std::size_t>(c.count));
      for (int q = 0; q < c.count; ++q) numbers[q] = (n - 1 - 3 * q) % n;
      std::vector<double> residual(static_cast<std::size_t>(c.count), -1.0);
      problem.testResidualsOf(c.model, c.numbered ? numbers.data() : nullptr, c.count,
                              residual.data());
      int held = 0, behind = 0;
      for (int q = 0; q < c.count; ++q) {
        const int i = c.numbered ? numbers[q] : q;
        const double expected = plainResidual(c.model, x1[i], x1[i + n], x2[i], x2[i + n]);
        ASSERT_EQ(std::memcmp(&expected, &residual[q], sizeof expected), 0)
            << "point " << i << ": " << residual[q] << " instead of " << expected;
        (expected < INF ? held : behind) += 1;
      }
      // The fixture reaches both kinds of point where the model allows it.
      if (c.model == perspective) {
        EXPECT_GT(held, 0);
        EXPECT_GT(behind, 0);
      }
      if (c.model == singular) {
        EXPECT_EQ(held, 0);
      }
    }
  });
}

}  // namespace
}  // namespace robustfit
