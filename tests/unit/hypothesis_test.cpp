// Hypothesis construction from an elemental subset: the basis of least spread
// (checked as a projector against closed forms), the mean projection as
// alphaStart, truncated and repeated point numbers, and the inverse projected
// covariances.
#include "fit/hypothesis.h"

#include <gtest/gtest.h>

#include "carrier_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace robustfit {
namespace {

using testing_support::Values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using testing_support::at;
using testing_support::makeData;

struct Hypothesis {
  Values theta, projections, alpha;
  std::vector<int> numbers;
};

Hypothesis build(const CarrierSet& data, int k, const Values& subset, bool skipCentering) {
  const int h = static_cast<int>(subset.size());
  HypothesisWorkspace work(data, k, h);
  hypothesisFromSubset(data, subset.data(), skipCentering, work);
  const Index m = data.carrierDim;
  Hypothesis out;
  out.theta.assign(work.theta(), work.theta() + m * k);
  out.projections.assign(work.projections(), work.projections() + k * data.carrierCount());
  out.alpha.assign(work.alphaStart(), work.alphaStart() + k);
  out.numbers.assign(work.subsetNumbers(), work.subsetNumbers() + h);
  return out;
}

// Unit vector of least spread of the 2-D columns `points` (about their mean
// when centred, about the origin otherwise): the eigenvector of the smallest
// eigenvalue of the 2 × 2 scatter matrix, in closed form.
Values leastSpread2D(const Values& points, bool centred) {
  const std::size_t count = points.size() / 2;
  double mx = 0, my = 0;
  if (centred) {
    for (std::size_t c = 0; c < count; ++c) {
      mx += points[2 * c];
      my += points[2 * c + 1];
    }
    mx /= static_cast<double>(count);
    my /= static_cast<double>(count);
  }
  double a = 0, b = 0, d = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const double x = points[2 * c] - mx, y = points[2 * c + 1] - my;
    a += x * x;
    b += x * y;
    d += y * y;
  }
  const double lambda = 0.5 * (a + d) - std::sqrt(0.25 * (a - d) * (a - d) + b * b);
  // Two candidate eigenvectors; take the better conditioned one.
  Values u = {b, lambda - a}, v = {lambda - d, b};
  const double nu = std::hypot(u[0], u[1]), nv = std::hypot(v[0], v[1]);
  const Values& w = nu > nv ? u : v;
  const double norm = std::max(nu, nv);
  return {w[0] / norm, w[1] / norm};
}

Values outer(const Values& v) {
  const std::size_t m = v.size();
  Values p(m * m);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < m; ++i) p[i + j * m] = v[i] * v[j];
  return p;
}

Values meanOf(const Values& points, int m) {
  const std::size_t count = points.size() / at(m);
  Values mean(at(m), 0.0);
  for (std::size_t c = 0; c < count; ++c)
    for (std::size_t r = 0; r < at(m); ++r) mean[r] += points[c * at(m) + r];
  for (double& v : mean) v /= static_cast<double>(count);
  return mean;
}

Values multiply(const Values& p, const Values& v) {
  const std::size_t m = v.size();
  Values out(m, 0.0);
  for (std::size_t j = 0; j < m; ++j)
    for (std::size_t i = 0; i < m; ++i) out[i] += p[i + j * m] * v[j];
  return out;
}

struct HypothesisCase {
  std::string name;
  int m, k, f;
  Values carriers;
  Values subset;
  bool skipCentering;
  std::vector<int> numbers;
  Values projector;  // θ·θᵀ, m × m
  Values spanPoint;  // θ·alphaStart, m
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const HypothesisCase& c, std::ostream* os) { *os << c.name; }

// y = 2x + 1 through points 1–3, point 4 off the line.
const Values kLine = {0, 1, 1, 3, 2, 5, 1, 0};

// A 2-D case with k = 1 whose expected basis comes from the closed form,
// gathering the f carriers of every subset point.
HypothesisCase closedForm2D(std::string name, int f, const Values& carriers, const Values& subset,
                            bool skipCentering, std::vector<int> numbers) {
  Values gathered;
  for (int s : numbers)
    for (int i = 0; i < 2 * f; ++i) gathered.push_back(carriers[at(2 * f * (s - 1) + i)]);
  const Values projector = outer(leastSpread2D(gathered, !skipCentering));
  return {std::move(name), 2,       1,       f, carriers, subset, skipCentering, numbers,
          projector,       multiply(projector, meanOf(gathered, 2))};
}

std::vector<HypothesisCase> hypothesisCases() {
  const double fifth = 1.0 / 5.0;
  const Values lineProjector = {4 * fifth, -2 * fifth, -2 * fifth, 1 * fifth};
  std::vector<HypothesisCase> cases;
  cases.push_back({"CentredLine", 2, 1, 1, kLine, {1, 3}, false, {1, 3}, lineProjector,
                   {-0.4, 0.2}});
  cases.push_back({"TruncatedNumbers", 2, 1, 1, kLine, {1.9, 3.7}, false, {1, 3},
                   lineProjector, {-0.4, 0.2}});
  cases.push_back(closedForm2D("SkipCenteringUsesRawCarriers", 1, kLine, {1, 3}, true, {1, 3}));
  // Four points, one repeated: its carriers weigh twice.
  const Values scatter = {0, 0, 3, 1, 1, 2, 2, -1};
  cases.push_back(closedForm2D("RepeatedPointWeighsTwice", 1, scatter, {1, 1, 2, 3}, false,
                               {1, 1, 2, 3}));
  cases.push_back(closedForm2D("DistinctPointsForComparison", 1, scatter, {1, 2, 3}, false,
                               {1, 2, 3}));
  // k = m: θ is all of U, so θθᵀ = I and θ·alphaStart is the subset mean.
  cases.push_back({"WholeBasis", 2, 2, 1, kLine, {1, 4}, false, {1, 4}, {1, 0, 0, 1}, {0.5, 0.5}});
  // Homogeneous carriers [x; y; 1] of two points on y = 2x + 1, uncentred:
  // f·h = 2 < m = 3 and the one null direction is (2, −1, 1)/√6.
  {
    const Values homogeneous = {0, 1, 1, 2, 5, 1, 1, 0, 1};
    Values v = {2, -1, 1};
    for (double& e : v) e /= std::sqrt(6.0);
    cases.push_back({"FewerCarriersThanDims", 3, 1, 1, homogeneous, {1, 2}, true, {1, 2},
                     outer(v), {0, 0, 0}});
  }
  // Two centred points in 3-D span one direction d = (1, 2, 2)/3; θ (k = 2)
  // comes from the trailing columns of U and spans the plane orthogonal to d.
  {
    const Values points = {1, 1, 1, 2, 3, 3, 7, 0, 1};
    const Values d = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    Values projector = outer(d);
    for (std::size_t e = 0; e < projector.size(); ++e)
      projector[e] = (e % 4 == 0 ? 1.0 : 0.0) - projector[e];
    const Values mean = {1.5, 2, 2};
    cases.push_back({"TrailingColumnsCompleteBasis", 3, 2, 1, points, {1, 2}, false, {1, 2},
                     projector, multiply(projector, mean)});
  }
  // Two carriers per point: the gather must take all f consecutive columns
  // of each subset point (point 1 is not in the subset).
  cases.push_back(closedForm2D("TwoCarriersPerPoint", 2, {5, 0, 0, 5, 0, 1, 2, 2, 3, 1, 1, -1},
                               {2, 3}, false, {2, 3}));
  return cases;
}

class HypothesisFromSubsetTest : public ::testing::TestWithParam<HypothesisCase> {};

TEST_P(HypothesisFromSubsetTest, BasisProjectionsAndOffset) {
  const HypothesisCase& c = GetParam();
  const CarrierSet data = makeData(c.carriers, c.m, c.f);
  const Hypothesis hyp = build(data, c.k, c.subset, c.skipCentering);
  const Index m = c.m, k = c.k, carriers = data.carrierCount();
  EXPECT_EQ(hyp.numbers, c.numbers);

  // Orthonormal columns, and the expected subspace (sign- and rotation-free).
  for (Index a = 0; a < k; ++a)
    for (Index b = 0; b < k; ++b) {
      double dot = 0;
      for (Index r = 0; r < m; ++r) dot += hyp.theta[at(r + a * m)] * hyp.theta[at(r + b * m)];
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-14);
    }
  Values projector(at(m * m), 0.0), spanPoint(at(m), 0.0);
  for (Index a = 0; a < k; ++a)
    for (Index i = 0; i < m; ++i) {
      spanPoint[at(i)] += hyp.theta[at(i + a * m)] * hyp.alpha[at(a)];
      for (Index j = 0; j < m; ++j)
        projector[at(i + j * m)] += hyp.theta[at(i + a * m)] * hyp.theta[at(j + a * m)];
    }
  for (std::size_t e = 0; e < projector.size(); ++e)
    EXPECT_NEAR(projector[e], c.projector[e], 1e-12) << "projector element " << e;
  for (std::size_t e = 0; e < spanPoint.size(); ++e)
    EXPECT_NEAR(spanPoint[e], c.spanPoint[e], 1e-12) << "θ·alphaStart element " << e;

  // projections = θᵀ·carriers, each dot product summed in ascending order.
  for (Index col = 0; col < carriers; ++col)
    for (Index a = 0; a < k; ++a) {
      double dot = 0;
      for (Index r = 0; r < m; ++r) dot += hyp.theta[at(r + a * m)] * c.carriers[at(r + col * m)];
      EXPECT_EQ(hyp.projections[at(a + col * k)], dot) << "column " << col << ", row " << a;
    }
  // alphaStart: the subset carriers' projections summed point by point, then
  // carrier by carrier, divided by f·h; not θᵀ·centre.
  for (Index a = 0; a < k; ++a) {
    double sum = 0;
    for (int s : hyp.numbers)
      for (Index i = 0; i < c.f; ++i) sum += hyp.projections[at(a + (Index{s - 1} * c.f + i) * k)];
    EXPECT_EQ(hyp.alpha[at(a)], sum / static_cast<double>(c.f * static_cast<int>(c.subset.size())));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HypothesisFromSubsetTest, ::testing::ValuesIn(hypothesisCases()),
                         [](const ::testing::TestParamInfo<HypothesisCase>& p) { return p.param.name; });

TEST(HypothesisFromSubset, TruncatedNumbersGiveIdenticalBits) {
  const CarrierSet data = makeData(kLine, 2, 1);
  const Hypothesis whole = build(data, 1, {1, 3}, false);
  const Hypothesis fractional = build(data, 1, {1.9, 3.7}, false);
  EXPECT_EQ(fractional.theta, whole.theta);
  EXPECT_EQ(fractional.projections, whole.projections);
  EXPECT_EQ(fractional.alpha, whole.alpha);
}

TEST(HypothesisFromSubset, RepeatedPointEqualsItsCopy) {
  // Subset {1, 1, 2, 3} gathers the same carriers, in the same order, as
  // {1, 5, 2, 3} where point 5 is a copy of point 1.
  const Values scatter = {0, 0, 3, 1, 1, 2, 2, -1};
  const Values withCopy = {0, 0, 3, 1, 1, 2, 2, -1, 0, 0};
  const Hypothesis repeated = build(makeData(scatter, 2, 1), 1, {1, 1, 2, 3}, false);
  const Hypothesis copied = build(makeData(withCopy, 2, 1), 1, {1, 5, 2, 3}, false);
  EXPECT_EQ(repeated.theta, copied.theta);
  EXPECT_EQ(repeated.alpha, copied.alpha);
}

// A subset whose carriers (as handed to the SVD) hold a non-finite value is
// not decomposed: its basis, projections and offset are NaN and finite() says
// so. Carriers outside the subset do not matter to the basis.
TEST(HypothesisFromSubset, NonFiniteSubsetCarriersGiveANaNBasis) {
  const struct {
    const char* name;
    Values carriers;  // 2-D points, f = 2 carriers each
    Values subset;
    bool skipCentering;
    bool finite;
  } cases[] = {
      {"InfFirstEntry", {kInf, 0, 1, 1, 2, 0, 3, 1, 4, 4, 5, 5}, {1, 2}, false, false},
      {"MinusInfLastEntryOfSubset", {0, 0, 1, 1, 2, 0, 3, -kInf, 4, 4, 5, 5}, {1, 2}, false, false},
      {"NaNInSecondCarrier", {0, 0, 1, kNaN, 2, 0, 3, 1, 4, 4, 5, 5}, {2, 1}, true, false},
      // Centring overflows: the row sum 2e308 is infinite.
      {"CentringOverflows", {1e308, 0, 1e308, 1, 1e308, 2, 1e308, 3, 0, 0, 1, 1}, {1, 2}, false,
       false},
      {"NoCentringNoOverflow", {1e308, 0, 1e308, 1, 1e308, 2, 1e308, 3, 0, 0, 1, 1}, {1, 2}, true,
       true},
      {"NonFiniteOutsideTheSubset", {0, 0, 1, 1, 2, 0, 3, 1, kInf, kNaN, 5, 5}, {1, 2}, false,
       true},
  };
  for (const auto& c : cases) {
    const CarrierSet data = makeData(c.carriers, 2, 2);
    HypothesisWorkspace work(data, 1, 2);
    hypothesisFromSubset(data, c.subset.data(), c.skipCentering, work);
    EXPECT_EQ(work.finite(), c.finite) << c.name;
    const Values theta(work.theta(), work.theta() + 2);
    for (const double v : theta) EXPECT_EQ(std::isnan(v), !c.finite) << c.name;
    if (c.finite) continue;
    for (Index e = 0; e < data.carrierCount(); ++e)
      EXPECT_TRUE(std::isnan(work.projections()[e])) << c.name;
    EXPECT_TRUE(std::isnan(work.alphaStart()[0])) << c.name;
    EXPECT_EQ(work.subsetNumbers()[0], static_cast<int>(c.subset[0])) << c.name;
  }
}

TEST(HypothesisFromSubset, ReusedWorkspaceKeepsNoState) {
  // Subset A, then B, then A again: the third run repeats the first exactly
  // (alphaStart is re-accumulated from zero every time).
  const Values points = {0.3, 1.1, 2.7, -0.4, 1.9, 0.8, -1.2, 2.2, 0.5, 0.5};
  const CarrierSet data = makeData(points, 2, 1);
  HypothesisWorkspace work(data, 1, 2);
  const Values a = {1, 2}, b = {3, 5};
  hypothesisFromSubset(data, a.data(), false, work);
  const Values theta(work.theta(), work.theta() + 2);
  const Values projections(work.projections(), work.projections() + 5);
  const double alpha = work.alphaStart()[0];
  hypothesisFromSubset(data, b.data(), false, work);
  hypothesisFromSubset(data, a.data(), false, work);
  EXPECT_EQ(Values(work.theta(), work.theta() + 2), theta);
  EXPECT_EQ(Values(work.projections(), work.projections() + 5), projections);
  EXPECT_EQ(work.alphaStart()[0], alpha);
}

struct BadNumberCase {
  const char* name;
  double number;
  bool accepted;
};

void PrintTo(const BadNumberCase& c, std::ostream* os) { *os << c.name; }

class SubsetNumberRangeTest : public ::testing::TestWithParam<BadNumberCase> {};

TEST_P(SubsetNumberRangeTest, OnlyOneToNAfterTruncation) {
  const CarrierSet data = makeData(kLine, 2, 1);  // n = 4
  HypothesisWorkspace work(data, 1, 2);
  const Values subset = {1, GetParam().number};
  if (GetParam().accepted) {
    EXPECT_NO_THROW(hypothesisFromSubset(data, subset.data(), false, work));
    EXPECT_EQ(work.subsetNumbers()[1], static_cast<int>(GetParam().number));
  } else {
    EXPECT_THROW(hypothesisFromSubset(data, subset.data(), false, work), std::invalid_argument);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubsetNumberRangeTest,
    ::testing::Values(BadNumberCase{"Zero", 0.0, false}, BadNumberCase{"BelowOne", 0.5, false},
                      BadNumberCase{"Negative", -1.0, false},
                      BadNumberCase{"PastLast", 5.0, false}, BadNumberCase{"NaN", kNaN, false},
                      BadNumberCase{"Infinite", kInf, false},
                      BadNumberCase{"LastTruncated", 4.9, true},
                      BadNumberCase{"One", 1.0, true}),
    [](const ::testing::TestParamInfo<BadNumberCase>& p) { return std::string(p.param.name); });

TEST(HypothesisWorkspace, RejectsImpossibleSizes) {
  const CarrierSet data = makeData(kLine, 2, 1);
  EXPECT_THROW(HypothesisWorkspace(data, 3, 2), std::invalid_argument);  // k > m
  EXPECT_THROW(HypothesisWorkspace(data, 0, 2), std::invalid_argument);  // k = 0
  EXPECT_THROW(HypothesisWorkspace(data, 1, 0), std::invalid_argument);  // h = 0
  CarrierSet noCarriersPerPoint = data;
  noCarriersPerPoint.carriersPerPoint = 0;
  EXPECT_THROW(HypothesisWorkspace(noCarriersPerPoint, 1, 2), std::invalid_argument);
}

// ---------------------------------------------------- projected covariances

struct CovarianceCase {
  const char* name;
  int m, k;
  Values theta;        // m × k
  Values covariances;  // m × m per carrier
  Values expected;     // k × k per carrier
};

void PrintTo(const CovarianceCase& c, std::ostream* os) { *os << c.name; }

class InvertProjectedCovariancesTest : public ::testing::TestWithParam<CovarianceCase> {};

TEST_P(InvertProjectedCovariancesTest, PseudoInverseOfProjection) {
  const CovarianceCase& c = GetParam();
  const Index carriers = static_cast<Index>(c.covariances.size()) / (Index{c.m} * c.m);
  Values out(c.expected.size(), kNaN);
  ProjectedCovarianceWorkspace work(c.m, c.k);
  invertProjectedCovariances(c.theta.data(), c.m, c.k, c.covariances.data(), carriers,
                             out.data(), work);
  for (std::size_t e = 0; e < out.size(); ++e)
    EXPECT_NEAR(out[e], c.expected[e], 1e-15) << "element " << e;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvertProjectedCovariancesTest,
    ::testing::Values(
        // θ = (0, 1): carrier 0 projects to 9, carrier 1 to 0 (dropped, not inverted).
        CovarianceCase{"OneConstraint", 2, 1, {0, 1}, {4, 0, 0, 9, 1, 2, 2, 0}, {1.0 / 9, 0}},
        // θ = (0.6, 0.8), C = [2 1; 1 3]: θᵀCθ = 0.72 + 0.96 + 1.92 = 3.6.
        CovarianceCase{"OffDiagonal", 2, 1, {0.6, 0.8}, {2, 1, 1, 3}, {1 / 3.6}},
        // θ = (e1, e2) in 3-D, C = diag(2, 1e-16, 7): projected diag(2, 1e-16).
        CovarianceCase{"TwoConstraintsTinyValueDropped", 3, 2, {1, 0, 0, 0, 1, 0},
                       {2, 0, 0, 0, 1e-16, 0, 0, 0, 7}, {0.5, 0, 0, 0}},
        CovarianceCase{"NoCarriers", 2, 1, {0, 1}, {}, {}}),
    [](const ::testing::TestParamInfo<CovarianceCase>& p) { return std::string(p.param.name); });

TEST(HypothesisWorkspace, CovarianceInversesStartAtZeroAndFollowTheta) {
  const Values covariances = {4, 1, 1, 9, 2, 0, 0, 3, 1, 0.5, 0.5, 1, 5, 0, 0, 1};
  CarrierSet data = makeData(kLine, 2, 1);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  HypothesisWorkspace work(data, 1, 2);
  EXPECT_EQ(Values(work.projCovInverses(), work.projCovInverses() + 4), Values(4, 0.0));

  const Values subset = {1, 3};
  hypothesisFromSubset(data, subset.data(), false, work);
  work.invertCovariances(data);
  Values direct(4, kNaN);
  ProjectedCovarianceWorkspace scratch(2, 1);
  invertProjectedCovariances(work.theta(), 2, 1, covariances.data(), 4, direct.data(), scratch);
  EXPECT_EQ(Values(work.projCovInverses(), work.projCovInverses() + 4), direct);
  // θ is the normal (2, −1)/√5 up to sign: carrier 0's projection is
  // (4·4 − 2·2·1 + 9)/5 = 21/5.
  EXPECT_NEAR(direct[0], 5.0 / 21.0, 1e-14);
}

}  // namespace
}  // namespace robustfit
