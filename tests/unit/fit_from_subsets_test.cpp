// The hypothesis loop: the strict acceptance rule (first of equal scores,
// never NaN), the subset numbers it reports, the covariance path, and fits
// that recover a known subspace among outliers.
#include "fit/fit_from_subsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/matrix.h"

namespace robustfit {
namespace {

CarrierSet carriersOf(const std::vector<double>& carriers, int m, int f) {
  CarrierSet data;
  data.carriers = carriers.data();
  data.carrierDim = m;
  data.carriersPerPoint = f;
  data.pointCount = static_cast<int>(carriers.size()) / (m * f);
  return data;
}

// Equal to the last bit, NaNs included: with an infinite carrier the mode
// can be NaN (below, it is with the reference LAPACK and BLAS, not with
// OpenBLAS).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

FitResult fit(const CarrierSet& data, int k, const std::vector<double>& subsets, int h,
              const std::vector<double>& bandwidths, KernelType kernel = Epanechnikov) {
  FitOptions options;
  options.kernel = kernel;
  return fitFromSubsets(data, k, subsets.data(), h, static_cast<int>(subsets.size()) / h,
                        bandwidths.data(), options);
}

// Six points on the x axis and one far above it. Every pair of axis points
// gives exactly theta = ±e2 and projections ±0, hence bit-equal scores.
const std::vector<double> kAxis = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 2, 7};

TEST(FitFromSubsets, EqualScoresKeepTheFirstSubset) {
  const CarrierSet data = carriersOf(kAxis, 2, 1);
  const struct {
    const char* name;
    std::vector<double> subsets;
    std::vector<double> best;
  } cases[] = {{"OneTwoFirst", {1, 2, 3, 4, 5, 6}, {1, 2}},
               {"FiveSixFirst", {5, 6, 3, 4, 1, 2}, {5, 6}},
               {"WorseFirst", {1, 7, 3, 4, 1, 2}, {3, 4}}};
  for (const auto& c : cases) {
    const FitResult r = fit(data, 1, c.subsets, 2, {0.5});
    ASSERT_TRUE(r.accepted) << c.name;
    EXPECT_EQ(r.bestSubset, c.best) << c.name;
    EXPECT_EQ(r.inlierIndices, (std::vector<double>{1, 2, 3, 4, 5, 6})) << c.name;
    EXPECT_DOUBLE_EQ(r.score, 6.0 / 7.0) << c.name;  // q = 0 for the six, κ = 1
  }
}

TEST(FitFromSubsets, StoredNumbersAreTruncated) {
  const CarrierSet data = carriersOf(kAxis, 2, 1);
  const FitResult r = fit(data, 1, {3.7, 1.2}, 2, {0.5});
  ASSERT_TRUE(r.accepted);
  EXPECT_EQ(r.bestSubset, (std::vector<double>{3, 1}));
}

TEST(FitFromSubsets, NoSubsetsAcceptNothing) {
  const CarrierSet data = carriersOf(kAxis, 2, 1);
  const FitResult r = fit(data, 1, {}, 2, {0.5});
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.theta.size(), 2u);
  EXPECT_EQ(r.alpha.size(), 1u);
  EXPECT_EQ(r.bestSubset.size(), 2u);
  EXPECT_TRUE(r.inlierIndices.empty());
}

TEST(FitFromSubsets, NaNScoresAreNeverAccepted) {
  // Covariance diag(1, −1) for every carrier: a horizontal line (theta = e2)
  // projects it to −1, whose weight √det is NaN; a vertical line (theta =
  // e1) projects it to +1. Points 1–3 lie on y = 0, points 4–6 on x = 5.
  const std::vector<double> carriers = {0, 0, 1, 0, 2, 0, 5, 1, 5, 2, 5, 3};
  std::vector<double> covariances;
  for (int c = 0; c < 6; ++c) covariances.insert(covariances.end(), {1, 0, 0, -1});
  CarrierSet data = carriersOf(carriers, 2, 1);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  const struct {
    const char* name;
    std::vector<double> subsets;
    bool accepted;
    std::vector<double> best;
  } cases[] = {{"OnlyNaN", {1, 2}, false, {}},
               {"NaNThenNumber", {1, 2, 4, 5}, true, {4, 5}},
               {"NumberThenNaN", {4, 5, 2, 3}, true, {4, 5}}};
  for (const auto& c : cases) {
    const FitResult r = fit(data, 1, c.subsets, 2, {0.5});
    EXPECT_EQ(r.accepted, c.accepted) << c.name;
    if (!c.accepted) continue;
    EXPECT_EQ(r.bestSubset, c.best) << c.name;
    EXPECT_FALSE(std::isnan(r.score)) << c.name;
    EXPECT_EQ(r.inlierIndices, (std::vector<double>{4, 5, 6})) << c.name;
  }
}

TEST(FitFromSubsets, SelectedCarrierBringsItsOwnCovariance) {
  // Point j has carriers (j, 0) with covariance I and (j, 0.3) with 0.25·I.
  // The subset {1, 2} gives theta = ±e2 and alphaStart = ±0.15; the second
  // carriers' weight 4 makes their form 4·0.15² the larger, so every point
  // is represented by its second carrier and weighted by √4 = 2 at the mode.
  const std::vector<double> carriers = {1, 0, 1, 0.3, 2, 0, 2, 0.3, 3, 0, 3, 0.3};
  std::vector<double> covariances;
  for (int point = 0; point < 3; ++point) {
    covariances.insert(covariances.end(), {1, 0, 0, 1});
    covariances.insert(covariances.end(), {0.25, 0, 0, 0.25});
  }
  CarrierSet data = carriersOf(carriers, 2, 2);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  const FitResult r = fit(data, 1, {1, 2}, 2, {0.5});
  ASSERT_TRUE(r.accepted);
  EXPECT_NEAR(r.score, 2.0, 1e-12);
  EXPECT_NEAR(std::fabs(r.alpha[0]), 0.3, 1e-12);
  EXPECT_EQ(r.inlierIndices, (std::vector<double>{1, 2, 3}));
}

// The report lines of a fit with refinement; returns the scoreBefore values
// (one per refinement attempt) after checking that the lines come in pairs.
std::vector<std::string> refinedScores(const CarrierSet& data, const std::vector<double>& subsets,
                                       double bandwidth) {
  std::vector<std::string> lines;
  FitOptions options;
  options.refineHypotheses = true;
  options.report = [&lines](const std::string& line) { lines.push_back(line); };
  fitFromSubsets(data, 1, subsets.data(), 2, static_cast<int>(subsets.size()) / 2, &bandwidth,
                 options);
  std::vector<std::string> before;
  EXPECT_EQ(lines.size() % 2, 0u);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_EQ(lines[i].rfind("Number of Grassmann iterations = ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i + 1].rfind("scoreBefore = ", 0), 0u) << lines[i + 1];
    before.push_back(lines[i + 1].substr(14, lines[i + 1].find(',') - 14));
  }
  return before;
}

TEST(FitFromSubsets, RefinementGate) {
  // On the axis data: {1, 2} and {3, 4} score 6/7 (no line does better), the
  // line through points 1 and 7 scores 2/7, below 0.9 × 6/7. The first
  // hypothesis always passes the bar of −90.
  const CarrierSet axis = carriersOf(kAxis, 2, 1);
  EXPECT_EQ(refinedScores(axis, {1, 7, 1, 2}, 0.5),
            (std::vector<std::string>{"0.285714", "0.857143"}));
  EXPECT_EQ(refinedScores(axis, {1, 2, 1, 7, 3, 4}, 0.5),
            (std::vector<std::string>{"0.857143", "0.857143"}));

  // A NaN score is never refined (the covariance data of the NaN test).
  const std::vector<double> carriers = {0, 0, 1, 0, 2, 0, 5, 1, 5, 2, 5, 3};
  std::vector<double> covariances;
  for (int c = 0; c < 6; ++c) covariances.insert(covariances.end(), {1, 0, 0, -1});
  CarrierSet data = carriersOf(carriers, 2, 1);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  EXPECT_EQ(refinedScores(data, {1, 2, 4, 5, 2, 3}, 0.5), (std::vector<std::string>{"0.500000"}));
}

// Points whose k constraints thetaᵀx = alpha hold up to 1e-3 (the first
// `inliers` points) or are violated by 1 to 3 (the rest), in a box [−5, 5]^m.
struct Scene {
  int m, k, f, n, inliers;
  std::vector<double> carriers;  // m × (n·f)
  std::vector<double> normal;    // m × k, orthonormal
  std::vector<double> alpha;     // k
  std::vector<double> subsets;   // h × D
  int h;
};

Scene makeScene(int m, int k, int f, int inliers, int outliers, int subsetCount,
                unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-5.0, 5.0), unit(-1.0, 1.0);
  Scene s{m, k, f, inliers + outliers, inliers, {}, {}, {}, {}, m - k + 1};
  const auto mk = static_cast<std::size_t>(m) * static_cast<std::size_t>(k);
  s.normal.resize(mk);
  for (double& v : s.normal) v = unit(rng);
  for (int c = 0; c < k; ++c) {  // Gram–Schmidt
    double* col = &s.normal[static_cast<std::size_t>(c * m)];
    for (int p = 0; p < c; ++p) {
      const double* prev = &s.normal[static_cast<std::size_t>(p * m)];
      double dot = 0.0;
      for (int i = 0; i < m; ++i) dot += col[i] * prev[i];
      for (int i = 0; i < m; ++i) col[i] -= dot * prev[i];
    }
    double norm = 0.0;
    for (int i = 0; i < m; ++i) norm += col[i] * col[i];
    for (int i = 0; i < m; ++i) col[i] /= std::sqrt(norm);
  }
  for (int c = 0; c < k; ++c) s.alpha.push_back(unit(rng));

  for (int j = 0; j < s.n; ++j) {
    std::vector<double> target(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c) {
      const double e = j < inliers ? 1e-3 * unit(rng)
                                   : (unit(rng) < 0 ? -1.0 : 1.0) * (1.0 + 2.0 * std::fabs(unit(rng)));
      target[static_cast<std::size_t>(c)] = s.alpha[static_cast<std::size_t>(c)] + e;
    }
    for (int i = 0; i < f; ++i) {
      // x = p − N·(Nᵀp − target): a random point moved onto Nᵀx = target.
      std::vector<double> x(static_cast<std::size_t>(m));
      for (double& v : x) v = box(rng);
      for (int c = 0; c < k; ++c) {
        const double* col = &s.normal[static_cast<std::size_t>(c * m)];
        double dot = 0.0;
        for (int r = 0; r < m; ++r) dot += col[r] * x[static_cast<std::size_t>(r)];
        const double move = dot - target[static_cast<std::size_t>(c)];
        for (int r = 0; r < m; ++r) x[static_cast<std::size_t>(r)] -= move * col[r];
      }
      s.carriers.insert(s.carriers.end(), x.begin(), x.end());
    }
  }
  std::uniform_int_distribution<int> point(1, s.n);
  for (int t = 0; t < subsetCount * s.h; ++t) s.subsets.push_back(point(rng));
  return s;
}

struct TruthCase {
  const char* name;
  int m, k, f;
  KernelType kernel;
};

void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.name; }

class RecoversTheTruth : public ::testing::TestWithParam<TruthCase> {};

TEST_P(RecoversTheTruth, SubspaceOffsetAndInliers) {
  const TruthCase& c = GetParam();
  const Scene s = makeScene(c.m, c.k, c.f, 60, 30, 80, 11u + static_cast<unsigned>(c.m));
  const CarrierSet data = carriersOf(s.carriers, s.m, s.f);
  const std::vector<double> bandwidths(static_cast<std::size_t>(s.k), 0.02);
  const FitResult r = fit(data, s.k, s.subsets, s.h, bandwidths, c.kernel);
  ASSERT_TRUE(r.accepted);

  // Same span: thetaᵀ·N is k × k orthogonal, so |det| = 1.
  std::vector<double> cross(static_cast<std::size_t>(s.k * s.k));
  multiplyTransposed(r.theta.data(), MatrixShape{s.m, s.k}, s.normal.data(),
                     MatrixShape{s.m, s.k}, cross.data());
  EXPECT_NEAR(std::fabs(determinant(cross.data(), s.k)), 1.0, 1e-4);

  // Every carrier of a true inlier satisfies thetaᵀx ≈ alpha.
  std::vector<double> projection(static_cast<std::size_t>(s.k));
  for (int c2 = 0; c2 < s.inliers * s.f; ++c2) {
    multiplyTransposed(r.theta.data(), MatrixShape{s.m, s.k},
                       s.carriers.data() + static_cast<std::size_t>(c2 * s.m),
                       MatrixShape{s.m, 1}, projection.data());
    for (int l = 0; l < s.k; ++l)
      EXPECT_NEAR(projection[static_cast<std::size_t>(l)], r.alpha[static_cast<std::size_t>(l)],
                  0.01)
          << "carrier " << c2 << " constraint " << l;
  }
  std::vector<double> expected;
  for (int j = 1; j <= s.inliers; ++j) expected.push_back(j);
  EXPECT_EQ(r.inlierIndices, expected);
  for (double p : r.bestSubset) EXPECT_LE(p, s.inliers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoversTheTruth,
    ::testing::Values(TruthCase{"LineInThePlane", 2, 1, 1, Epanechnikov},
                      TruthCase{"LineInThePlaneGaussian", 2, 1, 1, Gaussian},
                      TruthCase{"LineInSpaceTukey", 3, 2, 1, Tukey},
                      TruthCase{"PlaneInFiveDimensions", 5, 3, 1, Epanechnikov},
                      TruthCase{"TwoCarriersPerPoint", 3, 1, 2, Epanechnikov}),
    [](const ::testing::TestParamInfo<TruthCase>& p) { return p.param.name; });

TEST(FitFromSubsets, CovariancesAreNotReadWhenOff) {
  const Scene s = makeScene(2, 1, 1, 30, 10, 20, 5u);
  CarrierSet data = carriersOf(s.carriers, s.m, s.f);
  const FitResult plain = fit(data, 1, s.subsets, s.h, {0.02});
  // NaN covariances would turn every score into NaN if they were read.
  const std::vector<double> poison(static_cast<std::size_t>(4 * s.n),
                                   std::numeric_limits<double>::quiet_NaN());
  data.carrierCovariances = poison.data();
  const FitResult withPoison = fit(data, 1, s.subsets, s.h, {0.02});
  ASSERT_TRUE(plain.accepted);
  EXPECT_EQ(withPoison.score, plain.score);
  EXPECT_EQ(withPoison.theta, plain.theta);
  EXPECT_EQ(withPoison.alpha, plain.alpha);
  EXPECT_EQ(withPoison.inlierIndices, plain.inlierIndices);
  EXPECT_EQ(withPoison.bestSubset, plain.bestSubset);
}

// A subset with a non-finite carrier scores NaN: the fit is the one over the
// other subsets, bit for bit, and it is never refined (no report lines of its
// own), with or without covariances; Epanechnikov's arithmetic alone would
// have scored its NaN basis 0 and accepted it.
TEST(FitFromSubsets, NonFiniteSubsetsAreNeitherRefinedNorAccepted) {
  const Scene s = makeScene(2, 1, 1, 30, 10, 12, 9u);
  std::vector<double> carriers = s.carriers;
  carriers[2 * 35] = std::numeric_limits<double>::infinity();  // point 36, an outlier
  std::vector<double> covariances;
  for (int c = 0; c < s.n; ++c) covariances.insert(covariances.end(), {1e-4, 0, 0, 2e-4});
  std::vector<double> withBad = {36, 1};
  withBad.insert(withBad.end(), s.subsets.begin(), s.subsets.end());
  withBad.insert(withBad.end(), {2, 36});
  for (const bool useCovariances : {false, true}) {
    CarrierSet data = carriersOf(carriers, 2, 1);
    data.carrierCovariances = covariances.data();
    data.useCovariances = useCovariances;
    FitOptions options;
    options.refineHypotheses = true;
    std::vector<std::string> clean, bad;
    options.report = [&clean](const std::string& line) { clean.push_back(line); };
    const double bandwidth = useCovariances ? 3.0 : 0.02;
    const int h = s.h;
    const FitResult expected = fitFromSubsets(data, 1, s.subsets.data(), h,
                                              static_cast<int>(s.subsets.size()) / h, &bandwidth,
                                              options);
    options.report = [&bad](const std::string& line) { bad.push_back(line); };
    const FitResult r = fitFromSubsets(data, 1, withBad.data(), h,
                                       static_cast<int>(withBad.size()) / h, &bandwidth, options);
    ASSERT_TRUE(r.accepted) << useCovariances;
    EXPECT_EQ(r.score, expected.score);
    EXPECT_EQ(r.theta, expected.theta);
    EXPECT_TRUE(sameBits(r.alpha, expected.alpha)) << useCovariances;
    EXPECT_EQ(r.inlierIndices, expected.inlierIndices);
    EXPECT_EQ(r.bestSubset, expected.bestSubset);
    EXPECT_EQ(bad, clean);

    const std::vector<double> onlyBad = {36, 1, 2, 36};
    const FitResult none = fitFromSubsets(data, 1, onlyBad.data(), h, 2, &bandwidth, options);
    EXPECT_FALSE(none.accepted) << useCovariances;
  }
}

struct ScaledCovarianceCase {
  const char* name;
  int m, k, f;
};

void PrintTo(const ScaledCovarianceCase& c, std::ostream* os) { *os << c.name; }

class ScaledCovariances : public ::testing::TestWithParam<ScaledCovarianceCase> {};

TEST_P(ScaledCovariances, ActLikeAWiderBandwidth) {
  // Covariance 4·I projects to 4·I_k, so W = I/4: the forms are those of a
  // doubled bandwidth and every weight is √det W = 2^−k. The mean shift's
  // common factor cancels, so model, inliers and subset agree and the score
  // is 2^−k times that of the plain fit with doubled bandwidths.
  const ScaledCovarianceCase& c = GetParam();
  const Scene s = makeScene(c.m, c.k, c.f, 40, 20, 40, 3u);
  CarrierSet data = carriersOf(s.carriers, s.m, s.f);
  const std::vector<double> wide(static_cast<std::size_t>(s.k), 0.04);
  const FitResult plain = fit(data, s.k, s.subsets, s.h, wide);

  std::vector<double> covariances;
  for (Index carrier = 0; carrier < data.carrierCount(); ++carrier)
    for (int j = 0; j < s.m; ++j)
      for (int i = 0; i < s.m; ++i) covariances.push_back(i == j ? 4.0 : 0.0);
  data.carrierCovariances = covariances.data();
  data.useCovariances = true;
  const std::vector<double> narrow(static_cast<std::size_t>(s.k), 0.02);
  const FitResult weighted = fit(data, s.k, s.subsets, s.h, narrow);

  ASSERT_TRUE(plain.accepted);
  ASSERT_TRUE(weighted.accepted);
  EXPECT_NEAR(weighted.score, plain.score * std::ldexp(1.0, -s.k), 1e-12);
  EXPECT_EQ(weighted.bestSubset, plain.bestSubset);
  EXPECT_EQ(weighted.inlierIndices, plain.inlierIndices);
  for (std::size_t i = 0; i < plain.theta.size(); ++i)
    EXPECT_NEAR(weighted.theta[i], plain.theta[i], 1e-12);
  for (std::size_t i = 0; i < plain.alpha.size(); ++i)
    EXPECT_NEAR(weighted.alpha[i], plain.alpha[i], 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScaledCovariances,
                         ::testing::Values(ScaledCovarianceCase{"Line", 2, 1, 1},
                                           ScaledCovarianceCase{"TwoConstraints", 4, 2, 1},
                                           ScaledCovarianceCase{"TwoCarriersPerPoint", 3, 1, 2}),
                         [](const ::testing::TestParamInfo<ScaledCovarianceCase>& p) {
                           return p.param.name;
                         });

}  // namespace
}  // namespace robustfit
