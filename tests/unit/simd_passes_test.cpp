// The vector passes give the bits of the plain code at every width this
// processor runs: each public routine is called with the scalar target
// forced, then with each other supported target, on data that exercises
// every remainder length (0 … 2·8 + 1 points and a large count) and NaN,
// infinities, −0 and subnormal values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "carrier_fixture.h"
#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "common/matrix.h"
#include "common/mean_shift.h"
#include "common/simd.h"
#include "fit/fit_from_subsets.h"
#include "fit/grassmann_optimizer.h"
#include "fit/hypothesis.h"
#include "fit/score_hypothesis.h"

namespace robustfit {
namespace {

using testing_support::at;
using Values = std::vector<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

constexpr SimdTarget kAllTargets[] = {SimdTarget::Scalar, SimdTarget::Sse2, SimdTarget::Avx2,
                                      SimdTarget::Avx512};

// 0 … 17 (every remainder of 2, 4 and 8 lanes, twice over) and one large n.
std::vector<int> pointCounts() {
  std::vector<int> counts;
  for (int n = 0; n <= 17; ++n) counts.push_back(n);
  counts.push_back(1003);
  return counts;
}

// Runs `body` once per supported target, the scalar one first, with that
// target in force, and restores the target in force before.
void forEachTarget(const std::function<void(SimdTarget)>& body) {
  const SimdTarget before = simdTarget();
  for (SimdTarget target : kAllTargets) {
    if (!setSimdTarget(target)) continue;
    SCOPED_TRACE(simdTargetName(target));
    body(target);
  }
  setSimdTarget(before);
}

// Equal to the last bit, except that any NaN matches any NaN: IEEE fixes
// neither the sign nor the payload of a NaN result, and compilers order the
// operands of commutative operations as they please.
::testing::AssertionResult sameBits(const Values& actual, const Values& expected) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << actual.size() << " values instead of " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(actual[i]) && std::isnan(expected[i])) continue;
    std::uint64_t a, b;
    std::memcpy(&a, &actual[i], sizeof a);
    std::memcpy(&b, &expected[i], sizeof b);
    if (a != b)
      return ::testing::AssertionFailure()
             << "value " << i << " is " << actual[i] << " instead of " << expected[i];
  }
  return ::testing::AssertionSuccess();
}

// Uniform values in [low, high); with `special`, every 5th one (from an
// offset fixed by the seed) is NaN, ±Inf, −0, +0, a subnormal, or huge.
Values randomValues(std::size_t count, unsigned seed, double low = -1.0, double high = 1.0,
                    bool special = false) {
  static const double kSpecial[] = {kNaN,    kInf,     -kInf,   -0.0,
                                    0.0,     4.9e-324, -3e-310, 1e300};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(low, high);
  Values v(count);
  for (double& x : v) x = uniform(rng);
  if (special)
    for (std::size_t i = seed % 5; i < count; i += 5) v[i] = kSpecial[(i / 5) % 8];
  return v;
}

// --------------------------------------------------------- the targets

TEST(SimdTarget, ScalarIsAlwaysThereAndTheChoiceSticks) {
  EXPECT_TRUE(simdTargetSupported(SimdTarget::Scalar));
  const SimdTarget before = simdTarget();
  EXPECT_TRUE(simdTargetSupported(before));
  for (SimdTarget target : kAllTargets) {
    if (!simdTargetSupported(target)) {
      EXPECT_FALSE(setSimdTarget(target));
      continue;
    }
    EXPECT_TRUE(setSimdTarget(target));
    EXPECT_EQ(simdTarget(), target);
  }
  setSimdTarget(before);
}

// The passes below run at every target this processor has; this test is
// reported as skipped, naming them, when it lacks some.
TEST(SimdTarget, NamesTheTargetsThisProcessorLacks) {
  std::string missing;
  for (SimdTarget target : kAllTargets)
    if (!simdTargetSupported(target)) missing += std::string(" ") + simdTargetName(target);
  if (!missing.empty()) GTEST_SKIP() << "not run at the targets this processor lacks:" << missing;
}

// Run by CTest a second time with ROBUSTFIT_SIMD set (and nothing else before
// it, so that the first use of the target reads the variable): the target is
// then the widest supported one not wider than the one named.
TEST(SimdTarget, EnvironmentNamesTheWidestTarget) {
  const char* requested = std::getenv("ROBUSTFIT_SIMD");
  SimdTarget expected = SimdTarget::Scalar;
  for (SimdTarget target : kAllTargets) {
    if (!simdTargetSupported(target)) continue;
    expected = target;
    if (requested && std::string(requested) == simdTargetName(target)) break;
  }
  EXPECT_EQ(simdTarget(), expected) << (requested ? requested : "(not set)");
}

// ------------------------------------------------------ the projection

struct ProjectionShape {
  int rows, outputs;
};

TEST(VectorPasses, MultiplyTransposedAtEveryWidth) {
  // Rows below, at and above each width (one full block and a tail, two
  // blocks, …); outputs 1 … 4 take the vector code, 5 the plain loop.
  const ProjectionShape shapes[] = {{1, 1}, {2, 1}, {3, 2}, {4, 1}, {5, 3},
                                    {8, 1}, {9, 1}, {9, 4}, {17, 2}, {3, 5}};
  for (const ProjectionShape& shape : shapes) {
    for (int columns : pointCounts()) {
      SCOPED_TRACE(std::to_string(shape.rows) + " rows, " + std::to_string(shape.outputs) +
                   " outputs, " + std::to_string(columns) + " columns");
      const Values a = randomValues(at(shape.rows * shape.outputs), 1u, -1.0, 1.0, true);
      const Values b = randomValues(at(Index{shape.rows} * columns), 2u, -2.0, 2.0, true);
      Values expected;
      forEachTarget([&](SimdTarget target) {
        Values c(at(Index{shape.outputs} * columns), -1.0);
        multiplyTransposed(a.data(), {shape.rows, shape.outputs}, b.data(), {shape.rows, columns},
                           c.data());
        if (target == SimdTarget::Scalar)
          expected = c;
        else
          EXPECT_TRUE(sameBits(c, expected));
      });
    }
  }
}

// Without special values the products have exact bits worth checking by
// hand too: 0.1·3 + 0.2·5, summed from 0 in row order, in every lane.
TEST(VectorPasses, MultiplyTransposedSumsEachColumnInRowOrder) {
  const Values a = {0.1, 0.2};
  Values b;
  for (int j = 0; j < 11; ++j) b.insert(b.end(), {3.0, 5.0});
  const double expected = (0.0 + 0.1 * 3.0) + 0.2 * 5.0;
  forEachTarget([&](SimdTarget) {
    Values c(11);
    multiplyTransposed(a.data(), {2, 1}, b.data(), {2, 11}, c.data());
    for (double x : c) EXPECT_EQ(x, expected);
  });
}

// The projection of every carrier from panels: whole panels and the
// carriers of the points after them, panel counts on both sides of the four
// vectors the pass runs side by side at each width, one to five outputs,
// one to three carriers per point. Each slot has rows of ±0 (as a
// homography's constraint rows have), which the panels leave out, broken in
// three panels by a value, a NaN and an infinity; points 16 … 23 are all
// zeros in slot 0. θ comes finite (the zero rows left out) and with
// infinities and NaNs (0·∞ is NaN: the carriers are read). Panels made
// under the scalar target are none, and the carriers are read instead.
struct PanelShape {
  int rows, outputs, f;
};

TEST(VectorPasses, ProjectCarriersFromPanelsAtEveryWidth) {
  const PanelShape shapes[] = {{1, 1, 1},  {2, 1, 1},  {3, 2, 1}, {9, 1, 1}, {9, 4, 1},
                               {17, 3, 1}, {4, 5, 1},  {9, 1, 2}, {9, 2, 2}, {9, 2, 3},
                               {5, 1, 2},  {70, 1, 2}, {70, 2, 1}};
  std::vector<int> counts = pointCounts();
  counts.insert(counts.end(), {24, 31, 32, 33, 40, 57, 64, 65});
  for (const PanelShape& shape : shapes) {
    for (int n : counts) {
      for (bool specialTheta : {false, true}) {
        SCOPED_TRACE(std::to_string(shape.rows) + " rows, " + std::to_string(shape.outputs) +
                     " outputs, " + std::to_string(shape.f) + " per point, " + std::to_string(n) +
                     " points" + (specialTheta ? ", θ with NaN and ∞" : ""));
        const Index m = shape.rows, f = shape.f, columns = Index{n} * f;
        const Values a = randomValues(at(m * shape.outputs), 3u, -1.0, 1.0, specialTheta);
        Values b = randomValues(at(m * columns), 4u, -2.0, 2.0, true);
        for (Index c = 0; c < columns; ++c) {
          const Index point = c / f, slot = c % f;
          for (Index l = 0; l < m; ++l)
            if ((l + slot) % 3 == 0 || (slot == 0 && point >= 16 && point < 24))
              b[at(c * m + l)] = point % 2 ? -0.0 : 0.0;
        }
        // Points 9, 29 and 41 lie in panels of their own.
        const std::pair<Index, double> breakers[] = {{9, 0.5}, {29, kNaN}, {41, kInf}};
        for (const auto& [point, value] : breakers)
          if (point < n && m > 3) b[at(point * f * m + 3)] = value;
        CarrierSet data = testing_support::makeData(b, shape.rows, shape.f);
        Values expected(at(Index{shape.outputs} * columns));
        multiplyTransposed(a.data(), {shape.rows, shape.outputs}, b.data(),
                           {shape.rows, static_cast<int>(columns)}, expected.data());
        forEachTarget([&](SimdTarget target) {
          const CarrierPanels panels = makeCarrierPanels(data);
          EXPECT_EQ(panels.empty(), target == SimdTarget::Scalar || n < CARRIER_PANEL_WIDTH);
          CarrierSet withPanels = data;
          withPanels.carrierPanels = panels.empty() ? nullptr : &panels;
          Values c(expected.size(), -1.0);
          projectCarriers(a.data(), shape.outputs, withPanels, c.data());
          EXPECT_TRUE(sameBits(c, expected));
        });
      }
    }
  }
}

// ------------------------------------------------------- the selection

struct SelectionShape {
  int k, f;
  bool matrices;
};

TEST(VectorPasses, SelectCarriersAtEveryWidth) {
  const SelectionShape shapes[] = {{1, 1, false}, {1, 2, false}, {2, 3, false}, {3, 2, false},
                                   {4, 2, false}, {1, 1, true},  {1, 2, true},  {2, 2, true},
                                   {3, 3, true},  {4, 2, true}};
  for (const SelectionShape& shape : shapes) {
    for (int n : pointCounts()) {
      for (bool outputs : {true, false}) {
        SCOPED_TRACE(std::to_string(shape.k) + "-D, " + std::to_string(shape.f) +
                     " candidates" + (shape.matrices ? ", matrices" : "") + ", " +
                     std::to_string(n) + " points" + (outputs ? "" : ", values only"));
        const Index carriers = Index{n} * shape.f, k = shape.k;
        Values candidates = randomValues(at(k * carriers), 3u, -1.0, 1.0, true);
        // Ties: point 1's candidates all equal (the lowest index wins).
        if (n > 1)
          for (Index j = 0; j < shape.f; ++j)
            for (Index l = 0; l < k; ++l) candidates[at((shape.f + j) * k + l)] = 0.25;
        const Values matrices = randomValues(at(k * k * carriers), 4u, -0.5, 2.0, true);
        const Values reference = randomValues(at(k), 5u);
        Values expectedValues, expectedSelected;
        std::vector<int> expectedIndices;
        forEachTarget([&](SimdTarget target) {
          Values values(at(n), -1.0), selected(at(k * n), -1.0);
          std::vector<int> indices(at(n), -1);
          Values scratch(at(selectionScratchSize(shape.k)));
          selectCarriers(candidates.data(), outputs ? selected.data() : nullptr,
                         shape.matrices ? matrices.data() : nullptr, reference.data(),
                         values.data(), outputs ? indices.data() : nullptr, n, shape.f, shape.k,
                         shape.matrices, scratch.data());
          if (target == SimdTarget::Scalar) {
            expectedValues = values;
            expectedSelected = selected;
            expectedIndices = indices;
            if (n > 1 && !shape.matrices) {
              EXPECT_EQ(indices[1], outputs ? 0 : -1);
            }
          } else {
            EXPECT_TRUE(sameBits(values, expectedValues));
            EXPECT_TRUE(sameBits(selected, expectedSelected));
            EXPECT_EQ(indices, expectedIndices);
          }
        });
      }
    }
  }
}

// ------------------------------------------------------ the mean shift

constexpr int kKernels[] = {Epanechnikov, Gaussian, Tukey, 7};

// The position and bandwidth of the mean-shift tests, and points at the
// edges of the kernels' open support: point 0 at the position (t = 0),
// point 1 a bandwidth away along the first axis (t = 1 exactly), point 2
// just inside that.
constexpr double kPosition = 0.125, kBandwidth = 0.75;

void placeEdgePoints(Values& points, int d, int n) {
  for (int p = 0; p < std::min(n, 3); ++p)
    for (int l = 0; l < d; ++l) points[at(Index{p} * d + l)] = kPosition;
  if (n > 1) points[at(d)] = kPosition + kBandwidth;
  if (n > 2) points[at(2 * d)] = std::nextafter(kPosition + kBandwidth, 0.0);
}

TEST(VectorPasses, MeanShiftStepWithoutMatricesAtEveryWidth) {
  for (int kernel : kKernels) {
    for (int d : {1, 2, 3, 4}) {
      for (int n : pointCounts()) {
        SCOPED_TRACE("kernel " + std::to_string(kernel) + ", " + std::to_string(d) + "-D, " +
                     std::to_string(n) + " points");
        Values points = randomValues(at(Index{d} * n), 6u, -1.0, 1.0, n % 3 == 2);
        placeEdgePoints(points, d, n);
        const Values position(at(d), kPosition), bandwidths(at(d), kBandwidth);
        Values expected;
        forEachTarget([&](SimdTarget target) {
          MeanShiftWorkspace work(d);
          Values shift(at(d), -1.0);
          meanShiftStep(points.data(), nullptr, position.data(), d, bandwidths.data(), n, kernel,
                        false, shift.data(), work);
          if (target == SimdTarget::Scalar)
            expected = shift;
          else
            EXPECT_TRUE(sameBits(shift, expected));
        });
      }
    }
  }
}

// n weight matrices of d × d, near the identity, and their scales.
Values weightMatrices(int d, int n, unsigned seed, bool special) {
  Values w = randomValues(at(Index{d} * d * n), seed, -0.3, 0.3, special);
  for (Index i = 0; i < n; ++i)
    for (Index l = 0; l < d; ++l) w[at(i * d * d + l * (d + 1))] += 1.5;
  return w;
}

Values scalesOf(const Values& matrices, int d, int n) {
  Values scales(at(n));
  for (Index i = 0; i < n; ++i)
    scales[at(i)] = weightScale(determinant(matrices.data() + i * d * d, d));
  return scales;
}

// A prepared search steps with the bits of meanShiftStep, with or without
// weight matrices, for every kernel (an unknown one too) and every
// dimension (above 3 the search keeps the plain code); one search object
// is prepared again with fewer points, so that old columns lie past n.
TEST(VectorPasses, PreparedSearchStepsAsMeanShiftStep) {
  for (int kernel : kKernels) {
    for (int d : {1, 2, 3, 4}) {
      for (bool weighted : {false, true}) {
        MeanShiftSearch search(d);
        search.reserve(1003);
        std::vector<int> counts = pointCounts();
        std::reverse(counts.begin(), counts.end());
        for (int n : counts) {
          SCOPED_TRACE("kernel " + std::to_string(kernel) + ", " + std::to_string(d) + "-D, " +
                       (weighted ? "weighted, " : "") + std::to_string(n) + " points");
          // Special values among the points for some n, among the weight
          // matrices for half of those.
          Values points = randomValues(at(Index{d} * n), 8u, -1.0, 1.0, n % 4 == 3);
          placeEdgePoints(points, d, n);
          Values matrices = weightMatrices(d, n, 9u, n % 8 == 7);
          // Point 1's weight matrix the identity: its t is exactly 1.
          if (n > 1)
            for (Index e = 0; e < Index{d} * d; ++e)
              matrices[at(Index{d} * d + e)] = e % (d + 1) == 0 ? 1.0 : 0.0;
          const Values scales = scalesOf(matrices, d, n);
          const Values position(at(d), kPosition), bandwidths(at(d), kBandwidth);
          MeanShiftWorkspace work(d);
          Values expected(at(d));
          const SimdTarget before = simdTarget();
          setSimdTarget(SimdTarget::Scalar);
          meanShiftStep(points.data(), matrices.data(), position.data(), d, bandwidths.data(), n,
                        kernel, weighted, expected.data(), work, scales.data());
          setSimdTarget(before);
          forEachTarget([&](SimdTarget) {
            search.prepare(points.data(), matrices.data(), scales.data(), n, kernel, weighted);
            Values shift(at(d), -1.0);
            search.step(position.data(), bandwidths.data(), shift.data(), work);
            EXPECT_TRUE(sameBits(shift, expected));
          });
        }
      }
    }
  }
}

// A step adds only the points whose terms are not all ±0; that must keep
// the sums' bits when most points lie outside a narrow window (most terms
// −0 or +0, blocks of kept terms filling and emptying many times), when
// none lies inside, and when points outside hold an infinity or a NaN,
// whose terms are not 0 and are added.
TEST(VectorPasses, PreparedSearchLeavesOutOnlyZeroTerms) {
  const int n = 5003;
  for (int kernel : kKernels) {
    for (int d : {1, 2, 3}) {
      for (bool weighted : {false, true}) {
        for (double position : {0.125, 50.0}) {  // a few points inside, none
          SCOPED_TRACE("kernel " + std::to_string(kernel) + ", " + std::to_string(d) + "-D, " +
                       (weighted ? "weighted, " : "") + "position " + std::to_string(position));
          Values points = randomValues(at(Index{d} * n), 10u, -1.0, 1.0);
          for (Index i = 4001; i < n; i += 250) points[at(i * d)] = i % 500 == 1 ? kInf : kNaN;
          const Values matrices = weightMatrices(d, n, 11u, false);
          const Values scales = scalesOf(matrices, d, n);
          const Values at0(at(d), position), bandwidths(at(d), 0.02);
          MeanShiftWorkspace work(d);
          Values expected(at(d)), beforeSpecial(at(d));
          const SimdTarget before = simdTarget();
          setSimdTarget(SimdTarget::Scalar);
          meanShiftStep(points.data(), matrices.data(), at0.data(), d, bandwidths.data(), n, kernel,
                        weighted, expected.data(), work, scales.data());
          meanShiftStep(points.data(), matrices.data(), at0.data(), d, bandwidths.data(), 4000,
                        kernel, weighted, beforeSpecial.data(), work, scales.data());
          setSimdTarget(before);
          MeanShiftSearch search(d);
          search.reserve(n);
          forEachTarget([&](SimdTarget) {
            for (const auto& [count, sums] :
                 {std::pair<int, const Values*>{n, &expected},
                  std::pair<int, const Values*>{4000, &beforeSpecial}}) {
              search.prepare(points.data(), matrices.data(), scales.data(), count, kernel,
                             weighted);
              Values shift(at(d), -1.0);
              search.step(at0.data(), bandwidths.data(), shift.data(), work);
              EXPECT_TRUE(sameBits(shift, *sums)) << count << " points";
            }
          });
        }
      }
    }
  }
}

// The steps of one prepared search visit only the points near the position
// where they last drew their box: along a path that moves within reach of
// it, beyond it, far off, back, to a NaN, with other bandwidths at the same
// position and with bandwidths that take in every point, and after a
// prepare() with the last point (placed on the path) left out, every step
// has the bits of meanShiftStep at the same position. The points are
// finite, or some far from the path are infinite, or NaN (a point kept
// with a non-finite value makes the sums NaN, so each kind has its case);
// with weights, some points' windows are much narrower than the others'.
TEST(VectorPasses, PreparedSearchStepsNearItsPosition) {
  const int n = 1003;
  const double h = 0.05;
  const struct {
    double position, bandwidth;
  } path[] = {{0.1, h},           {0.1 + 0.3 * h, h}, {0.1 + 0.9 * h, h}, {0.1 - 0.5 * h, h},
              {0.1 + 0.1 * h, h}, {0.1 + 0.5 * h, h}, {0.1 + 0.7 * h, h}, {0.1 - 0.2 * h, h},
              {0.1 - 0.7 * h, h}, {0.1 + 1.2 * h, h}, {0.6, h},           {50.0, h},
              {0.1, h},           {0.1, 2 * h},       {0.1, h},           {kNaN, h},
              {0.1, h},           {0.1, 10.0},        {0.1 + 0.2 * h, h}};
  for (int kernel : kKernels) {
    for (int d : {1, 2, 3}) {
      for (bool weighted : {false, true}) {
        for (double special : {0.0, kInf, kNaN}) {
          SCOPED_TRACE("kernel " + std::to_string(kernel) + ", " + std::to_string(d) + "-D" +
                       (weighted ? ", weighted" : "") + ", special " + std::to_string(special));
          Values points = randomValues(at(Index{d} * n), 13u, -1.0, 1.0);
          if (special != 0.0)
            for (Index i = 500; i < n - 1; i += 97) points[at(i * d)] = i % 2 ? special : -special;
          for (int l = 0; l < d; ++l) points[at(Index{n - 1} * d + l)] = 0.1;
          // Every fifth point's weights 100 times the others': windows a
          // tenth as wide.
          Values matrices = weightMatrices(d, n, 14u, false);
          for (Index i = 0; i < n; i += 5)
            for (Index e = 0; e < Index{d} * d; ++e) matrices[at(i * d * d + e)] *= 100.0;
          const Values scales = scalesOf(matrices, d, n);
          MeanShiftSearch search(d);
          search.reserve(n);
          MeanShiftWorkspace work(d);
          forEachTarget([&](SimdTarget target) {
            for (int count : {n, n - 1}) {
              search.prepare(points.data(), matrices.data(), scales.data(), count, kernel,
                             weighted);
              for (const auto& [y, b] : path) {
                const Values position(at(d), y), bandwidths(at(d), b);
                Values expected(at(d)), shift(at(d), -1.0);
                setSimdTarget(SimdTarget::Scalar);
                meanShiftStep(points.data(), matrices.data(), position.data(), d, bandwidths.data(),
                              count, kernel, weighted, expected.data(), work, scales.data());
                setSimdTarget(target);
                search.step(position.data(), bandwidths.data(), shift.data(), work);
                EXPECT_TRUE(sameBits(shift, expected))
                    << count << " points, position " << y << ", bandwidth " << b;
              }
            }
          });
        }
      }
    }
  }
}

// --------------------------------------------------------- the score

TEST(VectorPasses, ScoreHypothesisAtEveryWidth) {
  for (int kernel : kKernels) {
    for (int k : {1, 2, 3, 4}) {
      for (bool weighted : {false, true}) {
        for (int n : pointCounts()) {
          SCOPED_TRACE("kernel " + std::to_string(kernel) + ", k = " + std::to_string(k) +
                       (weighted ? ", weighted, " : ", ") + std::to_string(n) + " points");
          // Half the points near the origin, so that the search settles
          // there; a NaN projection in a few cases.
          Values projections = randomValues(at(Index{k} * n), 11u, -1.0, 1.0);
          for (std::size_t i = 0; i < projections.size() / 2; ++i) projections[i] *= 0.05;
          if (n % 5 == 4) projections[at(k * (n - 1))] = kNaN;
          const Values matrices = weightMatrices(k, n, 12u, false);
          const Values start(at(k), 0.1), bandwidths(at(k), 0.3);
          ScoreWorkspace work(k, n);
          Values expectedMode, expectedInliers;
          double expectedScore = 0.0;
          int expectedSteps = 0;
          forEachTarget([&](SimdTarget target) {
            Values mode(at(k)), inliers;
            inliers.reserve(at(n));
            int steps = 0;
            const double score =
                scoreHypothesis(projections.data(), n, start.data(), k, matrices.data(),
                                bandwidths.data(), kernel, weighted, mode.data(), inliers, work,
                                &steps);
            if (target == SimdTarget::Scalar) {
              expectedMode = mode;
              expectedInliers = inliers;
              expectedScore = score;
              expectedSteps = steps;
            } else {
              EXPECT_TRUE(sameBits(mode, expectedMode));
              EXPECT_TRUE(sameBits(inliers, expectedInliers));
              EXPECT_TRUE(sameBits({score}, {expectedScore}));
              EXPECT_EQ(steps, expectedSteps);
            }
          });
        }
      }
    }
  }
}

// The score's support −1 < q < 1 is open at both ends: 17 points (two whole
// vectors of 8 and one more) at q = 0, 1, −1 (a weight of −1), 1/4 in turn,
// placed so that the search stays at the start (no point weighs: t is 0, 1
// or negative), and only the points at q = 0 and 1/4 are inliers.
TEST(VectorPasses, ScoreHypothesisAtTheSupportEdges) {
  const int n = 17;
  const double h = 0.5;
  const Values offsets = {0.0, h, -h, 0.5 * h}, weights = {1.0, 1.0, -1.0, 1.0};
  Values projections, matrices, expectedInliers;
  for (int j = 0; j < n; ++j) {
    projections.push_back(offsets[at(j % 4)]);
    matrices.push_back(weights[at(j % 4)]);
    if (j % 4 == 0 || j % 4 == 3) expectedInliers.push_back(j + 1);
  }
  const double start = 0.0;
  for (int kernel : {Epanechnikov, Tukey}) {
    SCOPED_TRACE("kernel " + std::to_string(kernel));
    forEachTarget([&](SimdTarget) {
      ScoreWorkspace work(1, n);
      double mode = -1.0;
      Values inliers;
      scoreHypothesis(projections.data(), n, &start, 1, matrices.data(), &h, kernel, true, &mode,
                      inliers, work);
      EXPECT_EQ(mode, 0.0);
      EXPECT_EQ(inliers, expectedInliers);
    });
  }
}

// ---------------------------------------- the inverse projected covariances

// Covariances for m-vectors, f per point: slot i leaves out rows and
// columns i, i + f, … (exact zeros, some −0), the rest random; a few
// carriers hold NaN or an infinity, and `scale` multiplies everything (so
// that projections fall outside [1e-100, 1e100], where the pseudo-inverse
// takes LAPACK).
Values covariances(int m, int f, int n, unsigned seed, double scale) {
  const Index block = Index{m} * m;
  Values c = randomValues(at(block * n * f), seed, -1.0, 1.0);
  for (Index carrier = 0; carrier < Index{n} * f; ++carrier) {
    const Index slot = carrier % f;
    double* cov = c.data() + carrier * block;
    for (Index r = 0; r < m; ++r)
      for (Index l = 0; l < m; ++l) {
        double& entry = cov[r + l * m];
        if (r % f == slot || l % f == slot)
          entry = (r + l) % 2 ? -0.0 : 0.0;
        else
          entry *= scale;
      }
    if (carrier % 7 == 3) cov[m - 1 + (m - 1) * m] = carrier % 2 ? kNaN : kInf;
  }
  return c;
}

struct CovarianceCase {
  const char* name;
  int m, f;
  double scale;  // 0: every covariance zero
};

void PrintTo(const CovarianceCase& c, std::ostream* os) { *os << c.name; }

class InvertCovariancesTest : public ::testing::TestWithParam<CovarianceCase> {};

// HypothesisWorkspace::invertCovariances (packed entries, vector code for
// k = 1) against invertProjectedCovariances (the plain code) for several
// subsets, one of them with a NaN carrier (its basis is NaN: the plain code
// runs), and again after the covariances moved (they are packed anew); a
// second workspace that shares the first one's packed copy gives the same.
TEST_P(InvertCovariancesTest, EqualsThePlainInverses) {
  const CovarianceCase& c = GetParam();
  for (int n : pointCounts()) {
    if (n < 3) continue;
    SCOPED_TRACE(std::to_string(n) + " points");
    Values carriers = randomValues(at(Index{c.m} * c.f * n), 13u, -1.0, 1.0);
    carriers[at(Index{c.m} * c.f * 2)] = kNaN;  // point 3
    const Values first = covariances(c.m, c.f, n, 14u, c.scale);
    const Values second = covariances(c.m, c.f, n, 15u, c.scale == 0.0 ? 0.0 : 1.0);
    CarrierSet data = testing_support::makeData(carriers, c.m, c.f);
    data.useCovariances = true;
    const Values subsets = {1, 2, 3, 1, 2, static_cast<double>(n)};
    forEachTarget([&](SimdTarget) {
      HypothesisWorkspace work(data, 1, 2), sharing(data, 1, 2);
      ProjectedCovarianceWorkspace plain(c.m, 1);
      for (const Values* cov : {&first, &second}) {
        data.carrierCovariances = cov->data();
        sharing.sharePackedCovariances(work.packedCovariances(data));
        for (std::size_t s = 0; s + 1 < subsets.size(); s += 2) {
          Values expected(at(data.carrierCount()));
          for (HypothesisWorkspace* w : {&work, &sharing}) {
            hypothesisFromSubset(data, subsets.data() + s, false, *w);
            w->invertCovariances(data);
            const Values actual(w->projCovInverses(), w->projCovInverses() + data.carrierCount());
            invertProjectedCovariances(w->theta(), c.m, 1, cov->data(), data.carrierCount(),
                                       expected.data(), plain);
            EXPECT_TRUE(sameBits(actual, expected)) << "subset " << s / 2;
          }
        }
        EXPECT_EQ(sharing.packedCovariances(data), work.packedCovariances(data));
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvertCovariancesTest,
    ::testing::Values(CovarianceCase{"Line", 2, 1, 1.0}, CovarianceCase{"ThreeSlots", 4, 3, 1.0},
                      CovarianceCase{"NineByNineTwoSlots", 9, 2, 1.0},
                      CovarianceCase{"Tiny", 3, 2, 1e-60}, CovarianceCase{"Huge", 3, 2, 1e60},
                      CovarianceCase{"AllZero", 3, 1, 0.0}),
    [](const ::testing::TestParamInfo<CovarianceCase>& p) { return p.param.name; });

// ------------------------------------------------- the optimizer's cost

// GrassmannOptimizer::costAt and gradientAt (their per-point passes have
// vector code for one constraint) and a whole optimize run, for one and two
// carriers per point, with and without weight matrices, every kernel, m = 2,
// 3 and 9 (the gradient's entries in a partial vector, in whole ones, or
// one or two of them left over as plain numbers, depending on the width);
// k = 2 keeps the plain code and must agree too. The vector
// targets run with and without the carriers' panels, which the line cost
// then reads itself: for m = 9 the carriers have a homography's zero rows,
// which the panels leave out, for m = 3 none.
TEST(VectorPasses, OptimizerCostAtEveryWidth) {
  for (int m : {2, 3, 9}) {
    for (int k : {1, 2}) {
      for (int f : {1, 2}) {
        for (bool weighted : {false, true}) {
          for (int kernel : kKernels) {
            for (int n : pointCounts()) {
              SCOPED_TRACE("m = " + std::to_string(m) + ", k = " + std::to_string(k) + ", f = " +
                           std::to_string(f) + (weighted ? ", weighted" : "") + ", kernel " +
                           std::to_string(kernel) + ", " + std::to_string(n) + " points");
              Values carriers = randomValues(at(Index{m} * f * n), 17u, -1.0, 1.0, n % 6 == 5);
              if (m == 9)
                for (Index c = 0; c < Index{n} * f; ++c)
                  for (Index l = 0; l < 3; ++l) carriers[at(c * m + 3 * (1 - c % 2) + l)] = 0.0;
              const Values matrices = weightMatrices(k, n * f, 18u, false);
              const Values bandwidths(at(k), 0.4);
              // theta: orthonormal columns e1 (and e2); alpha near the data.
              Values packed(at(Index{m + 1} * k), 0.0);
              for (int j = 0; j < k; ++j) {
                packed[at(j * m + j)] = 1.0;
                packed[at(m * k + j)] = 0.05;
              }
              GrassmannOptimizer optimizer;
              optimizer.configure(carriers.data(), m, f, n, k, bandwidths.data(), matrices.data(),
                                  kernel, weighted, false);
              double expectedCost = 0.0, expectedGradientCost = 0.0;
              Values expectedRun, expectedAscent;
              forEachTarget([&](SimdTarget target) {
                for (bool withPanels : {false, true}) {
                  if (withPanels && target == SimdTarget::Scalar) continue;
                  SCOPED_TRACE(withPanels ? "panels" : "no panels");
                  const CarrierPanels panels =
                      withPanels ? makeCarrierPanels(testing_support::makeData(carriers, m, f))
                                 : CarrierPanels{};
                  optimizer.setCarrierPanels(panels.empty() ? nullptr : &panels);
                  const double cost = optimizer.costAt(packed.data());
                  Values ascent(packed.size());
                  const double gradientCost = optimizer.gradientAt(packed.data(), ascent.data());
                  Values run = packed;
                  int iterations = 0;
                  if (n == 17 || (n == 1003 && kernel == Epanechnikov))
                    optimizer.optimize(run.data(), iterations);
                  optimizer.setCarrierPanels(nullptr);
                  if (target == SimdTarget::Scalar) {
                    expectedCost = cost;
                    expectedGradientCost = gradientCost;
                    expectedAscent = ascent;
                    expectedRun = run;
                  } else {
                    EXPECT_TRUE(sameBits({cost}, {expectedCost}));
                    EXPECT_TRUE(sameBits({gradientCost}, {expectedGradientCost}));
                    EXPECT_TRUE(sameBits(ascent, expectedAscent));
                    EXPECT_TRUE(sameBits(run, expectedRun));
                  }
                }
              });
            }
          }
        }
      }
    }
  }
}

// The cost's support −1 < q < 1 is open at both ends: 17 points at q = 0, 1,
// −1 (weight −1) and 1/4 in turn (theta = e1, alpha = 1/4, bandwidth 1/2).
TEST(VectorPasses, OptimizerCostAtTheSupportEdges) {
  const int n = 17;
  const Values offsets = {0.25, 0.75, 0.75, 0.5}, weights = {1.0, 1.0, -1.0, 1.0};
  Values carriers, matrices;
  double epanechnikov = 0.0, tukey = 0.0;
  for (int j = 0; j < n; ++j) {
    carriers.insert(carriers.end(), {offsets[at(j % 4)], 0.3, -0.2});
    matrices.push_back(weights[at(j % 4)]);
    const double kappa = j % 4 == 0 ? 1.0 : j % 4 == 3 ? 0.75 : 0.0;
    epanechnikov = epanechnikov + kappa;
    tukey = tukey + kappa * kappa * kappa;
  }
  const Values packed = {1, 0, 0, 0.25};
  const double bandwidth = 0.5;
  for (int kernel : {Epanechnikov, Tukey}) {
    SCOPED_TRACE("kernel " + std::to_string(kernel));
    GrassmannOptimizer optimizer;
    optimizer.configure(carriers.data(), 3, 1, n, 1, &bandwidth, matrices.data(), kernel, true,
                        false);
    // The gradient keeps the points at q = 1 and −1 and leaves out none
    // of these; its plain pass is the reference.
    Values expectedAscent;
    double expectedGradientCost = 0.0;
    forEachTarget([&](SimdTarget target) {
      EXPECT_EQ(optimizer.costAt(packed.data()), kernel == Tukey ? -tukey : -epanechnikov);
      Values ascent(packed.size());
      const double gradientCost = optimizer.gradientAt(packed.data(), ascent.data());
      if (target == SimdTarget::Scalar) {
        expectedAscent = ascent;
        expectedGradientCost = gradientCost;
      } else {
        EXPECT_TRUE(sameBits(ascent, expectedAscent));
        EXPECT_TRUE(sameBits({gradientCost}, {expectedGradientCost}));
      }
    });
  }
}

// ----------------------------------------------------- the whole fit

// Points near a line in the plane among uniform outliers, as homogeneous
// carriers [x; y; 1] with a second, noisier measurement per point and the
// covariances of the two; all kernels, with and without refinement.
TEST(VectorPasses, FitFromSubsetsAtEveryWidth) {
  const int n = 301, f = 2, m = 3;
  std::mt19937_64 rng(16);
  std::normal_distribution<double> noise(0.0, 0.01);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Values carriers, covs;
  for (int j = 0; j < n; ++j) {
    const double x = uniform(rng), y = j % 5 < 3 ? 0.5 * x + 0.2 : uniform(rng);
    for (int i = 0; i < f; ++i) {
      const double s = i == 0 ? 1.0 : 3.0;
      carriers.insert(carriers.end(), {x + s * noise(rng), y + s * noise(rng), 1.0});
      covs.insert(covs.end(), {1e-4 * s * s, 0, 0, 0, 1e-4 * s * s, 0, 0, 0, 0});
    }
  }
  Values subsets;
  for (int t = 0; t < 20; ++t)
    subsets.insert(subsets.end(), {1.0 + (7 * t) % n, 2.0 + (13 * t) % (n - 1)});
  for (bool useCovariances : {false, true}) {
    CarrierSet data = testing_support::makeData(carriers, m, f);
    data.carrierCovariances = covs.data();
    data.useCovariances = useCovariances;
    const double bandwidth = useCovariances ? 3.0 : 0.03;
    for (KernelType kernel : {Epanechnikov, Gaussian, Tukey}) {
      for (bool refine : {false, true}) {
        SCOPED_TRACE(std::string(useCovariances ? "covariances, " : "") + "kernel " +
                     std::to_string(kernel) + (refine ? ", refined" : ""));
        FitOptions options;
        options.kernel = kernel;
        options.skipCentering = true;
        options.refineHypotheses = refine;
        FitResult expected;
        forEachTarget([&](SimdTarget target) {
          const FitResult fit = fitFromSubsets(data, 1, subsets.data(), 2, 20, &bandwidth, options);
          ASSERT_TRUE(fit.accepted);
          if (target == SimdTarget::Scalar) {
            expected = fit;
            return;
          }
          EXPECT_TRUE(sameBits(fit.theta, expected.theta));
          EXPECT_TRUE(sameBits(fit.alpha, expected.alpha));
          EXPECT_TRUE(sameBits({fit.score}, {expected.score}));
          EXPECT_EQ(fit.inlierIndices, expected.inlierIndices);
          EXPECT_EQ(fit.bestSubset, expected.bestSubset);
        });
      }
    }
  }
}

}  // namespace
}  // namespace robustfit
