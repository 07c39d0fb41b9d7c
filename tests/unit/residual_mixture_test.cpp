// The χ distribution function against its closed forms, and the inlier /
// outlier model of residuals on samples drawn from it: the noise scale and
// the inliers' share are recovered, the threshold sits a few noise scales out
// and moves out as the outliers thin, a fixed scale stays fixed, and too few
// residuals keep the start.
#include "estimators/residual_mixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/parallel.h"
#include "common/simd.h"
#include "simd_targets.h"

namespace robustfit {
namespace {

const double kPi = std::acos(-1.0);

// P(|g| ≤ z) for g of 1 … 5 unit Gaussian components, in closed form.
double chiCdfClosedForm(double z, int dof) {
  const double e = std::exp(-0.5 * z * z), odd = std::erf(z / std::sqrt(2.0));
  const double c = std::sqrt(2.0 / kPi);
  switch (dof) {
    case 1:
      return odd;
    case 2:
      return 1.0 - e;
    case 3:
      return odd - c * z * e;
    case 4:
      return 1.0 - e * (1.0 + 0.5 * z * z);
    default:
      return odd - c * e * (z + z * z * z / 3.0);
  }
}

TEST(ChiCdf, MatchesClosedForms) {
  for (int dof = 1; dof <= 5; ++dof) {
    for (const double z : {1e-3, 0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 8.0})
      EXPECT_NEAR(chiCdf(z, dof), chiCdfClosedForm(z, dof), 1e-13) << "z " << z << ", dof " << dof;
    EXPECT_EQ(chiCdf(0.0, dof), 0.0);
    EXPECT_EQ(chiCdf(-1.0, dof), 0.0);
    EXPECT_EQ(chiCdf(std::nan(""), dof), 0.0);
    EXPECT_NEAR(chiCdf(40.0, dof), 1.0, 1e-15) << "dof " << dof;
  }
  // More components put less mass inside a given radius.
  for (int dof = 1; dof < 6; ++dof) EXPECT_GT(chiCdf(1.5, dof), chiCdf(1.5, dof + 1));
}

TEST(ChiCdf, IsOneWhereTheSquareOverflows) {
  // z²/2 is +∞ beyond about 1.9e154; the distribution function is still 1.
  for (int dof = 1; dof <= 5; ++dof) {
    EXPECT_EQ(chiCdf(1e300, dof), 1.0) << "dof " << dof;
    EXPECT_EQ(chiCdf(std::numeric_limits<double>::infinity(), dof), 1.0) << "dof " << dof;
  }
}

// Residuals of `inliers` points at noise scale sigma (the length of a
// Gaussian vector of `dof` components) followed by `outliers` points spread
// evenly in the dof-dimensional ball of radius `radius`.
std::vector<double> mixtureSample(int dof, double sigma, int inliers, int outliers, double radius,
                                  unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> r;
  for (int i = 0; i < inliers; ++i) {
    double squares = 0.0;
    for (int c = 0; c < dof; ++c) {
      const double g = gauss(rng);
      squares += g * g;
    }
    r.push_back(sigma * std::sqrt(squares));
  }
  for (int i = 0; i < outliers; ++i) r.push_back(radius * std::pow(uniform(rng), 1.0 / dof));
  return r;
}

// Largest threshold in noise scales among outliers, by dof: inliers of three
// components lie further out (their median is 1.54 σ).
const double kThresholdBound[] = {0.0, 4.0, 4.0, 5.0};

TEST(ResidualMixture, RecoversScaleAndShare) {
  const double sigma = 0.3;
  const int inliers = 2000;
  for (int dof = 1; dof <= 3; ++dof) {
    for (const int outliers : {0, 800, 3000}) {
      const std::vector<double> r =
          mixtureSample(dof, sigma, inliers, outliers, 15 * sigma, 7u + dof);
      // Started well off the truth, from either side.
      for (const double start : {0.5 * sigma, 2.5 * sigma}) {
        const ResidualMixture mix =
            fitResidualMixture(r.data(), static_cast<int>(r.size()), dof, start, false);
        SCOPED_TRACE(::testing::Message()
                     << "dof " << dof << ", " << outliers << " outliers, start " << start);
        EXPECT_EQ(mix.dof, dof);
        EXPECT_NEAR(mix.sigma, sigma, 0.05 * sigma);
        int inWindow = 0, inliersInWindow = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
          inWindow += r[i] < mix.window;
          inliersInWindow += r[i] < mix.window && i < static_cast<std::size_t>(inliers);
        }
        EXPECT_EQ(mix.windowCount, inWindow);
        EXPECT_NEAR(mix.inlierShare, static_cast<double>(inliersInWindow) / inWindow, 0.05);
        // The posterior weight: high at the model, falling, 0 outside the window.
        EXPECT_GT(mix.inlierWeight(0.0), 0.8);
        EXPECT_GT(mix.inlierWeight(mix.sigma), mix.inlierWeight(4.0 * mix.sigma));
        EXPECT_EQ(mix.inlierWeight(mix.window), 0.0);
        if (outliers > 0) {
          EXPECT_LT(mix.inlierWeight(6.0 * mix.sigma), 0.05);
          EXPECT_GE(mix.threshold, mix.sigma);
          EXPECT_LE(mix.threshold, kThresholdBound[dof] * mix.sigma);
        } else {
          // Without outliers nothing is lost by a wide threshold.
          EXPECT_GT(chiCdf(mix.threshold / mix.sigma, dof), 0.999);
        }
      }
    }
  }
}

TEST(ResidualMixture, ThresholdMovesOutAsOutliersThin) {
  const double sigma = 2.0;
  for (int dof = 1; dof <= 3; ++dof) {
    double previous = 0.0;
    for (const int outliers : {4000, 1000, 250, 60}) {
      const std::vector<double> r = mixtureSample(dof, sigma, 1000, outliers, 15 * sigma, 3u);
      const ResidualMixture mix =
          fitResidualMixture(r.data(), static_cast<int>(r.size()), dof, sigma, false);
      const double t = mix.threshold / mix.sigma;
      EXPECT_GE(t, 1.0) << "dof " << dof << ", " << outliers << " outliers";
      EXPECT_LE(t, kThresholdBound[dof]) << "dof " << dof << ", " << outliers << " outliers";
      EXPECT_GT(t, previous) << "dof " << dof << ", " << outliers << " outliers";
      previous = t;
    }
  }
}

TEST(ResidualMixture, FixedScaleIsKept) {
  for (int dof = 1; dof <= 3; ++dof) {
    const std::vector<double> r = mixtureSample(dof, 1.0, 1000, 1000, 15.0, 5u);
    for (const double fixed : {0.7, 1.6}) {
      const ResidualMixture mix =
          fitResidualMixture(r.data(), static_cast<int>(r.size()), dof, fixed, true, 0.3);
      EXPECT_EQ(mix.sigma, fixed) << "dof " << dof;
      EXPECT_DOUBLE_EQ(mix.window, MIXTURE_WINDOW_SIGMAS * fixed);
      // The share is still fitted; the threshold follows the fixed scale.
      EXPECT_GT(mix.inlierShare, 0.35) << "dof " << dof;
      EXPECT_GE(mix.threshold, fixed) << "dof " << dof;
      EXPECT_LE(mix.threshold, 4.0 * fixed) << "dof " << dof;
    }
  }
}

TEST(ResidualMixture, TooFewResidualsInTheWindowKeepTheStart) {
  const struct {
    const char* name;
    int dof;
    std::vector<double> residuals;
  } cases[] = {
      {"none", 1, {}},
      {"two for dof 1", 1, {0.1, 0.2}},
      {"four for dof 3", 3, {0.1, 0.2, 0.3, 0.1}},
      {"all beyond the window", 2, std::vector<double>(50, 1e3)},
      {"two inside, many beyond", 1, {0.1, 0.3, 1e3, 2e3, 3e3, 4e3, 5e3}},
  };
  for (const auto& c : cases) {
    const ResidualMixture mix = fitResidualMixture(
        c.residuals.data(), static_cast<int>(c.residuals.size()), c.dof, 0.5, false);
    EXPECT_EQ(mix.sigma, 0.5) << c.name;
    EXPECT_EQ(mix.threshold, 1.5) << c.name;
  }
}

// Residuals spread over hundreds of decades (1000^(−i/4)): every window
// pass shrinks the scale by orders of magnitude, and the last window spans
// more steps of the threshold search than an int holds. The threshold is
// still searched near the scale, not left at the window's edge.
TEST(ResidualMixture, ScaleCollapsingInTheLastPassStillGetsAThreshold) {
  std::vector<double> residuals;
  for (int i = 0; i < 200; ++i) residuals.push_back(std::pow(1000.0, -0.25 * i));
  const ResidualMixture mix = fitResidualMixture(residuals.data(), 200, 1, 1.0, false);
  ASSERT_GT(mix.sigma, 0.0);
  EXPECT_LT(mix.threshold, 100.0 * mix.sigma) << "window " << mix.window;
  EXPECT_LT(mix.threshold, mix.window);
}

// Inliers of uneven accuracy, as matches are: most within a noise scale of
// 0.3, a fifth within 1.0, among outliers spread evenly to 30. The counted
// threshold keeps more of the wide inliers than the Gaussian's, at little
// cost in outliers; with a window mostly of outliers, or Gaussian inliers
// alone, it stays near the Gaussian's.
TEST(ResidualMixture, CountedThresholdKeepsInliersTails) {
  const auto draw = [](int tight, int wide, int outliers, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 30.0);
    std::vector<double> r;
    for (int i = 0; i < tight + wide; ++i)
      r.push_back((i < tight ? 0.3 : 1.0) * std::fabs(g(rng)));
    for (int i = 0; i < outliers; ++i) r.push_back(u(rng));
    return r;
  };
  const auto f1 = [](const std::vector<double>& r, int inliers, double t) {
    int tp = 0, marked = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      marked += r[i] < t;
      tp += r[i] < t && static_cast<int>(i) < inliers;
    }
    return 2.0 * tp / (marked + inliers);
  };
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::vector<double> r = draw(160, 40, 100, seed);
    const int n = static_cast<int>(r.size());
    const ResidualMixture mix = fitResidualMixture(r.data(), n, 1, 0.3, false);
    const double counted = countedThreshold(r.data(), n, mix);
    EXPECT_GT(counted, mix.threshold) << seed;
    EXPECT_GT(f1(r, 200, counted), f1(r, 200, mix.threshold)) << seed;

    // Gaussian inliers alone: about the Gaussian's threshold.
    const std::vector<double> plain = draw(200, 0, 100, seed);
    const ResidualMixture plainMix = fitResidualMixture(plain.data(), n, 1, 0.3, false);
    EXPECT_LT(countedThreshold(plain.data(), n, plainMix), 1.5 * plainMix.threshold) << seed;

    // A window mostly of outliers: the Gaussian's threshold itself.
    const std::vector<double> crowded = draw(20, 0, 2000, seed);
    const int m = static_cast<int>(crowded.size());
    const ResidualMixture crowdedMix = fitResidualMixture(crowded.data(), m, 1, 0.3, true);
    ASSERT_LE(crowdedMix.inlierShare, 0.5);
    EXPECT_EQ(countedThreshold(crowded.data(), m, crowdedMix), crowdedMix.threshold) << seed;
  }
}

TEST(MixtureExp, WithinTwoUnitsInTheLastPlace) {
  std::mt19937 rng(11u);
  std::uniform_real_distribution<double> uniform(-708.0, 709.0);
  std::vector<double> ys = {0.0, -0.0, 1.0, -1.0, 0.5 * std::log(2.0), -0.5 * std::log(2.0),
                            1e-300, -1e-17, 700.0, 709.0, -708.0, -707.9};
  for (int i = 0; i < 100000; ++i) ys.push_back(uniform(rng));
  for (int i = 0; i < 10000; ++i) ys.push_back(uniform(rng) / 700.0);  // near 0
  for (const double y : ys) {
    const double want = std::exp(y);
    EXPECT_LE(std::fabs(mixtureExp(y) - want), 2.0 * (std::nextafter(want, HUGE_VAL) - want))
        << "y " << y;
  }
  const struct {
    double y, want;
  } limits[] = {{-708.5, 0.0}, {-1e300, 0.0}, {-HUGE_VAL, 0.0}, {709.5, HUGE_VAL},
                {1e300, HUGE_VAL}, {HUGE_VAL, HUGE_VAL}};
  for (const auto& c : limits) EXPECT_EQ(mixtureExp(c.y), c.want) << "y " << c.y;
  EXPECT_TRUE(std::isnan(mixtureExp(std::nan(""))));
}

// The plain EM iteration (one step at a time, the library's exp), to which
// the accelerated fit must come within the tolerance.
struct PlainFit {
  double share, sigma;
};
PlainFit plainEm(const std::vector<double>& r, int dof, double sigmaStart) {
  double sigma = 1.0, share = 0.5;
  const double logNormaliser =
      (0.5 * dof - 1.0) * std::log(2.0) + std::lgamma(0.5 * dof) + std::log(1.0 * dof);
  for (int pass = 0; pass < 6; ++pass) {
    const double window = MIXTURE_WINDOW_SIGMAS * sigma, start = sigma;
    std::vector<double> squares;
    for (const double v : r)
      if (v / sigmaStart < window) squares.push_back((v / sigmaStart) * (v / sigmaStart));
    for (int iteration = 0; iteration < 5000; ++iteration) {
      const double c = dof * std::log(window / sigma) - logNormaliser;
      const double odds = (1.0 - share) / share;
      double weights = 0.0, weighted = 0.0;
      for (const double r2 : squares) {
        const double ratio = std::exp(c - r2 * 0.5 / (sigma * sigma));
        weights += ratio / (ratio + odds);
        weighted += ratio / (ratio + odds) * r2;
      }
      const double newShare = weights / squares.size();
      const double newSigma = std::sqrt(weighted / (dof * weights));
      const bool settled =
          std::fabs(newShare - share) < 1e-12 && std::fabs(newSigma - sigma) < 1e-12 * sigma;
      share = newShare;
      sigma = newSigma;
      if (settled) break;
    }
    if (std::fabs(sigma - start) < 0.01 * start) break;
  }
  return {share, sigma * sigmaStart};
}

// The accelerated fit reaches the fixed point of the plain iteration; its
// bits are the same on every vector target and for every thread count (a
// window of more residuals than a chunk of the sums).
TEST(ResidualMixture, AcceleratedFitReachesThePlainFixedPoint) {
  const struct {
    int dof, inliers, outliers;
    double start;
  } cases[] = {{1, 2000, 3000, 0.5}, {2, 500, 4000, 2.5}, {3, 30000, 20000, 0.8},
               {1, 300, 100, 1.7}};
  for (const auto& c : cases) {
    const std::vector<double> r = mixtureSample(c.dof, 1.0, c.inliers, c.outliers, 15.0, 9u);
    const int n = static_cast<int>(r.size());
    SCOPED_TRACE(::testing::Message() << "dof " << c.dof << ", " << n << " residuals");
    const PlainFit want = plainEm(r, c.dof, c.start);
    const ResidualMixture mix = fitResidualMixture(r.data(), n, c.dof, c.start, false);
    EXPECT_NEAR(mix.sigma, want.sigma, 2e-5 * want.sigma);
    EXPECT_NEAR(mix.inlierShare, want.share, 2e-5);
    const double bits[] = {mix.sigma, mix.inlierShare, mix.threshold};
    forEachSimdTarget([&](SimdTarget target) {
      for (const int threads : {1, 3}) {
        const ThreadRequest request(threads);
        const ResidualMixture other = fitResidualMixture(r.data(), n, c.dof, c.start, false);
        const double got[] = {other.sigma, other.inlierShare, other.threshold};
        EXPECT_EQ(std::memcmp(got, bits, sizeof bits), 0)
            << simdTargetName(target) << ", " << threads << " threads";
      }
    });
  }
}

// The weights of a whole array are those of one residual at a time.
TEST(ResidualMixture, InlierWeightsOfAnArrayBitForBit) {
  const std::vector<double> r = mixtureSample(2, 0.7, 3000, 2000, 12.0, 4u);
  const int n = static_cast<int>(r.size());
  ResidualMixture mix = fitResidualMixture(r.data(), n, 2, 0.7, false);
  for (const double scale : {1.0, 0.5}) {
    mix.sigma *= scale;
    const ThreadRequest request(4);
    std::vector<double> got(r.size());
    mix.inlierWeights(r.data(), n, got.data());
    for (int i = 0; i < n; ++i) {
      const double want = mix.inlierWeight(r[static_cast<std::size_t>(i)]);
      ASSERT_EQ(std::memcmp(&got[static_cast<std::size_t>(i)], &want, sizeof want), 0) << i;
    }
  }
}

}  // namespace
}  // namespace robustfit
