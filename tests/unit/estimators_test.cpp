// The one-call estimators on synthetic scenes with a known model among 40 to
// 60 % outliers: a line, a plane, a 2-D subspace in 5-D, a homography and a
// fundamental matrix. Each recovers its model and its inliers, reports a
// noise scale near the truth, keeps its output conventions, repeats itself
// bit for bit for a seed, does not depend on the points' units (extreme ones
// included), uses a given noise scale, takes every point of exact data (a
// minimal set, noise-free inliers) as an inlier, takes a given inlier
// threshold as it is, draws its subsets from the best-scored points first
// when the points have scores, and answers degenerate data and bad options
// with errors.
#include "robustfit/estimators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimator_scenes.h"
#include "estimators/residual_mixture.h"
#include "estimators/robust_estimator.h"

namespace robustfit {
namespace {

using testing_support::Scene;

enum class Kind { Line, Plane, Subspace, Homography, Fundamental };
const Kind kKinds[] = {Kind::Line, Kind::Plane, Kind::Subspace, Kind::Homography,
                       Kind::Fundamental};

const char* nameOf(Kind kind) {
  switch (kind) {
    case Kind::Line:
      return "line";
    case Kind::Plane:
      return "plane";
    case Kind::Subspace:
      return "2-D subspace in 5-D";
    case Kind::Homography:
      return "homography";
    case Kind::Fundamental:
      return "fundamental matrix";
  }
  return "";
}

// Every estimate in one shape: the model's values (hyperplanes: normal and
// offset; subspaces: basis, normals, point; two-view models: the matrix),
// the mask and the info.
struct Fitted {
  std::vector<double> model;
  std::vector<unsigned char> inliers;
  EstimateInfo info;
};

// The scene of each kind: 300 points, 60 % outliers for the line, 50 % for
// the plane, the subspace and the homography, 40 % for the fundamental
// matrix (eight-point subsets).
Scene sceneOf(Kind kind) {
  switch (kind) {
    case Kind::Line:
      return testing_support::hyperplaneScene({std::cos(0.6), std::sin(0.6)}, 0.6, 120, 180, 0.005,
                                              1);
    case Kind::Plane:
      return testing_support::hyperplaneScene({1.0 / 3, 2.0 / 3, 2.0 / 3}, 0.883, 150, 150, 0.005,
                                              2);
    case Kind::Subspace:
      return testing_support::subspaceScene(5, 2, 150, 150, 0.01, 3);
    case Kind::Homography:
      return testing_support::homographyScene(150, 150, 1.0, 4);
    case Kind::Fundamental:
      return testing_support::fundamentalScene(180, 120, 1.0, 5);
  }
  return {};
}

Fitted fit(Kind kind, const Scene& s, const EstimatorOptions& options = {}) {
  Fitted out;
  switch (kind) {
    case Kind::Line:
    case Kind::Plane: {
      HyperplaneEstimate e = fitHyperplaneRobust(s.data.data(), s.n, s.columns, options);
      out.model = e.normal;
      out.model.push_back(e.offset);
      out.inliers = e.inliers;
      out.info = e.info;
      break;
    }
    case Kind::Subspace: {
      SubspaceEstimate e = fitSubspaceRobust(s.data.data(), s.n, s.columns, 2, options);
      out.model = e.basis;
      out.model.insert(out.model.end(), e.normals.begin(), e.normals.end());
      out.model.insert(out.model.end(), e.point.begin(), e.point.end());
      out.inliers = e.inliers;
      out.info = e.info;
      break;
    }
    case Kind::Homography:
    case Kind::Fundamental: {
      TwoViewEstimate e = kind == Kind::Homography
                              ? estimateHomographyRobust(s.x1(), s.x2(), s.n, options)
                              : estimateFundamentalRobust(s.x1(), s.x2(), s.n, options);
      out.model = e.matrix;
      out.inliers = e.inliers;
      out.info = e.info;
      break;
    }
  }
  return out;
}

// Each point's residual under the fitted model, computed by the test: the
// distance from the hyperplane or subspace, or the Sampson distance.
std::vector<double> residualsOf(Kind kind, const Scene& s, const Fitted& f) {
  std::vector<double> r(static_cast<std::size_t>(s.n));
  const int d = s.columns;
  for (int i = 0; i < s.n; ++i) {
    double value = 0.0;
    if (kind == Kind::Line || kind == Kind::Plane) {
      double e = -f.model[static_cast<std::size_t>(d)];
      for (int j = 0; j < d; ++j) e += f.model[static_cast<std::size_t>(j)] * s.at(i, j);
      value = std::fabs(e);
    } else if (kind == Kind::Subspace) {
      const double* normals = f.model.data() + 2 * d;
      const double* point = f.model.data() + d * d;
      double squares = 0.0;
      for (int l = 0; l < d - 2; ++l) {
        double e = 0.0;
        for (int j = 0; j < d; ++j) e += normals[j + l * d] * (s.at(i, j) - point[j]);
        squares += e * e;
      }
      value = std::sqrt(squares);
    } else if (kind == Kind::Homography) {
      value = testing_support::homographySampson(f.model.data(), s.at(i, 0), s.at(i, 1), s.at(i, 2),
                                                 s.at(i, 3));
    } else {
      value = testing_support::fundamentalSampson(f.model.data(), s.at(i, 0), s.at(i, 1),
                                                  s.at(i, 2), s.at(i, 3));
    }
    r[static_cast<std::size_t>(i)] = value;
  }
  return r;
}

// How far the fitted model is from the truth, in units where the tolerance
// below applies: degrees between normals (or normal spaces), pixels of
// transfer or epipolar error.
struct ModelError {
  double direction = 0.0;  // degrees (hyperplanes, subspaces)
  double offset = 0.0;     // distance of the fitted model's place from the true one
  double pixels = 0.0;     // two-view models
};

const double kDegrees = 180.0 / std::acos(-1.0);

ModelError modelError(Kind kind, const Scene& s, const Fitted& f) {
  ModelError e;
  const int d = s.columns;
  if (kind == Kind::Line || kind == Kind::Plane) {
    const double c = testing_support::dot(f.model.data(), s.truth.data(), d);
    e.direction = std::acos(std::min(1.0, std::fabs(c))) * kDegrees;
    e.offset = std::fabs(f.model[static_cast<std::size_t>(d)] * (c < 0 ? -1.0 : 1.0) -
                         s.truth[static_cast<std::size_t>(d)]);
  } else if (kind == Kind::Subspace) {
    // The fitted basis against the true normals: the sine of the largest
    // principal angle is at most this Frobenius norm.
    double squares = 0.0;
    for (int b = 0; b < 2; ++b)
      for (int l = 0; l < d - 2; ++l) {
        const double v = testing_support::dot(f.model.data() + b * d, s.truth.data() + l * d, d);
        squares += v * v;
      }
    e.direction = std::asin(std::min(1.0, std::sqrt(squares))) * kDegrees;
    // The fitted point's distance from the true subspace.
    const double* point = f.model.data() + d * d;
    const double* truePoint = s.truth.data() + d * (d - 2);
    squares = 0.0;
    for (int l = 0; l < d - 2; ++l) {
      double v = 0.0;
      for (int j = 0; j < d; ++j)
        v += s.truth[static_cast<std::size_t>(j + l * d)] * (point[j] - truePoint[j]);
      squares += v * v;
    }
    e.offset = std::sqrt(squares);
  } else if (kind == Kind::Homography) {
    // Largest transfer difference over a grid of the image.
    for (int a = 0; a <= 4; ++a)
      for (int b = 0; b <= 4; ++b) {
        double u, v, uf, vf;
        testing_support::apply3(s.truth.data(), 250.0 * a, 250.0 * b, u, v);
        testing_support::apply3(f.model.data(), 250.0 * a, 250.0 * b, uf, vf);
        e.pixels = std::max(e.pixels, std::hypot(u - uf, v - vf));
      }
  } else {
    // RMS Sampson distance of the noise-free inlier matches.
    double squares = 0.0;
    int count = 0;
    for (int i = 0; i < s.n; ++i) {
      if (!s.inlier[static_cast<std::size_t>(i)]) continue;
      const auto t = [&s, i](int k) { return s.truth[static_cast<std::size_t>(i + k * s.n)]; };
      const double r = testing_support::fundamentalSampson(f.model.data(), t(0), t(1), t(2), t(3));
      squares += r * r;
      ++count;
    }
    e.pixels = std::sqrt(squares / count);
  }
  return e;
}

// Recovered: normals within 1°, offsets within 2 σ, two-view models within
// 2 pixels (σ = 1) by transfer, 0.6 pixels RMS by epipolar distance; all
// `slack` times that for a model that no least squares polished (the
// kernel fit's model of a minimal subset carries its noise).
void expectRecovered(Kind kind, const Scene& s, const Fitted& f, double slack = 1.0) {
  const ModelError e = modelError(kind, s, f);
  if (kind == Kind::Homography) {
    EXPECT_LT(e.pixels, 2.0 * slack) << "largest transfer error";
  } else if (kind == Kind::Fundamental) {
    EXPECT_LT(e.pixels, 0.6 * slack) << "RMS epipolar distance of the true matches";
  } else {
    EXPECT_LT(e.direction, 1.0 * slack) << "degrees between normals";
    EXPECT_LT(e.offset, 2.0 * s.sigma * slack) << "offset from the truth";
  }
  const testing_support::Agreement a = testing_support::agreement(f.inliers, s.inlier);
  EXPECT_GT(a.precision, 0.9);
  EXPECT_GT(a.recall, 0.9);
}

bool canonicalColumn(const double* v, int rows) {
  int largest = 0;
  for (int r = 1; r < rows; ++r)
    if (std::fabs(v[r]) > std::fabs(v[largest])) largest = r;
  return v[largest] > 0.0;
}

// Orthonormal columns: QᵀQ = I within 1e-12.
void expectOrthonormal(const double* q, int rows, int columns, const char* what) {
  for (int a = 0; a < columns; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(testing_support::dot(q + a * rows, q + b * rows, rows), a == b ? 1.0 : 0.0, 1e-12)
          << what << " columns " << a << ", " << b;
}

void expectConventions(Kind kind, const Scene& s, const Fitted& f) {
  const int d = s.columns;
  switch (kind) {
    case Kind::Line:
    case Kind::Plane:
      ASSERT_EQ(f.model.size(), static_cast<std::size_t>(d + 1));
      expectOrthonormal(f.model.data(), d, 1, "normal");
      EXPECT_TRUE(canonicalColumn(f.model.data(), d)) << "largest entry of the normal positive";
      break;
    case Kind::Subspace: {
      ASSERT_EQ(f.model.size(), static_cast<std::size_t>(d * d + d));
      expectOrthonormal(f.model.data(), d, d, "basis and normals together");
      for (int c = 0; c < d; ++c)
        EXPECT_TRUE(canonicalColumn(f.model.data() + c * d, d)) << "column " << c << " canonical";
      break;
    }
    case Kind::Homography:
      ASSERT_EQ(f.model.size(), 9u);
      EXPECT_EQ(f.model[8], 1.0) << "H(3,3)";
      break;
    case Kind::Fundamental: {
      ASSERT_EQ(f.model.size(), 9u);
      double squares = 0.0;
      for (const double v : f.model) squares += v * v;
      EXPECT_NEAR(squares, 1.0, 1e-12) << "unit Frobenius norm";
      const double* m = f.model.data();
      const double det = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
                         m[6] * (m[1] * m[5] - m[4] * m[2]);
      EXPECT_LT(std::fabs(det), 1e-12) << "rank 2";
      EXPECT_TRUE(canonicalColumn(m, 9)) << "largest entry positive";
      break;
    }
  }
  // The mask is the model's residuals below the threshold: it belongs to the
  // model returned (normal and offset, normals and point, the matrix).
  const std::vector<double> r = residualsOf(kind, s, f);
  int disagreements = 0;
  for (int i = 0; i < s.n; ++i) {
    const double ri = r[static_cast<std::size_t>(i)], t = f.info.threshold;
    if (std::fabs(ri - t) < 1e-9 * t) continue;
    disagreements += (ri < t) != (f.inliers[static_cast<std::size_t>(i)] != 0);
  }
  EXPECT_EQ(disagreements, 0) << "mask against the returned model's residuals";
}

void expectInfoSane(const Scene& s, const Fitted& f, int maxTrials) {
  const EstimateInfo& i = f.info;
  ASSERT_EQ(f.inliers.size(), static_cast<std::size_t>(s.n));
  EXPECT_EQ(i.inlierCount, std::count(f.inliers.begin(), f.inliers.end(), 1));
  EXPECT_EQ(
      std::count_if(f.inliers.begin(), f.inliers.end(), [](unsigned char v) { return v > 1; }), 0);
  EXPECT_GT(i.noiseScale, s.sigma / 1.5);
  EXPECT_LT(i.noiseScale, s.sigma * 1.5);
  EXPECT_GT(i.threshold, i.noiseScale);
  EXPECT_LE(i.threshold, MIXTURE_WINDOW_SIGMAS * i.noiseScale);
  EXPECT_GT(i.bandwidth, 0.0);
  EXPECT_TRUE(std::isfinite(i.bandwidth));
  EXPECT_GT(i.score, 0.0);
  EXPECT_GT(i.inlierFraction, 0.0);
  EXPECT_LE(i.inlierFraction, 1.0);
  EXPECT_GE(i.trials, 1);
  EXPECT_LE(i.trials, maxTrials);
  EXPECT_GE(i.refinements, 0);
  EXPECT_GE(i.polishIterations, 0);
  // A structure stands out from chance by far.
  EXPECT_STREQ(i.test, "nfa");
  EXPECT_LT(i.testValue, -10.0);
  EXPECT_TRUE(i.modelFound);
  EXPECT_TRUE(i.failure.empty()) << i.failure;
}

TEST(Estimators, RecoverTheModelAndItsInliers) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    const Scene s = sceneOf(kind);
    const Fitted f = fit(kind, s);
    expectRecovered(kind, s, f);
    expectConventions(kind, s, f);
    expectInfoSane(s, f, EstimatorOptions{}.maxTrials);
    EXPECT_GE(f.info.polishIterations, 1) << "polish is on by default";
  }
}

// Fundamental matrices among 70 % wrong matches: no eight-match subset drawn
// is clean, so the first noise scale, from the best of them, is several
// times the noise; the estimate must still settle on the matches' geometry
// and their scale (on seed 32, a local search that polishes only its
// best-supported sample stays in a basin five noise scales wide).
TEST(Estimators, FundamentalMatrixAmongMostlyWrongMatches) {
  for (unsigned seed : {31u, 32u, 33u, 34u, 35u, 36u}) {
    SCOPED_TRACE(seed);
    const Scene s = testing_support::fundamentalScene(300, 700, 1.0, seed);
    const Fitted f = fit(Kind::Fundamental, s);
    expectRecovered(Kind::Fundamental, s, f);
    EXPECT_LT(f.info.noiseScale, 1.5 * s.sigma);
  }
}

void expectSameBits(const Fitted& a, const Fitted& b) {
  ASSERT_EQ(a.model.size(), b.model.size());
  EXPECT_EQ(std::memcmp(a.model.data(), b.model.data(), a.model.size() * sizeof(double)), 0);
  EXPECT_EQ(a.inliers, b.inliers);
  EXPECT_EQ(std::memcmp(&a.info.noiseScale, &b.info.noiseScale, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a.info.threshold, &b.info.threshold, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a.info.score, &b.info.score, sizeof(double)), 0);
  EXPECT_EQ(a.info.trials, b.info.trials);
  EXPECT_EQ(a.info.polishIterations, b.info.polishIterations);
}

TEST(Estimators, SameSeedSameBits) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    const Scene s = sceneOf(kind);
    for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{12345}}) {
      EstimatorOptions options;
      options.seed = seed;
      const Fitted first = fit(kind, s, options);
      expectSameBits(first, fit(kind, s, options));
      // Another seed draws other subsets but finds the same structure.
      expectRecovered(kind, s, first);
    }
  }
}

// The scene with every coordinate multiplied by `factor`, and the fitted
// model of the original scene mapped to those units.
Scene scaled(const Scene& s, double factor) {
  Scene out = s;
  for (double& v : out.data) v *= factor;
  return out;
}

std::vector<double> modelInScaledUnits(Kind kind, int d, std::vector<double> m, double factor) {
  switch (kind) {
    case Kind::Line:
    case Kind::Plane:
      m[static_cast<std::size_t>(d)] *= factor;  // offset
      break;
    case Kind::Subspace:
      for (int j = d * d; j < d * d + d; ++j) m[static_cast<std::size_t>(j)] *= factor;  // point
      break;
    case Kind::Homography:
      // H' = S·H·S⁻¹, S = diag(factor, factor, 1); H'(3,3) stays 1.
      m[6] *= factor;
      m[7] *= factor;
      m[2] /= factor;
      m[5] /= factor;
      break;
    case Kind::Fundamental: {
      // F' ∝ S⁻¹·F·S⁻¹, then unit norm with its largest entry positive.
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
          m[static_cast<std::size_t>(r + 3 * c)] /= (r < 2 ? factor : 1.0) * (c < 2 ? factor : 1.0);
      double squares = 0.0;
      for (const double v : m) squares += v * v;
      const double sign = canonicalColumn(m.data(), 9) ? 1.0 : -1.0;
      for (double& v : m) v *= sign / std::sqrt(squares);
      break;
    }
  }
  return m;
}

// The fit of the scene in other units is the fit in its own units, carried
// over: the same mask, scales and model values times the factor.
void expectSameUpToUnits(Kind kind, const Scene& s, const Fitted& f, double factor) {
  SCOPED_TRACE(testing::Message() << nameOf(kind) << ", coordinates times " << factor);
  Fitted g;
  try {
    g = fit(kind, scaled(s, factor));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "error: " << e.what();
    return;
  }
  EXPECT_EQ(g.inliers, f.inliers);
  EXPECT_NEAR(g.info.noiseScale / factor, f.info.noiseScale, 1e-6 * f.info.noiseScale);
  EXPECT_NEAR(g.info.threshold / factor, f.info.threshold, 1e-6 * f.info.threshold);
  EXPECT_NEAR(g.info.bandwidth / factor, f.info.bandwidth, 1e-6 * f.info.bandwidth);
  const std::vector<double> expected = modelInScaledUnits(kind, s.columns, f.model, factor);
  ASSERT_EQ(g.model.size(), expected.size());
  double largest = 0.0;
  for (const double v : expected) largest = std::max(largest, std::fabs(v));
  for (std::size_t j = 0; j < expected.size(); ++j)
    EXPECT_NEAR(g.model[j], expected[j], 1e-6 * largest) << "model value " << j;
}

TEST(Estimators, ResultDoesNotDependOnThePointsUnits) {
  for (const Kind kind : kKinds) {
    const Scene s = sceneOf(kind);
    const Fitted f = fit(kind, s);
    for (const double factor : {1e3, 1e-3}) expectSameUpToUnits(kind, s, f, factor);
  }
}

TEST(Estimators, ResultDoesNotDependOnExtremeUnits) {
  // Finite coordinates far from 1: hyperplanes and subspaces whose squared
  // coordinates overflow or underflow, pixel coordinates of 1e9 (the pixel
  // noise of the carriers' covariances is then tiny beside the spread).
  const struct {
    Kind kind;
    double factor;
  } cases[] = {{Kind::Line, 1e200},      {Kind::Line, 1e-200},     {Kind::Plane, 1e170},
               {Kind::Subspace, 1e-170}, {Kind::Homography, 1e6},  {Kind::Homography, 1e-6},
               {Kind::Fundamental, 1e6}, {Kind::Fundamental, 1e-6}};
  for (const auto& c : cases) {
    const Scene s = sceneOf(c.kind);
    expectSameUpToUnits(c.kind, s, fit(c.kind, s), c.factor);
  }
}

TEST(Estimators, GivenNoiseScaleAndBandwidthAreUsed) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    const Scene s = sceneOf(kind);
    EstimatorOptions options;
    options.noiseSigma = 1.3 * s.sigma;
    const Fitted f = fit(kind, s, options);
    EXPECT_NEAR(f.info.noiseScale, options.noiseSigma, 1e-12 * options.noiseSigma);
    EXPECT_NEAR(f.info.bandwidth, 3.0 * options.noiseSigma, 1e-12 * options.noiseSigma);
    EXPECT_GT(f.info.threshold, options.noiseSigma);
    EXPECT_LE(f.info.threshold, MIXTURE_WINDOW_SIGMAS * options.noiseSigma);
    expectRecovered(kind, s, f);
    // A larger given scale widens the threshold.
    options.noiseSigma = 2.0 * s.sigma;
    const Fitted wide = fit(kind, s, options);
    EXPECT_NEAR(wide.info.noiseScale, options.noiseSigma, 1e-12 * options.noiseSigma);
    EXPECT_GT(wide.info.threshold, f.info.threshold);

    // A bandwidth alone sets the kernel and starts the scale at a third of it.
    EstimatorOptions banded;
    banded.bandwidth = 4.0 * s.sigma;
    const Fitted b = fit(kind, s, banded);
    EXPECT_NEAR(b.info.bandwidth, banded.bandwidth, 1e-12 * banded.bandwidth);
    expectRecovered(kind, s, b);
    expectInfoSane(s, b, banded.maxTrials);
  }
}

TEST(Estimators, EveryRouteThroughThePipelineRecoversTheModel) {
  const struct {
    const char* name;
    void (*set)(EstimatorOptions&);
  } routes[] = {
      {"refinement", [](EstimatorOptions& o) { o.refine = true; }},
      {"no polish", [](EstimatorOptions& o) { o.polish = false; }},
      {"refinement, no polish", [](EstimatorOptions& o) { o.refine = true, o.polish = false; }},
      {"Gaussian kernel", [](EstimatorOptions& o) { o.kernel = Gaussian; }},
      {"Tukey kernel", [](EstimatorOptions& o) { o.kernel = Tukey; }},
  };
  for (const Kind kind : kKinds) {
    const Scene s = sceneOf(kind);
    for (const auto& route : routes) {
      SCOPED_TRACE(testing::Message() << nameOf(kind) << ", " << route.name);
      EstimatorOptions options;
      route.set(options);
      const Fitted f = fit(kind, s, options);
      expectRecovered(kind, s, f, options.polish ? 1.0 : 3.0);
      expectConventions(kind, s, f);
      expectInfoSane(s, f, options.maxTrials);
      if (options.refine) {
        EXPECT_GE(f.info.refinements, 1);
      } else {
        EXPECT_EQ(f.info.refinements, 0);
      }
      if (!options.polish) {
        EXPECT_EQ(f.info.polishIterations, 0);
      }
    }
  }
}

TEST(Estimators, SubsetsDrawnFollowConfidenceAndCap) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    const Scene s = sceneOf(kind);
    // So few subsets may find no model: the count is reported all the same.
    EstimatorOptions options;
    options.returnFailures = true;
    options.maxTrials = 7;
    EXPECT_LE(fit(kind, s, options).info.trials, 7);
    options.maxTrials = 1;
    EXPECT_EQ(fit(kind, s, options).info.trials, 1);
    // A lower confidence never asks for more subsets.
    EstimatorOptions sure, unsure;
    sure.confidence = 0.999;
    unsure.confidence = 0.5;
    EXPECT_LE(fit(kind, s, unsure).info.trials, fit(kind, s, sure).info.trials);
  }
}

TEST(Estimators, GivenMaxDistanceIsTheThreshold) {
  for (const Kind kind : kKinds) {
    SCOPED_TRACE(nameOf(kind));
    const Scene s = sceneOf(kind);
    int previousCount = 0;
    for (const double sigmas : {3.0, 6.0}) {
      EstimatorOptions options;
      options.maxDistance = sigmas * s.sigma;
      const Fitted f = fit(kind, s, options);
      EXPECT_EQ(f.info.threshold, options.maxDistance);
      EXPECT_NEAR(f.info.noiseScale, options.maxDistance / 3.0, 1e-12 * options.maxDistance);
      EXPECT_NEAR(f.info.bandwidth, options.maxDistance, 1e-12 * options.maxDistance);
      // expectConventions checks that the mask is the residuals below it.
      expectConventions(kind, s, f);
      if (sigmas == 3.0) expectRecovered(kind, s, f);
      EXPECT_GE(f.info.inlierCount, previousCount) << "a wider threshold takes more";
      previousCount = f.info.inlierCount;
    }
    // A given noise scale is kept beside it, and so is a given bandwidth.
    EstimatorOptions both;
    both.maxDistance = 4.0 * s.sigma;
    both.noiseSigma = 0.9 * s.sigma;
    both.bandwidth = 5.0 * s.sigma;
    const Fitted f = fit(kind, s, both);
    EXPECT_EQ(f.info.threshold, both.maxDistance);
    EXPECT_NEAR(f.info.noiseScale, both.noiseSigma, 1e-12 * both.noiseSigma);
    EXPECT_NEAR(f.info.bandwidth, both.bandwidth, 1e-12 * both.bandwidth);
  }
  // A threshold far below the noise keeps only the few points it holds.
  const Scene s = sceneOf(Kind::Line);
  EstimatorOptions tight;
  tight.maxDistance = 0.05 * s.sigma;
  const Fitted f = fit(Kind::Line, s, tight);
  EXPECT_EQ(f.info.threshold, tight.maxDistance);
  EXPECT_LT(f.info.inlierCount, 0.2 * s.n);
}

// The scene of `kind` with `inliers` among `outliers`, and scores that put
// most inliers first: inliers' uniform in [0.4, 1], outliers' in [0, 0.9].
struct ScoredScene {
  Scene scene;
  std::vector<double> scores;
};

ScoredScene scoredScene(Kind kind, int inliers, int outliers, unsigned seed) {
  ScoredScene out;
  switch (kind) {
    case Kind::Line:
      out.scene = testing_support::hyperplaneScene({0.6, 0.8}, 0.5, inliers, outliers, 0.005, seed);
      break;
    case Kind::Homography:
      out.scene = testing_support::homographyScene(inliers, outliers, 1.0, seed);
      break;
    case Kind::Fundamental:
      out.scene = testing_support::fundamentalScene(inliers, outliers, 1.0, seed);
      break;
    default:
      ADD_FAILURE() << "no scored scene of this kind";
  }
  std::mt19937 rng(seed + 100);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (const unsigned char in : out.scene.inlier)
    out.scores.push_back(in ? 0.4 + 0.6 * uniform(rng) : 0.9 * uniform(rng));
  return out;
}

// The model within the tolerances of expectRecovered and most inliers found
// (among many outliers, a few of them lie within the threshold), as a yes or
// no; a fit that raised has not recovered the model.
bool recovers(Kind kind, const Scene& s, const EstimatorOptions& options) {
  Fitted f;
  try {
    f = fit(kind, s, options);
  } catch (const EstimationError&) {
    return false;
  }
  const ModelError e = modelError(kind, s, f);
  const bool close = kind == Kind::Homography    ? e.pixels < 2.0
                     : kind == Kind::Fundamental ? e.pixels < 0.6
                                                 : e.direction < 1.0 && e.offset < 2.0 * s.sigma;
  const testing_support::Agreement a = testing_support::agreement(f.inliers, s.inlier);
  return close && a.precision > 0.8 && a.recall > 0.9;
}

TEST(Estimators, MatchScoresFindTheModelWithFewerSubsets) {
  // The fewest subsets (of a ladder of caps) with which the fit recovers the
  // model: with scores that rank most inliers first, fewer than without.
  const int caps[] = {3, 10, 30, 100, 300, 1000};
  const struct {
    Kind kind;
    int inliers, outliers;
  } cases[] = {{Kind::Line, 40, 260}, {Kind::Homography, 75, 225}, {Kind::Fundamental, 90, 210}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << nameOf(c.kind) << ", " << c.inliers << " inliers among "
                                    << c.outliers << " outliers");
    const ScoredScene scored = scoredScene(c.kind, c.inliers, c.outliers, 41);
    int fewestScored = 0, fewestPlain = 0;
    for (const int cap : caps) {
      EstimatorOptions options;
      options.maxTrials = cap;
      if (fewestPlain == 0 && recovers(c.kind, scored.scene, options)) fewestPlain = cap;
      options.matchScores = scored.scores;
      if (fewestScored == 0 && recovers(c.kind, scored.scene, options)) fewestScored = cap;
    }
    ASSERT_GT(fewestScored, 0) << "not recovered with scores";
    EXPECT_TRUE(fewestPlain == 0 || fewestScored < fewestPlain)
        << "with scores from " << fewestScored << " subsets, without from " << fewestPlain;
  }
}

TEST(Estimators, MatchScoresGiveTheSameResultOnEveryThreadCount) {
  for (const Kind kind : {Kind::Line, Kind::Homography, Kind::Fundamental}) {
    SCOPED_TRACE(nameOf(kind));
    const ScoredScene scored = scoredScene(kind, 150, 150, 43);
    EstimatorOptions options;
    options.matchScores = scored.scores;
    options.numThreads = 1;
    const Fitted one = fit(kind, scored.scene, options);
    for (const int threads : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      options.numThreads = threads;
      expectSameBits(one, fit(kind, scored.scene, options));
    }
    options.numThreads = 0;
    expectSameBits(one, fit(kind, scored.scene, options));
  }
}

// Few outliers: the polished fit gathers most points at the scale it
// started from and is kept without runners-up or local optimisation; it
// must still be the model, with its inliers, the same on every thread count.
TEST(Estimators, ClearWinnerAmongFewOutliers) {
  const struct {
    Kind kind;
    Scene scene;
  } cases[] = {
      {Kind::Line, testing_support::hyperplaneScene({0.6, 0.8}, 0.5, 270, 30, 0.005, 51)},
      {Kind::Plane,
       testing_support::hyperplaneScene({1.0 / 3, 2.0 / 3, 2.0 / 3}, 0.883, 270, 30, 0.005, 52)},
      {Kind::Subspace, testing_support::subspaceScene(5, 2, 270, 30, 0.01, 53)},
      {Kind::Homography, testing_support::homographyScene(270, 30, 1.0, 54)},
      {Kind::Fundamental, testing_support::fundamentalScene(270, 30, 1.0, 55)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nameOf(c.kind));
    bool clear = false;
    EstimatorOptions options;
    options.numThreads = 1;
    options.progress = [&clear](const std::string& line) {
      clear = clear || line.find("a clear winner") != std::string::npos;
    };
    const Fitted one = fit(c.kind, c.scene, options);
    EXPECT_TRUE(clear);
    expectRecovered(c.kind, c.scene, one);
    options.progress = nullptr;
    options.numThreads = 4;
    expectSameBits(one, fit(c.kind, c.scene, options));
  }
}

TEST(Estimators, ProgressLinesAreWholeLines) {
  const Scene s = sceneOf(Kind::Plane);
  std::vector<std::string> lines;
  EstimatorOptions options;
  options.progress = [&lines](const std::string& line) { lines.push_back(line); };
  const Fitted f = fit(Kind::Plane, s, options);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  // Reporting changes nothing.
  expectSameBits(f, fit(Kind::Plane, s));
}

TEST(Estimators, MinimalDataHoldNoModelBeyondTheirOwnPoints) {
  // As many points as a minimal subset holds: the model through them fits
  // every one, to rounding (two-view matches without noise, so that the
  // fundamental matrix of eight is exactly of rank 2), but no other point
  // supports it, so no model is found; asked for, it comes back all the same.
  for (const Kind kind : kKinds) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
      Scene s;
      switch (kind) {
        case Kind::Line:
          s = testing_support::hyperplaneScene({0.6, 0.8}, 0.5, 2, 0, 0.01, seed);
          break;
        case Kind::Plane:
          s = testing_support::hyperplaneScene({0.36, 0.48, 0.8}, 0.5, 3, 0, 0.01, seed);
          break;
        case Kind::Subspace:
          s = testing_support::subspaceScene(5, 2, 3, 0, 0.01, seed);
          break;
        case Kind::Homography:
          s = testing_support::homographyScene(4, 0, 0.0, seed);
          break;
        case Kind::Fundamental:
          s = testing_support::fundamentalScene(8, 0, 0.0, seed);
          break;
      }
      try {
        fit(kind, s);
        ADD_FAILURE() << nameOf(kind) << ", data " << seed << ": no error";
      } catch (const EstimationError& e) {
        EXPECT_STREQ(e.reason(), "noModel") << nameOf(kind);
      }
      EstimatorOptions options;
      options.returnFailures = true;
      const Fitted f = fit(kind, s, options);
      EXPECT_EQ(f.info.inlierCount, s.n) << nameOf(kind) << ", data " << seed;
      EXPECT_FALSE(f.info.modelFound) << nameOf(kind);
      EXPECT_NE(f.info.failure.find("minimal subset"), std::string::npos) << f.info.failure;
      for (const double v : f.model) EXPECT_TRUE(std::isfinite(v)) << nameOf(kind);
    }
  }
}

TEST(Estimators, NoiseFreeInliersAreAllFound) {
  // 101 points exactly on y = 0.5·x + 0.2 (x = 0, 0.01, …, 1) after 40
  // uniform outliers: the line's points lie on the fitted line to rounding.
  Scene s;
  s.n = 141;
  s.columns = 2;
  s.data.resize(2 * 141);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (int i = 0; i < s.n; ++i) {
    const double t = (i - 40) / 100.0;
    s.at(i, 0) = i < 40 ? uniform(rng) : t;
    s.at(i, 1) = i < 40 ? uniform(rng) : 0.5 * t + 0.2;
    s.inlier.push_back(i >= 40);
  }
  const Fitted f = fit(Kind::Line, s);
  EXPECT_EQ(testing_support::agreement(f.inliers, s.inlier).recall, 1.0)
      << f.info.inlierCount << " inliers, threshold " << f.info.threshold;
}

// Data that cannot fix a model of the kind hold no model: an error that
// says they are degenerate, or, asked for, a finite model and no inliers.
TEST(Estimators, DegenerateDataHoldNoModel) {
  const struct {
    const char* name;
    Kind kind;
    Scene scene;
  } cases[] = {
      {"line through equal points", Kind::Line,
       [] {
         Scene s = sceneOf(Kind::Line);
         for (int i = 0; i < s.n; ++i) s.at(i, 0) = 0.25, s.at(i, 1) = -3.0;
         return s;
       }()},
      {"plane through collinear points", Kind::Plane,
       [] {
         Scene s = sceneOf(Kind::Plane);
         for (int i = 0; i < s.n; ++i) {
           const double t = s.at(i, 0);
           s.at(i, 1) = 2.0 * t - 1.0;
           s.at(i, 2) = 0.5 - t;
         }
         return s;
       }()},
      {"subspace through equal points", Kind::Subspace,
       [] {
         Scene s = sceneOf(Kind::Subspace);
         for (int i = 0; i < s.n; ++i)
           for (int j = 0; j < 5; ++j) s.at(i, j) = 1.0 + j;
         return s;
       }()},
      {"2-D subspace through collinear points", Kind::Subspace,
       [] {
         Scene s = sceneOf(Kind::Subspace);
         for (int i = 0; i < s.n; ++i)
           for (int j = 1; j < 5; ++j) s.at(i, j) = j * s.at(i, 0);
         return s;
       }()},
      {"homography of collinear points", Kind::Homography,
       [] {
         Scene s = sceneOf(Kind::Homography);
         for (int i = 0; i < s.n; ++i) s.at(i, 1) = 0.5 * s.at(i, 0) + 3.0;
         return s;
       }()},
      {"fundamental matrix of one repeated match", Kind::Fundamental,
       [] {
         Scene s = sceneOf(Kind::Fundamental);
         for (int i = 0; i < s.n; ++i)
           for (int k = 0; k < 4; ++k) s.at(i, k) = 100.0 + k;
         return s;
       }()},
  };
  // However many subsets are asked for: the degenerate draws are bounded by
  // the subsets found, not by those wanted (INT_MAX would take hours).
  for (const int trials : {1000, INT_MAX})
    for (const auto& c : cases) {
      EstimatorOptions options;
      options.maxTrials = trials;
      try {
        fit(c.kind, c.scene, options);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const EstimationError& e) {
        EXPECT_STREQ(e.reason(), "noModel") << c.name << ", maxTrials " << trials;
        EXPECT_NE(std::string(e.what()).find("degenerate"), std::string::npos) << e.what();
      }
      options.returnFailures = true;
      const Fitted f = fit(c.kind, c.scene, options);
      EXPECT_FALSE(f.info.modelFound) << c.name;
      EXPECT_EQ(f.info.inlierCount, 0) << c.name;
      for (const double v : f.model) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(Estimators, BadOptionsAndSizesThrowInvalidArgument) {
  const struct {
    const char* name;
    void (*set)(EstimatorOptions&);
  } bad[] = {
      {"noiseSigma < 0", [](EstimatorOptions& o) { o.noiseSigma = -1e-3; }},
      {"noiseSigma NaN", [](EstimatorOptions& o) { o.noiseSigma = std::nan(""); }},
      {"noiseSigma Inf", [](EstimatorOptions& o) { o.noiseSigma = HUGE_VAL; }},
      {"bandwidth < 0", [](EstimatorOptions& o) { o.bandwidth = -1.0; }},
      {"bandwidth NaN", [](EstimatorOptions& o) { o.bandwidth = std::nan(""); }},
      {"bandwidth Inf", [](EstimatorOptions& o) { o.bandwidth = HUGE_VAL; }},
      {"maxTrials 0", [](EstimatorOptions& o) { o.maxTrials = 0; }},
      {"maxTrials < 0", [](EstimatorOptions& o) { o.maxTrials = -5; }},
      {"confidence 0", [](EstimatorOptions& o) { o.confidence = 0.0; }},
      {"confidence 1", [](EstimatorOptions& o) { o.confidence = 1.0; }},
      {"confidence NaN", [](EstimatorOptions& o) { o.confidence = std::nan(""); }},
      {"confidence 99 (a percentage)", [](EstimatorOptions& o) { o.confidence = 99.0; }},
      {"unknown kernel", [](EstimatorOptions& o) { o.kernel = static_cast<KernelType>(3); }},
      {"maxDistance < 0", [](EstimatorOptions& o) { o.maxDistance = -1.0; }},
      {"maxDistance NaN", [](EstimatorOptions& o) { o.maxDistance = std::nan(""); }},
      {"maxDistance Inf", [](EstimatorOptions& o) { o.maxDistance = HUGE_VAL; }},
      {"matchScores of 2 points for 300", [](EstimatorOptions& o) { o.matchScores = {1.0, 2.0}; }},
      {"matchScores of 301 points for 300",
       [](EstimatorOptions& o) { o.matchScores.assign(301, 1.0); }},
      {"matchScores with NaN",
       [](EstimatorOptions& o) {
         o.matchScores.assign(300, 1.0);
         o.matchScores[5] = std::nan("");
       }},
      {"matchScores with -Inf",
       [](EstimatorOptions& o) {
         o.matchScores.assign(300, 1.0);
         o.matchScores[299] = -HUGE_VAL;
       }},
  };
  for (const Kind kind : kKinds) {
    const Scene s = sceneOf(kind);
    for (const auto& b : bad) {
      EstimatorOptions options;
      b.set(options);
      EXPECT_THROW(fit(kind, s, options), std::invalid_argument) << nameOf(kind) << ", " << b.name;
    }
  }

  const Scene plane = sceneOf(Kind::Plane), line = sceneOf(Kind::Line);
  const Scene matches = sceneOf(Kind::Homography);
  const double* p = plane.data.data();
  EXPECT_THROW(fitHyperplaneRobust(p, plane.n, 1), std::invalid_argument) << "d = 1";
  EXPECT_THROW(fitHyperplaneRobust(p, 2, 3), std::invalid_argument) << "n < d";
  EXPECT_THROW(fitHyperplaneRobust(p, 0, 3), std::invalid_argument) << "n = 0";
  EXPECT_THROW(fitHyperplaneRobust(p, -4, 3), std::invalid_argument) << "n < 0";
  EXPECT_THROW(fitSubspaceRobust(p, plane.n, 3, 0), std::invalid_argument) << "dim 0";
  EXPECT_THROW(fitSubspaceRobust(p, plane.n, 3, 3), std::invalid_argument) << "dim = d";
  EXPECT_THROW(fitSubspaceRobust(p, plane.n, 3, -1), std::invalid_argument) << "dim < 0";
  EXPECT_THROW(fitSubspaceRobust(p, 1, 3, 1), std::invalid_argument) << "n < dim + 1";
  EXPECT_THROW(estimateHomographyRobust(matches.x1(), matches.x2(), 3), std::invalid_argument);
  EXPECT_THROW(estimateFundamentalRobust(matches.x1(), matches.x2(), 7), std::invalid_argument);
  EXPECT_THROW(estimateFundamentalRobust(matches.x1(), matches.x2(), -1), std::invalid_argument);
  // The smallest sizes are accepted: d points for a hyperplane, dim + 1 for a
  // subspace (they hold no model that other points support: see
  // MinimalDataHoldNoModelBeyondTheirOwnPoints).
  EstimatorOptions failures;
  failures.returnFailures = true;
  EXPECT_NO_THROW(fitHyperplaneRobust(line.data.data(), 2, 2, failures)) << "two points, a line";

  // A point that is not finite is a bad argument, not degenerate data.
  for (const double nonFinite : {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
    Scene broken = plane;
    broken.data[7] = nonFinite;
    EXPECT_THROW(fitHyperplaneRobust(broken.data.data(), broken.n, 3), std::invalid_argument);
    EXPECT_THROW(fitSubspaceRobust(broken.data.data(), broken.n, 3, 1), std::invalid_argument);
    Scene twoView = matches;
    twoView.data.back() = nonFinite;
    EXPECT_THROW(estimateHomographyRobust(twoView.x1(), twoView.x2(), twoView.n),
                 std::invalid_argument);
    EXPECT_THROW(estimateFundamentalRobust(twoView.x1(), twoView.x2(), twoView.n),
                 std::invalid_argument);
  }
}

}  // namespace
}  // namespace robustfit
