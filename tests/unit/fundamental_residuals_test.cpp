// FundamentalProblem::testResidualsOf, which takes its points in blocks and
// W at a time, against a plain pass of the same formula, point by point, on
// every vector target the processor has: every residual must be the same
// bits, and +∞ for a match at both epipoles (where both epipolar lines
// vanish), for the points given by number or all of them, whatever the
// count (odd, across a block's end, short of a vector).
#include "estimators/fundamental_problem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/simd.h"
#include "simd_targets.h"

namespace robustfit {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// The distance from the epipolar line in the image where it is the larger.
double plainResidual(const std::vector<double>& f, double x1, double y1, double x2, double y2) {
  const double l0 = f[0] * x1 + f[3] * y1 + f[6], l1 = f[1] * x1 + f[4] * y1 + f[7];
  const double m0 = f[0] * x2 + f[1] * y2 + f[2], m1 = f[3] * x2 + f[4] * y2 + f[5];
  const double e = std::fabs(x2 * l0 + y2 * l1 + (f[2] * x1 + f[5] * y1 + f[8]));
  const double smaller = std::min(l0 * l0 + l1 * l1, m0 * m0 + m1 * m1);
  return smaller > 0.0 ? e / std::sqrt(smaller) : INF;
}

TEST(FundamentalTestResiduals, SameBitsAsAPlainPass) {
  // [e]× for e = (100, 200, 1): both epipoles at (100, 200).
  const std::vector<double> cross = {0.0, 1.0, -200.0, -1.0, 0.0, 100.0, 200.0, -100.0, 0.0};
  const std::vector<double> general = {1e-6, -3e-5, 0.01, 2e-5, 4e-7, -0.02, -0.008, 0.015, 1.0};
  const struct {
    const char* name;
    const std::vector<double>* model;  // 3 × 3, column-major
    int count;                         // points tested
    bool numbered;                     // by number (every third, from the last) or all
  } cases[] = {
      {"cross, all, across blocks", &cross, 200, false},
      {"cross, numbered, odd", &cross, 67, true},
      {"general, numbered, one", &general, 1, true},
      {"general, all, odd", &general, 129, false},
      {"general, all, short of a vector", &general, 3, false},
  };
  const int n = 200;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> pixel(-100.0, 800.0);
  std::vector<double> x1(2 * n), x2(2 * n);
  for (double& v : x1) v = pixel(rng);
  for (double& v : x2) v = pixel(rng);
  // A match at both epipoles of the cross model, taken in a vector when
  // all are tested.
  x1[2] = 100.0, x1[2 + n] = 200.0, x2[2] = 100.0, x2[2 + n] = 200.0;
  const FundamentalProblem problem(x1.data(), x2.data(), n);
  forEachSimdTarget([&](SimdTarget target) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << simdTargetName(target) << ", " << c.name);
      std::vector<int> numbers(static_cast<std::size_t>(c.count));
      for (int q = 0; q < c.count; ++q) numbers[q] = (n - 1 - 3 * q) % n;
      std::vector<double> residual(static_cast<std::size_t>(c.count), -1.0);
      problem.testResidualsOf(*c.model, c.numbered ? numbers.data() : nullptr, c.count,
                              residual.data());
      int vanished = 0;
      for (int q = 0; q < c.count; ++q) {
        const int i = c.numbered ? numbers[q] : q;
        const double expected = plainResidual(*c.model, x1[i], x1[i + n], x2[i], x2[i + n]);
        ASSERT_EQ(std::memcmp(&expected, &residual[q], sizeof expected), 0)
            << "point " << i << ": " << residual[q] << " instead of " << expected;
        vanished += expected == INF;
      }
      if (c.model == &cross && !c.numbered) {
        EXPECT_EQ(vanished, 1) << "the match at the epipoles";
      }
    }
  });
}

}  // namespace
}  // namespace robustfit
