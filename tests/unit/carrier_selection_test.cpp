// Best-carrier selection: the quadratic form's evaluation order, the strict
// comparison against the floor and between candidates, and the choice
// reported for a point none of whose candidates beats the floor.
#include "common/carrier_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace robustfit {
namespace {

using Values = std::vector<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FormCase {
  const char* name;
  Values v;
  Values matrix;  // empty: no matrix
  double expected;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class QuadraticFormTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(QuadraticFormTest, ExactValue) {
  const FormCase& c = GetParam();
  const int d = static_cast<int>(c.v.size());
  Values scratch(c.v.size(), kNaN);
  const bool useMatrix = !c.matrix.empty();
  const double value =
      evaluateQuadraticForm(c.v.data(), useMatrix ? c.matrix.data() : nullptr, d, useMatrix,
                            scratch.data());
  EXPECT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuadraticFormTest,
    ::testing::Values(
        FormCase{"SumOfSquares", {3, 4}, {}, 25},
        // Columns (1, 0) and (2, 1): w = vᵀM = (1, 3), value 1 + 3 = 4.
        FormCase{"NonSymmetric", {1, 1}, {1, 0, 2, 1}, 4},
        // w = vᵀ·diag(1, 1, −1) = (0.5, 1e8, −1e8); Σ w_j·v_j in ascending j:
        // 0.25 + 1e16 rounds to 1e16, minus 1e16 is 0 (the exact value is 0.25).
        FormCase{"AscendingSummation", {0.5, 1e8, 1e8}, {1, 0, 0, 0, 1, 0, 0, 0, -1}, 0.0},
        FormCase{"ZeroDimension", {}, {}, 0.0}),
    [](const ::testing::TestParamInfo<FormCase>& p) { return std::string(p.param.name); });

struct SelectionCase {
  const char* name;
  int pointCount, perPoint, dim;
  Values candidates;  // dim × (pointCount·perPoint)
  Values matrices;    // empty: matrices not used (a null pointer is passed)
  Values reference;
  Values bestValues;  // expected
  std::vector<int> bestIndices;
  Values selected;  // dim × pointCount
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectCarriersTest : public ::testing::TestWithParam<SelectionCase> {};

void expectSameValues(const Values& actual, const Values& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t e = 0; e < actual.size(); ++e) {
    if (std::isnan(expected[e]))
      EXPECT_TRUE(std::isnan(actual[e])) << "element " << e;
    else
      EXPECT_EQ(actual[e], expected[e]) << "element " << e;
  }
}

TEST_P(SelectCarriersTest, ChoosesLargestFormAboveFloor) {
  const SelectionCase& c = GetParam();
  const bool useMatrices = !c.matrices.empty();
  const auto points = static_cast<std::size_t>(c.pointCount);
  Values selected(points * static_cast<std::size_t>(c.dim), -7.0);
  Values bestValues(points, -7.0);
  std::vector<int> bestIndices(points, -7);
  Values scratch(static_cast<std::size_t>(selectionScratchSize(c.dim)), kNaN);
  selectCarriers(c.candidates.data(), selected.data(), useMatrices ? c.matrices.data() : nullptr,
                 c.reference.data(), bestValues.data(), bestIndices.data(), c.pointCount,
                 c.perPoint, c.dim, useMatrices, scratch.data());
  expectSameValues(bestValues, c.bestValues);
  EXPECT_EQ(bestIndices, c.bestIndices);
  expectSameValues(selected, c.selected);

  // selectCandidate makes the same choice one point at a time.
  const Index d = c.dim, perPoint = c.perPoint;
  for (Index p = 0; p < c.pointCount; ++p) {
    const Index first = p * perPoint;
    double value = -7.0;
    const int index = selectCandidate(
        c.candidates.data() + first * d, useMatrices ? c.matrices.data() + first * d * d : nullptr,
        c.reference.data(), c.perPoint, c.dim, useMatrices, scratch.data(), value);
    const auto at = static_cast<std::size_t>(p);
    EXPECT_EQ(index, c.bestIndices[at]) << "point " << p;
    expectSameValues({value}, {c.bestValues[at]});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectCarriersTest,
    ::testing::Values(
        // Reference (1, 1): forms 0 and 25.
        SelectionCase{"PlainSquares", 1, 2, 2, {1, 1, 4, 5}, {}, {1, 1}, {25}, {1}, {4, 5}},
        // diag(1, 4) for both: forms 1 and 4.
        SelectionCase{"WeightedByMatrix", 1, 2, 2, {1, 0, 0, 1}, {1, 0, 0, 4, 1, 0, 0, 4},
                      {0, 0}, {4}, {1}, {0, 1}},
        // Each candidate uses its own block: point 1's second candidate has weight 10.
        SelectionCase{"BlockPerCandidate", 2, 2, 1, {1, 1, 1, 1}, {1, 1, 1, 10}, {0},
                      {1, 10}, {0, 1}, {1, 1}},
        SelectionCase{"TieKeepsFirst", 1, 2, 2, {1, 0, 0, 1}, {}, {0, 0}, {1}, {0}, {1, 0}},
        SelectionCase{"LaterTieAfterBest", 1, 3, 1, {1, 3, -3}, {}, {0}, {9}, {1}, {3}},
        SelectionCase{"OneCandidatePerPoint", 3, 1, 1, {2, -1, 0.5}, {}, {0.5}, {2.25, 2.25, 0},
                      {0, 0, 0}, {2, -1, 0.5}},
        SelectionCase{"PointsAreIndependent", 2, 3, 1, {0, 2, 1, 5, -6, 4}, {}, {0}, {4, 36},
                      {1, 1}, {2, -6}},
        SelectionCase{"NaNNeverWins", 1, 2, 2, {kNaN, 0, 1, 0}, {}, {0, 0}, {1}, {1}, {1, 0}},
        // No candidate beats the floor: value −100, first candidate reported.
        SelectionCase{"AllNaN", 1, 2, 2, {kNaN, 1, kNaN, 2}, {}, {0, 0}, {SELECTION_FLOOR}, {0},
                      {kNaN, 1}},
        // With weight −1 the forms are −121 and −100; −100 does not beat the floor.
        SelectionCase{"FloorIsStrict", 1, 2, 1, {11, 10}, {-1, -1}, {0}, {SELECTION_FLOOR},
                      {0}, {11}},
        // Forms −400 and −25: the second one beats the floor.
        SelectionCase{"AboveFloorNegative", 1, 2, 1, {20, 5}, {-1, -1}, {0}, {-25}, {1}, {5}},
        SelectionCase{"NoPoints", 0, 2, 1, {}, {}, {0}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& p) { return std::string(p.param.name); });

TEST(SelectCarriers, NoCandidatesWritesNothing) {
  const Values reference = {0};
  Values selected(2, -7.0), bestValues(2, -7.0), scratch(2);
  std::vector<int> bestIndices(2, -7);
  selectCarriers(nullptr, selected.data(), nullptr, reference.data(), bestValues.data(),
                 bestIndices.data(), 2, 0, 1, false, scratch.data());
  EXPECT_EQ(selected, Values(2, -7.0));
  EXPECT_EQ(bestValues, Values(2, -7.0));
  EXPECT_EQ(bestIndices, std::vector<int>(2, -7));
}

}  // namespace
}  // namespace robustfit
