// Windowed separation steps and runs against meanShiftStep over all points,
// bit for bit: points exactly at the window's edge and one ulp inside it,
// duplicates, signed zeros, non-finite coordinates, negative bandwidths,
// windows holding every point or none, and the kernels whose weight is never
// exactly 0, which take every point.
#include "separate/separation_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "separate/separate_inliers.h"

namespace robustfit {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same bits, or both NaN: which of two NaNs an addition returns depends
// on the order the compiler gives its operands, so no build keeps a NaN's
// sign and payload.
::testing::AssertionResult sameBits(double a, double b) {
  if (bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b << " (bits " << std::hex << bits(a)
                                       << " vs " << bits(b) << ")";
}

// The step and the run as separateInliers took them before the window:
// meanShiftStep over all n points.
void stepOverAll(const std::vector<double>& points, int d, const double* position,
                 const std::vector<double>& bandwidths, int kernel, double* shift) {
  MeanShiftWorkspace work(d);
  meanShiftStep(points.data(), nullptr, position, d, bandwidths.data(),
                static_cast<int>(points.size()) / d, kernel, false, shift, work);
}

std::vector<double> runOverAll(const std::vector<double>& points, int d,
                               std::vector<double> position, const std::vector<double>& bandwidths,
                               int kernel) {
  std::vector<double> shift(static_cast<std::size_t>(d));
  int steps = 0;
  double stepLength = 0.0;
  do {
    stepOverAll(points, d, position.data(), bandwidths, kernel, shift.data());
    double sum = 0.0;
    for (int i = 0; i < d; ++i) {
      position[static_cast<std::size_t>(i)] += shift[static_cast<std::size_t>(i)];
      sum += shift[static_cast<std::size_t>(i)] * shift[static_cast<std::size_t>(i)];
    }
    ++steps;
    stepLength = std::sqrt(sum);
  } while (stepLength > SEPARATION_STEP_TOLERANCE && steps < SEPARATION_MAX_STEPS);
  return position;
}

struct WindowCase {
  const char* name;
  int d;
  int kernel;
  std::vector<double> points;  // d × n, before the far points are added
  std::vector<double> bandwidths;
  std::vector<double> positions;  // d values each, besides those made from the points
  bool skips;  // with 400 far points, the step from positions[0] leaves points out
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

// Finite points far out along the first coordinate, so that a window about
// the case's own points leaves most points out: with 8 of them it may still
// hold enough for the step to go over all points instead, with 400 (whose
// marks span several 64-bit words) it holds under 5 % of them.
std::vector<double> withFarPoints(const WindowCase& c, int count) {
  std::vector<double> points = c.points;
  for (int i = 0; i < count; ++i)
    for (int l = 0; l < c.d; ++l) points.push_back(l == 0 ? 1e3 + i : 0.0);
  return points;
}

// The given positions, every point, and every point moved by exactly ±h_0
// along the first coordinate (so that other points land on the window's edge).
std::vector<std::vector<double>> positionsOf(const WindowCase& c,
                                             const std::vector<double>& points) {
  const std::size_t d = static_cast<std::size_t>(c.d);
  std::vector<std::vector<double>> out;
  for (std::size_t i = 0; i + d <= c.positions.size(); i += d)
    out.emplace_back(c.positions.begin() + static_cast<std::ptrdiff_t>(i),
                     c.positions.begin() + static_cast<std::ptrdiff_t>(i + d));
  for (std::size_t p = 0; p + d <= points.size(); p += d) {
    std::vector<double> y(points.begin() + static_cast<std::ptrdiff_t>(p),
                          points.begin() + static_cast<std::ptrdiff_t>(p + d));
    out.push_back(y);
    for (double sign : {-1.0, 1.0}) {
      y[0] = points[p] + sign * c.bandwidths[0];
      out.push_back(y);
    }
  }
  return out;
}

class SeparationWindowTest : public ::testing::TestWithParam<WindowCase> {};

void testWithFarPoints(const WindowCase& c, int far);

TEST_P(SeparationWindowTest, StepsAndRunsHaveTheBitsOfTheStepOverAllPoints) {
  for (int far : {8, 400}) testWithFarPoints(GetParam(), far);
}

void testWithFarPoints(const WindowCase& c, int far) {
  SCOPED_TRACE(std::to_string(far) + " far points");
  const std::vector<double> points = withFarPoints(c, far);
  const int n = static_cast<int>(points.size()) / c.d;
  SeparationWindow window(c.d, n);
  window.build(points.data(), c.bandwidths.data(), c.kernel);
  SeparationWorkspace work(c.d, n);
  const std::size_t d = static_cast<std::size_t>(c.d);
  std::vector<double> windowed(d), expected(d);
  const auto positions = positionsOf(c, points);
  for (std::size_t j = 0; j < positions.size(); ++j) {
    const std::vector<double>& y = positions[j];
    const Index visited = separationStep(window, y.data(), windowed.data(), work);
    stepOverAll(points, c.d, y.data(), c.bandwidths, c.kernel, expected.data());
    for (std::size_t l = 0; l < d; ++l)
      EXPECT_TRUE(sameBits(windowed[l], expected[l]))
          << "step from position " << j << ", coordinate " << l;
    if (j == 0 && far == 400) {
      EXPECT_EQ(visited < n, c.skips) << visited << " of " << n << " visited";
    }

    std::vector<double> end = y;
    separationRun(window, end.data(), work);
    const std::vector<double> reference = runOverAll(points, c.d, y, c.bandwidths, c.kernel);
    for (std::size_t l = 0; l < d; ++l)
      EXPECT_TRUE(sameBits(end[l], reference[l]))
          << "run from position " << j << ", coordinate " << l;
  }
}

const double kInsideLow = std::nextafter(0.25, 1.0);
const double kInsideHigh = std::nextafter(0.75, 0.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, SeparationWindowTest,
    ::testing::Values(
        // From 0.5 with h = 0.25: 0.25 and 0.75 give u = ±1 exactly (weight
        // 0), the points one ulp inside weigh 1 and must be visited.
        WindowCase{"EpanechnikovAtTheWindowsEdges", 1, Epanechnikov,
                   {0.75, 0.25, kInsideHigh, 0.5, kInsideLow, 0.6, 0.6, 1.5, -3.0},
                   {0.25}, {0.5}, true},
        WindowCase{"NegativeBandwidthAtTheWindowsEdges", 1, Epanechnikov,
                   {0.75, 0.25, kInsideHigh, 0.5, kInsideLow, 0.6, 0.6, 1.5, -3.0},
                   {-0.25}, {0.5}, true},
        WindowCase{"TukeyAtTheWindowsEdges", 1, Tukey,
                   {0.75, 0.25, kInsideHigh, 0.5, kInsideLow, 0.6, 0.6, 1.5, -3.0},
                   {0.25}, {0.5}, true},
        // A negative bandwidth reverses u's order; signed zeros and
        // duplicates, in the sums and on the position.
        WindowCase{"NegativeBandwidthSignedZerosDuplicates", 1, Tukey,
                   {-0.0, 0.0, 0.3, -0.0, 0.3, -0.4, 0.5, -0.5, 2.0, -2.0},
                   {-0.5}, {0.0, -0.0, 0.1}, true},
        // Points whose products g·x are −0 (negative coordinates, −0) in
        // both sums; the window holds −0 points only.
        WindowCase{"NegativeZeroProducts", 2, Epanechnikov,
                   {-0.0, -0.0, -0.0, -0.5, -3.0, -0.0, -4.0, -2.0, -0.0, -0.0},
                   {1.0, 1.0}, {0.5, 0.0}, true},
        // NaN and infinite coordinates weigh 0 yet make the sums NaN: always
        // visited, whether or not anything else is in the window.
        WindowCase{"NonFiniteCoordinates", 2, Epanechnikov,
                   {0.0, 0.0, 0.1, 0.2, kNaN, 0.0, 0.0, kInf, -kInf, 1.0, 0.2, kNaN, 5.0, 5.0},
                   {1.0, 2.0}, {0.0, 0.0, 500.0, 0.0}, true},
        WindowCase{"InfiniteCoordinatesOneDimension", 1, Epanechnikov,
                   {0.1, kInf, 0.2, 0.3, -kInf}, {0.5}, {0.2}, true},
        WindowCase{"NaNCoordinateOneDimension", 1, Tukey, {0.1, 0.2, kNaN, 0.3}, {0.5},
                   {0.2}, true},
        WindowCase{"NonFinitePosition", 2, Tukey, {0.0, 0.0, 0.1, 0.2, 0.3, 0.1},
                   {1.0, 1.0}, {kNaN, 0.0, kInf, 0.0, 0.0, kNaN}, false},
        // All coordinates count in t, only the first chooses the window.
        WindowCase{"ThreeDimensionsTukey", 3, Tukey,
                   {0.1, 0.2, 0.3, 0.1, 5.0, 0.3, 0.2, 0.2, 0.2, 0.15, 0.25, -0.1, 0.9, 0.0,
                    0.0, 0.1, 0.2, 0.3},
                   {0.5, 0.4, 0.3}, {0.15, 0.2, 0.2}, true},
        // Every point in the window, the far ones too: the step goes over
        // all points.
        WindowCase{"WindowHoldingEveryPoint", 1, Epanechnikov,
                   {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.1, 0.5},
                   {1e4}, {0.5}, false},
        // About 0 with h = 1, u_0² underflows to 0 for |x| = 1e-163 (weight
        // 0, like ±0) but not for 1e-161 (weight 1).
        WindowCase{"UnderflowingSquares", 1, Epanechnikov,
                   {1e-163, -1e-161, 0.0, -0.0, 1e-161, -1e-163, 0.5, 2e-163},
                   {1.0}, {0.0, -0.0, 1e-163}, true},
        WindowCase{"UnderflowingSquaresNegativeBandwidth", 1, Epanechnikov,
                   {1e-163, -1e-161, 0.0, -0.0, 1e-161, -1e-163, 0.5, 2e-163},
                   {-1.0}, {0.0}, true},
        WindowCase{"EmptyWindow", 1, Epanechnikov, {0.0, 0.1, 0.2}, {0.05}, {100.0}, true},
        WindowCase{"OnlyTheFarPoints", 2, Tukey, {}, {1.0, 1.0}, {0.0, 0.0, 1000.5, 0.0},
                   true},
        // Weights 3·exp(−3t) of the far points are tiny but not 0 (3·e⁻⁷⁵ at
        // u = 5): a window would lose them.
        WindowCase{"GaussianTakesEveryPoint", 1, Gaussian, {0.0, 0.1, 5.0, 20.0, -6.0}, {1.0},
                   {0.0}, false},
        WindowCase{"GaussianTwoDimensions", 2, Gaussian, {0.0, 0.0, 4.0, 0.5, -4.5, 1.0},
                   {1.0, 1.0}, {0.0, 0.0}, false},
        WindowCase{"UnknownKernelValue", 1, 3, {0.5, 0.6}, {1.0}, {0.5}, false}),
    [](const ::testing::TestParamInfo<WindowCase>& p) { return p.param.name; });

TEST(SeparationWindow, RunsOnShuffledClustersHaveTheBitsOfTheLoopOverAllPoints) {
  // Clusters among uniform points in random order, so that the sums' order
  // matters, with a few duplicates, signed zeros and a NaN point, and a
  // negative first bandwidth under Tukey's kernel; every 11th point starts a
  // run.
  for (int d = 1; d <= 3; ++d)
    for (int kernel : {Epanechnikov, Tukey}) {
      std::mt19937_64 rng(static_cast<unsigned>(10 * d + kernel));
      std::uniform_real_distribution<double> uniform(-1.0, 1.0);
      std::normal_distribution<double> noise(0.0, 0.01);
      const int n = 1500;
      const std::size_t dim = static_cast<std::size_t>(d);
      std::vector<double> points(dim * n);
      for (int p = 0; p < n; ++p)
        for (std::size_t l = 0; l < dim; ++l) {
          const double centre = p % 3 == 0 ? 0.3 : (p % 3 == 1 ? -0.2 : uniform(rng));
          points[dim * static_cast<std::size_t>(p) + l] = p % 3 == 2 ? centre : centre + noise(rng);
        }
      for (std::size_t l = 0; l < dim; ++l) {
        points[dim * 5 + l] = points[dim * 8 + l];
        points[dim * 20 + l] = -0.0;
      }
      points[dim * 40] = kNaN;
      std::vector<double> bandwidths(dim);
      for (std::size_t l = 0; l < dim; ++l) bandwidths[l] = 0.03 * static_cast<double>(l + 1);
      if (kernel == Tukey) bandwidths[0] = -bandwidths[0];

      SeparationWindow window(d, n);
      window.build(points.data(), bandwidths.data(), kernel);
      SeparationWorkspace work(d, n);
      for (int p = 0; p < n; p += 11) {
        const auto from = points.begin() + static_cast<std::ptrdiff_t>(dim * p);
        const std::vector<double> start(from, from + d);
        std::vector<double> end = start;
        separationRun(window, end.data(), work);
        const std::vector<double> reference = runOverAll(points, d, start, bandwidths, kernel);
        for (std::size_t l = 0; l < dim; ++l)
          ASSERT_TRUE(sameBits(end[l], reference[l]))
              << "d " << d << ", kernel " << kernel << ", run from point " << p;
      }
    }
}

TEST(SeparationWindow, NoPointsGiveZeroSteps) {
  SeparationWindow window(2, 0);
  const double bandwidths[] = {1.0, 1.0}, position[] = {0.5, 0.5};
  window.build(nullptr, bandwidths, Epanechnikov);
  SeparationWorkspace work(2, 0);
  double shift[] = {kNaN, kNaN};
  EXPECT_EQ(separationStep(window, position, shift, work), 0);
  EXPECT_EQ(shift[0], 0.0);
  EXPECT_EQ(shift[1], 0.0);
}

}  // namespace
}  // namespace robustfit
