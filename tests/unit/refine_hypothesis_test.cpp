// Refinement driver: keep only a strictly higher score (alpha then the new
// kernel mode), the two report lines per attempt, the projected covariances
// left for the refined basis, and the gate of the hypothesis loop at exactly
// 0.9 × the best score.
#include "fit/refine_hypothesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fit/fit_from_subsets.h"

// Counts the C++ allocations of this test program, to show that a set-up
// refinement allocates nothing.
namespace {
long gAllocations = 0;
}  // namespace

// Out of line, so that the compiler does not pair the malloc and free inside
// with the new and delete expressions that call them.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace robustfit {
namespace {

using Values = std::vector<double>;
using Lines = std::vector<std::string>;

// Four points on y = 0.5 with x summing to zero, and one far above. With
// theta = e2 and offset 0 the tangent gradient is exactly zero (Σx = 0), so
// the optimizer returns at once; the mean shift from 0 lands exactly on 0.5
// in one step, where the four score κ = 1: score 4/5, inliers 1–4.
const Values kLine = {-2, 0.5, -1, 0.5, 1, 0.5, 2, 0.5, 0, 9};

CarrierSet lineData(const Values& carriers, int f = 1) {
  CarrierSet data;
  data.carriers = carriers.data();
  data.carrierDim = 2;
  data.carriersPerPoint = f;
  data.pointCount = static_cast<int>(carriers.size()) / (2 * f);
  return data;
}

struct Hypothesis {
  double score;
  Values theta, mode, inliers;
};

struct KeepCase {
  const char* name;
  Hypothesis in;
  bool kept;
  Lines report;
};

class KeepOrDiscard : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepOrDiscard, ReplacesTheHypothesisOnlyWhenStrictlyBetter) {
  const KeepCase& c = GetParam();
  const CarrierSet data = lineData(kLine);
  const Values bandwidths = {1.0};
  RefineWorkspace work(data, 1, bandwidths.data(), nullptr, Epanechnikov, true);
  Hypothesis h = c.in;
  Lines lines;
  refineHypothesis(h.score, h.theta.data(), h.mode.data(), h.inliers, work,
                   [&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(lines, c.report);
  EXPECT_EQ(h.theta, c.in.theta);  // the optimizer did not move
  if (c.kept) {
    EXPECT_EQ(h.score, 4.0 / 5.0);
    // The new kernel mode, found from the optimizer's zero offset.
    EXPECT_EQ(h.mode, Values{0.5});
    EXPECT_EQ(h.inliers, (Values{1, 2, 3, 4}));
  } else {
    EXPECT_EQ(h.score, c.in.score);
    EXPECT_EQ(h.mode, c.in.mode);
    EXPECT_EQ(h.inliers, c.in.inliers);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepOrDiscard,
    ::testing::Values(
        KeepCase{"HigherIsKept",
                 {0.25, {0, 1}, {0.7}, {5}},
                 true,
                 {"Number of Grassmann iterations = 0\n",
                  "scoreBefore = 0.250000, nInliersBefore = 1, scoreAfter = 0.800000, "
                  "nInliersAfter = 4\n"}},
        KeepCase{"EqualIsDiscarded",
                 {0.8, {0, 1}, {0.3}, {2, 3}},
                 false,
                 {"Number of Grassmann iterations = 0\n",
                  "scoreBefore = 0.800000, nInliersBefore = 2, scoreAfter = 0.800000, "
                  "nInliersAfter = 4\n"}},
        KeepCase{"LowerIsDiscarded",
                 {2.5, {0, 1}, {0.3}, {}},
                 false,
                 {"Number of Grassmann iterations = 0\n",
                  "scoreBefore = 2.500000, nInliersBefore = 0, scoreAfter = 0.800000, "
                  "nInliersAfter = 4\n"}}),
    [](const ::testing::TestParamInfo<KeepCase>& p) { return std::string(p.param.name); });

// One workspace serves several refinements; each hands on its own two lines,
// iterations line first. Without skipCentering the optimizer starts from the
// mode and moves the offset; an empty sink receives nothing and changes
// nothing.
TEST(RefineHypothesis, EveryAttemptReportsTwoLinesInOrder) {
  const CarrierSet data = lineData(kLine);
  const Values bandwidths = {1.0};
  RefineWorkspace work(data, 1, bandwidths.data(), nullptr, Epanechnikov, false);
  Lines lines;
  const ReportSink sink = [&lines](const std::string& line) { lines.push_back(line); };

  Hypothesis first{0.1, {0, 1}, {0.3}, {1}};
  refineHypothesis(first.score, first.theta.data(), first.mode.data(), first.inliers, work, sink);
  Hypothesis second{0.9, {0, 1}, {0.5}, {1, 2, 3, 4}};
  refineHypothesis(second.score, second.theta.data(), second.mode.data(), second.inliers, work,
                   sink);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    int iterations = -1, nBefore = -1, nAfter = -1;
    double before = 0.0, after = 0.0;
    char end = 0;
    EXPECT_EQ(
        std::sscanf(lines[i].c_str(), "Number of Grassmann iterations = %d%c", &iterations, &end),
        2)
        << lines[i];
    EXPECT_EQ(end, '\n');
    EXPECT_GE(iterations, 0);
    EXPECT_EQ(std::sscanf(lines[i + 1].c_str(),
                          "scoreBefore = %lf, nInliersBefore = %d, scoreAfter = %lf, "
                          "nInliersAfter = %d%c",
                          &before, &nBefore, &after, &nAfter, &end),
              5)
        << lines[i + 1];
    EXPECT_EQ(end, '\n');
  }
  EXPECT_EQ(lines[1].rfind("scoreBefore = 0.100000, nInliersBefore = 1, ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("scoreBefore = 0.900000, nInliersBefore = 4, ", 0), 0u) << lines[3];
  // The first is kept: the offset moved from 0.3 to the points' 0.5.
  EXPECT_NEAR(first.score, 0.8, 1e-12);
  EXPECT_NEAR(first.mode[0], 0.5, 1e-12);
  EXPECT_EQ(first.inliers, (Values{1, 2, 3, 4}));
  EXPECT_EQ(second.score, 0.9);

  Hypothesis quiet{0.1, {0, 1}, {0.3}, {1}};
  refineHypothesis(quiet.score, quiet.theta.data(), quiet.mode.data(), quiet.inliers, work,
                   ReportSink{});
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(quiet.score, first.score);
  EXPECT_EQ(quiet.mode, first.mode);
  EXPECT_EQ(quiet.theta, first.theta);
}

// With covariances the shared projected inverses are recomputed for the
// refined basis, kept or not: diag(1, 4) seen along e2 is 4, inverse 0.25.
// The optimizer still weighs with the values it was handed (here 1).
TEST(RefineHypothesis, LeavesProjectedInversesForTheRefinedBasis) {
  CarrierSet data = lineData(kLine);
  Values covariances;
  for (int c = 0; c < data.pointCount; ++c) covariances.insert(covariances.end(), {1, 0, 0, 4});
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  const Values bandwidths = {1.0};
  for (const double scoreIn : {0.1, 5.0}) {
    Values projCovInverses(static_cast<std::size_t>(data.pointCount), 1.0);
    RefineWorkspace work(data, 1, bandwidths.data(), projCovInverses.data(), Epanechnikov, true);
    Hypothesis h{scoreIn, {0, 1}, {0.5}, {1, 2, 3, 4}};
    Lines lines;
    refineHypothesis(h.score, h.theta.data(), h.mode.data(), h.inliers, work,
                     [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(projCovInverses, Values(static_cast<std::size_t>(data.pointCount), 0.25));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Number of Grassmann iterations = 0\n");
    // Re-scored with weight √0.25 on the four points at q = 0: 4·0.5/5.
    EXPECT_EQ(lines[1].substr(lines[1].find("scoreAfter")),
              "scoreAfter = 0.400000, nInliersAfter = 4\n");
    EXPECT_EQ(h.score, scoreIn < 0.4 ? 0.4 : scoreIn);
  }
}

// Everything is sized when the workspace is made: a refinement (optimizer
// runs, re-projection, covariance inverses, re-scoring, report lines)
// allocates nothing, given an inlier list with room for n.
TEST(RefineHypothesis, AllocatesNothingOnceSetUp) {
  CarrierSet data = lineData(kLine);
  Values covariances;
  for (int c = 0; c < data.pointCount; ++c) covariances.insert(covariances.end(), {1, 0, 0, 4});
  data.carrierCovariances = covariances.data();
  const Values bandwidths = {1.0};
  for (const bool useCovariances : {false, true}) {
    data.useCovariances = useCovariances;
    Values projCovInverses(static_cast<std::size_t>(data.pointCount), 1.0);
    RefineWorkspace work(data, 1, bandwidths.data(), projCovInverses.data(), Tukey, false);
    std::size_t characters = 0;
    const ReportSink sink = [&characters](const std::string& line) { characters += line.size(); };
    // A tilted start, so that the optimizer makes real passes.
    Hypothesis h{0.1, {0.1, std::sqrt(0.99)}, {0.3}, {1}};
    h.inliers.reserve(static_cast<std::size_t>(data.pointCount));

    const long before = gAllocations;
    refineHypothesis(h.score, h.theta.data(), h.mode.data(), h.inliers, work, sink);
    EXPECT_EQ(gAllocations, before) << (useCovariances ? "with covariances" : "without");
    EXPECT_GT(characters, 0u);
    EXPECT_NE(h.theta[0], 0.1);
  }
  // The counter does see allocations.
  const long before = gAllocations;
  Lines copy(1, std::string(64, 'x'));
  EXPECT_GT(gAllocations, before);
}

// The loop's gate: refined when the score is strictly above 0.9 × the best so
// far. Ten points on y = 0 and n = 20: the first subset scores 10/20 = 0.5;
// nine points on y = 5 score 9/20, which is 0.9 × 0.5 exactly, ten score
// 10/20. Every pair of points on one horizontal line gives theta = ±e2
// exactly, and its own points q = 0.
TEST(RefineHypothesis, GateOfTheHypothesisLoop) {
  const struct {
    const char* name;
    int onUpperLine;  // points on y = 5 (the rest of the 20 lie far away)
    Lines before;     // scoreBefore of each refinement attempt
  } cases[] = {{"ExactlyAtTheBarIsNotRefined", 9, {"0.500000"}},
               {"AboveTheBarIsRefined", 10, {"0.500000", "0.500000"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Values carriers;
    for (int i = 0; i < 10; ++i) carriers.insert(carriers.end(), {1.0 + 2 * i, 0.0});
    for (int i = 0; i < c.onUpperLine; ++i) carriers.insert(carriers.end(), {1.0 + 2 * i, 5.0});
    for (int i = 10 + c.onUpperLine; i < 20; ++i) carriers.insert(carriers.end(), {0.0, 100.0});
    const CarrierSet data = lineData(carriers);
    const Values subsets = {1, 2, 11, 12};
    const double bandwidth = 1.0;
    Lines lines;
    FitOptions options;
    options.refineHypotheses = true;
    options.report = [&lines](const std::string& line) { lines.push_back(line); };
    const FitResult result = fitFromSubsets(data, 1, subsets.data(), 2, 2, &bandwidth, options);
    // The second subset's unrefined score, on its own.
    const FitResult upper = fitFromSubsets(data, 1, subsets.data() + 2, 2, 1, &bandwidth, {});
    EXPECT_EQ(upper.score, c.onUpperLine / 20.0);
    if (c.onUpperLine == 9) {
      EXPECT_EQ(upper.score, REFINE_RATIO * 0.5);
    }

    ASSERT_EQ(lines.size(), 2 * c.before.size());
    for (std::size_t i = 0; i < c.before.size(); ++i)
      EXPECT_EQ(lines[2 * i + 1].substr(0, 22), "scoreBefore = " + c.before[i]);
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.score, 0.5);
    EXPECT_EQ(result.bestSubset, (Values{1, 2}));
  }
}

}  // namespace
}  // namespace robustfit
