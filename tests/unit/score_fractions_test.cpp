// Inlier-ratio scores: the running-sum fraction table, the truncated column
// indices it gives for several point counts, the IEEE quotients of a zero
// residual sum, the D × 40 layout and the covariance weighting.
#include "ratio/score_fractions.h"

#include <gtest/gtest.h>

#include "carrier_fixture.h"
#include "fit/hypothesis.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace robustfit {
namespace {

using testing_support::Values;

const double kInf = std::numeric_limits<double>::infinity();

using testing_support::at;
using testing_support::makeData;

Values scores(const CarrierSet& data, int k, const Values& hypotheses, int h, double offset) {
  const int count = static_cast<int>(hypotheses.size()) / h;
  Values out(at(Index{count} * FRACTION_COUNT), -7.0);
  scoreFractions(data, k, hypotheses.data(), h, count, false, offset, out.data());
  return out;
}

TEST(FractionTable, RunningSumsNotProducts) {
  const auto t = fractionTable();
  EXPECT_EQ(t[0], 0.025);
  EXPECT_EQ(t[2], 0.07500000000000001);
  EXPECT_EQ(t[7], 0.19999999999999998);
  EXPECT_EQ(t[9], 0.24999999999999997);
  EXPECT_EQ(t[39], 1.0000000000000004);
  for (std::size_t l = 1; l < t.size(); ++l) EXPECT_EQ(t[l], t[l - 1] + 0.025) << "l = " << l;
}

// A "ladder" of n points in the plane: points 1 and 2 at (0, 0) and (1, 0)
// form the subset, so θ is (0, ±1) and alphaStart 0; the other points sit at
// (0, y) for y = n − 2 … 1. The residuals are 0, 0, 1, 4, …, (n − 2)², so the
// sum of the idx + 1 smallest is Σ_{j<idx} j², and every idx gives a
// distinct score.
Values ladder(int n) {
  Values carriers = {0, 0};
  if (n > 1) carriers.insert(carriers.end(), {1, 0});
  for (int y = n - 2; y >= 1; --y) carriers.insert(carriers.end(), {0, static_cast<double>(y)});
  return carriers;
}

double ladderScore(int idx, int h, double offset) {
  if (idx == 0) return 0.0;
  double sum = 0;
  for (int j = 1; j < idx; ++j) sum += static_cast<double>(j) * j;
  return (idx - h) / (std::sqrt(sum) + offset);
}

struct IndexCase {
  const char* name;
  int n;
  // Columns whose index is not the whole part of n·(l + 1)/40.
  std::map<int, int> exceptions;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

class FractionColumnTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(FractionColumnTest, UsesTruncatedRunningFraction) {
  const IndexCase& c = GetParam();
  const Values carriers = ladder(c.n);
  const CarrierSet data = makeData(carriers, 2, 1);
  const int h = c.n > 1 ? 2 : 1;
  const Values subset = h == 2 ? Values{1, 2} : Values{1};
  const Values out = scores(data, 1, subset, h, 1.0);
  for (int l = 0; l < FRACTION_COUNT; ++l) {
    int idx = c.n * (l + 1) / 40;
    if (idx > c.n - 1) idx = c.n - 1;
    const auto exception = c.exceptions.find(l);
    if (exception != c.exceptions.end()) idx = exception->second;
    const double expected = ladderScore(idx, h, 1.0);
    EXPECT_NEAR(out[at(l)], expected, 1e-12 * (1.0 + std::fabs(expected)))
        << "column " << l << " should use idx " << idx;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FractionColumnTest,
    ::testing::Values(
        // 40·t[l] falls just below a whole number for l = 7, 9, 10.
        IndexCase{"Forty", 40, {{7, 7}, {9, 9}, {10, 10}}},
        // 100·t[9] = 24.999…; the last column is clamped to 99.
        IndexCase{"Hundred", 100, {{9, 24}}},
        // Columns 0–2 have idx 0 (score 0); 3–7 idx 1 < h (negative); 8–10
        // idx 2 = h (zero); 10·t[7] = 1.999… gives 1.
        IndexCase{"Ten", 10, {{7, 1}}},
        IndexCase{"One", 1, {}}),
    [](const ::testing::TestParamInfo<IndexCase>& p) { return std::string(p.param.name); });

TEST(ScoreFractions, ZeroResidualSumWithoutOffsetFollowsIeee) {
  // Ten identical one-dimensional carriers: every residual is exactly 0, so
  // with scoreOffset 0 the score is (idx − h)/0.
  const Values carriers(10, 2.0);
  const Values out = scores(makeData(carriers, 1, 1), 1, {1, 2}, 2, 0.0);
  for (int l = 0; l < FRACTION_COUNT; ++l) {
    const double s = out[at(l)];
    if (l < 3)
      EXPECT_EQ(s, 0.0) << "column " << l;  // idx 0
    else if (l < 8)
      EXPECT_EQ(s, -kInf) << "column " << l;  // idx 1 < h
    else if (l < 11)
      EXPECT_TRUE(std::isnan(s)) << "column " << l << ": idx = h gives 0/0, got " << s;
    else
      EXPECT_EQ(s, kInf) << "column " << l;  // idx > h
  }
}

TEST(ScoreFractions, RowPerHypothesisColumnPerFraction) {
  // Two hypotheses in one call fill rows 0 and 1 of the D × 40 output with
  // exactly the scores each gives alone; the second subset ({3, 4}, on the
  // y axis) has different residuals from the first.
  const Values carriers = ladder(40);
  const CarrierSet data = makeData(carriers, 2, 1);
  const Values both = scores(data, 1, {1, 2, 3, 4}, 2, 0.5);
  const Values first = scores(data, 1, {1, 2}, 2, 0.5);
  const Values second = scores(data, 1, {3, 4}, 2, 0.5);
  ASSERT_NE(first, second);
  for (std::size_t l = 0; l < FRACTION_COUNT; ++l) {
    EXPECT_EQ(both[2 * l], first[l]) << "column " << l;
    EXPECT_EQ(both[2 * l + 1], second[l]) << "column " << l;
  }
}

TEST(ScoreFractions, NoHypothesesWritesNothing) {
  const Values carriers = ladder(5);
  Values out(1, -7.0);
  scoreFractions(makeData(carriers, 2, 1), 1, nullptr, 2, 0, false, 1.0, out.data());
  EXPECT_EQ(out[0], -7.0);
}

// Scores of hypotheses given by their bases: the subset's own SVD basis, or
// its negative, gives scoreFractions' bits; rows without a basis fall back
// to the SVD; the null vector of a minimal subset found otherwise (a cross
// product) gives the same scores but for rounding. Three-dimensional
// carriers with covariances, three-point subsets (k = 1).
TEST(ScoreFractionsOfBases, SameScoresAsTheSubsetsSvd) {
  const int n = 30, m = 3, h = 3, k = 1, count = 3;
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  Values carriers(at(Index{n} * m)), covariances(at(Index{n} * m * m));
  for (double& v : carriers) v = normal(random);
  for (Index c = 0; c < n; ++c)
    for (int i = 0; i < m; ++i)
      covariances[at(c * m * m + i * (m + 1))] = 0.5 + std::fabs(normal(random));
  CarrierSet data = makeData(carriers, m, 1);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  const Values subsets = {1, 2, 3, 5, 9, 30, 11, 4, 20};
  Values svdBases(at(Index{count} * m)), crossBases(svdBases.size());
  HypothesisWorkspace work(data, k, h);
  for (int d = 0; d < count; ++d) {
    hypothesisFromSubset(data, subsets.data() + d * h, false, work);
    std::copy(work.theta(), work.theta() + m, svdBases.begin() + d * m);
    // The centred carriers span the differences from the first one.
    const auto point = [&](int q) {
      return carriers.data() + at(Index{static_cast<int>(subsets[at(d * h + q)])} - 1) * m;
    };
    double u[3], v[3];
    for (int r = 0; r < m; ++r) {
      u[r] = point(1)[r] - point(0)[r];
      v[r] = point(2)[r] - point(0)[r];
    }
    double* c = crossBases.data() + d * m;
    c[0] = u[1] * v[2] - u[2] * v[1];
    c[1] = u[2] * v[0] - u[0] * v[2];
    c[2] = u[0] * v[1] - u[1] * v[0];
    const double norm = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (int r = 0; r < m; ++r) c[r] /= norm;
  }
  Values negated(svdBases);
  for (double& v : negated) v = -v;
  const auto scoresOf = [&](const Values& bases, std::vector<unsigned char> has) {
    Values out(at(Index{count} * FRACTION_COUNT), -7.0);
    scoreFractionsOfBases(data, k, subsets.data(), bases.data(), has.data(), h, count, false,
                          0.25, out.data());
    return out;
  };
  Values plain(at(Index{count} * FRACTION_COUNT));
  scoreFractions(data, k, subsets.data(), h, count, false, 0.25, plain.data());
  EXPECT_EQ(scoresOf(svdBases, {1, 1, 1}), plain);
  EXPECT_EQ(scoresOf(negated, {1, 1, 1}), plain);
  EXPECT_EQ(scoresOf(crossBases, {0, 0, 0}), plain);
  const Values crossed = scoresOf(crossBases, {1, 1, 1});
  const Values mixed = scoresOf(crossBases, {0, 1, 0});
  for (std::size_t e = 0; e < plain.size(); ++e) {
    EXPECT_NEAR(crossed[e], plain[e], 1e-9 * std::fabs(plain[e])) << "entry " << e;
    EXPECT_EQ(mixed[e], e % count == 1 ? crossed[e] : plain[e]) << "entry " << e;
  }
}

struct ResidualCase {
  const char* name;
  int f;
  Values carriers;     // one-dimensional
  Values covariances;  // empty: not used
  int h;
  double lastColumn;  // score with idx = n − 1 and scoreOffset 0
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }

class ResidualMeasureTest : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ResidualMeasureTest, LastColumnSumsAllResiduals) {
  const ResidualCase& c = GetParam();
  CarrierSet data = makeData(c.carriers, 1, c.f);
  if (!c.covariances.empty()) {
    data.carrierCovariances = c.covariances.data();
    data.useCovariances = true;
  }
  Values subset;
  for (int q = 1; q <= c.h; ++q) subset.push_back(q);
  const Values out = scores(data, 1, subset, c.h, 0.0);
  EXPECT_NEAR(out[FRACTION_COUNT - 1], c.lastColumn, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualMeasureTest,
    ::testing::Values(
        // Points 0, 0, 2, 3 about alphaStart 0: squares 0, 0, 4, 9.
        ResidualCase{"PlainSquares", 1, {0, 0, 2, 3}, {}, 2, 1 / std::sqrt(13.0)},
        // Weighted by 1/variance with variances 1, 1, 4, 9: residuals 0, 0, 1, 1.
        ResidualCase{"WeightedByCovariance", 1, {0, 0, 2, 3}, {1, 1, 4, 9}, 2,
                     1 / std::sqrt(2.0)},
        // Two carriers per point: each point's larger square, 16 and 9.
        ResidualCase{"LargestCarrierPerPoint", 2, {0, 0, 1, -4, 3, 2}, {}, 1, 0.2}),
    [](const ::testing::TestParamInfo<ResidualCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace robustfit
