// Several structures of one kind: three lines among uniform noise and two
// homographies among wrong matches are found one each, with their points'
// labels; two nearby planes that one homography fits at a wider scale are
// two structures, and a strip of clutter is none; points near a crossing go
// to the line they fit best; noise alone holds no structure; maxModels and
// minInliers bound what is reported; scores and a threshold reach every
// structure's fit; bad arguments throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimator_scenes.h"
#include "robustfit/estimators.h"

namespace robustfit {
namespace {

// Data (n × columns, column-major) with each point's structure, 1-based
// (0 for noise).
struct Structures {
  // Coordinate k of point i sits at data[i + k * n], so n is also the stride between columns and
  // data holds n * columns values.
  int n = 0, columns = 0;
  std::vector<double> data;
  std::vector<int> truth;
  // Number of true structures, which equals the largest value in truth. It stays 0 for pure noise.
  int count = 0;
};

// Three lines crossing the unit square, `perLine` points each with noise of
// sigma in both coordinates, then `noise` uniform points.
Structures threeLines(int perLine, int noise, unsigned seed) {
  // A fixed seed makes the scene repeatable with a given standard library, so the thresholds below
  // are checked against the same points on each run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 0.004);
  Structures s;
  s.n = 3 * perLine + noise;
  s.columns = 2;
  s.count = 3;
  s.data.resize(2 * static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    const int line = i < 3 * perLine ? i / perLine + 1 : 0;
    const double t = uniform(rng);
    // This y is final only for noise points; a point on a line has it overwritten below, with t as
    // its parameter along the line.
    double x = t, y = uniform(rng);
    if (line == 1) y = 0.8 * t + 0.1;
    if (line == 2) y = 0.9 - 0.7 * t;
    // The vertical line has no form y = f(x), so t becomes y and x is fixed. It also gives the fit
    // a normal with a zero entry.
    if (line == 3) x = 0.5, y = t;
    if (line > 0) x += gauss(rng), y += gauss(rng);
    s.data[static_cast<std::size_t>(i)] = x;
    s.data[static_cast<std::size_t>(i + s.n)] = y;
    s.truth.push_back(line);
  }
  return s;
}

// Matches of two planes, 150 each under its own homography with 1 pixel of
// noise, then `wrong` matches of uniform points.
Structures twoHomographies(int wrong) {
  const double h[2][9] = {{0.9, -0.04, 1e-4, 0.05, 1.1, 2e-4, 30.0, -20.0, 1.0},
                          {1.05, -0.02, -2e-4, 0.03, 0.95, 1e-4, -40.0, 25.0, 1.0}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> uniform(0.0, 1000.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  Structures s;
  s.n = 300 + wrong;
  s.columns = 4;
  s.count = 2;
  s.data.resize(4 * static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    // The literals 300 and 150 belong together with s.n = 300 + wrong and s.count = 2; changing
    // the size of a plane means changing them all.
    const int plane = i < 300 ? i / 150 + 1 : 0;
    const double x = uniform(rng), y = uniform(rng);
    // As with the lines, the uniform u and v survive only for wrong matches. For a point on a
    // plane they are replaced by the mapped position.
    double u = uniform(rng), v = uniform(rng);
    if (plane > 0) testing_support::apply3(h[plane - 1], x, y, u, v);
    const double values[4] = {x, y, u, v};
    // Noise goes on all four coordinates, so both ends of a true match are disturbed, not just the
    // mapped one. Wrong matches are already random and get none.
    for (int k = 0; k < 4; ++k)
      s.data[static_cast<std::size_t>(i + k * s.n)] = values[k] + (plane > 0 ? gauss(rng) : 0.0);
    s.truth.push_back(plane);
  }
  return s;
}

// Two planes side by side in the first image (x below or above 320) whose
// homographies differ by a shift of `shift` pixels, 100 matches each with
// noise of 0.3 and 0.6 pixels, then 100 wrong matches: a single homography
// of both fits them at a scale wider than either plane's noise.
Structures twoNearbyPlanes(double shift, unsigned seed) {
  const double h1[9] = {0.9, 0.05, 1e-4, -0.04, 1.1, 2e-4, 30.0, -20.0, 1.0};
  double h2[9];
  std::copy(h1, h1 + 9, h2);
  h2[6] += shift;
  h2[7] -= shift / 2;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 640.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  Structures s;
  s.n = 300;
  s.columns = 4;
  s.count = 2;
  s.data.resize(4 * static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    const int plane = i < 200 ? i / 100 + 1 : 0;
    double x = uniform(rng), y = uniform(rng), u = uniform(rng), v = uniform(rng);
    if (plane > 0) {
      x = 0.5 * x + (plane == 2 ? 320.0 : 0.0);
      testing_support::apply3(plane == 1 ? h1 : h2, x, y, u, v);
      const double sigma = plane == 1 ? 0.3 : 0.6;
      u += sigma * gauss(rng);
      v += sigma * gauss(rng);
    }
    const double values[4] = {x, y, u, v};
    for (int k = 0; k < 4; ++k) s.data[static_cast<std::size_t>(i + k * s.n)] = values[k];
    s.truth.push_back(plane);
  }
  return s;
}

// Two lines with noise of 0.002 and 0.006, 150 points each, then 150 points
// of clutter spread over a strip 0.12 wide and 100 uniform points in the
// unit square.
Structures twoLinesAndClutter(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  Structures s;
  s.n = 550;
  s.columns = 2;
  s.count = 2;
  s.data.resize(2 * static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i) {
    const int line = i < 300 ? i / 150 + 1 : 0;
    const double t = uniform(rng);
    double x = t, y = uniform(rng);
    if (line == 1) y = 0.2 + 0.5 * t + 0.002 * gauss(rng);
    if (line == 2) x = 0.8 + 0.006 * gauss(rng), y = t;
    if (i >= 300 && i < 450) y = 0.85 + 0.12 * (uniform(rng) - 0.5);
    s.data[static_cast<std::size_t>(i)] = x;
    s.data[static_cast<std::size_t>(i + s.n)] = y;
    s.truth.push_back(line);
  }
  return s;
}

Structures uniformNoise(int n, int columns, double extent, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, extent);
  Structures s;
  s.n = n;
  s.columns = columns;
  // Filling in storage order is enough here: the values are independent and share one range, so it
  // does not matter which column a draw lands in.
  for (int i = 0; i < n * columns; ++i) s.data.push_back(uniform(rng));
  s.truth.assign(static_cast<std::size_t>(n), 0);
  return s;
}

// Each structure's inliers over all the points: they must be the points
// labelled with it.
std::vector<unsigned char> inliersOf(const MultipleEstimate& m, std::size_t j) {
  if (m.kind == ModelKind::Hyperplane) return m.hyperplanes[j].inliers;
  if (m.kind == ModelKind::Subspace) return m.subspaces[j].inliers;
  return m.twoViews[j].inliers;
}

// The structures sit in the vector of their kind alone; labels, inlier
// masks and info agree with each other.
void expectConsistent(const MultipleEstimate& m, ModelKind kind, const Structures& s) {
  ASSERT_EQ(m.labels.size(), static_cast<std::size_t>(s.n));
  ASSERT_EQ(m.kind, kind);
  const bool twoView = kind == ModelKind::Homography || kind == ModelKind::Fundamental;
  EXPECT_EQ(m.hyperplanes.size(), kind == ModelKind::Hyperplane ? m.count() : 0u);
  EXPECT_EQ(m.subspaces.size(), kind == ModelKind::Subspace ? m.count() : 0u);
  EXPECT_EQ(m.twoViews.size(), twoView ? m.count() : 0u);
  const int count = static_cast<int>(m.count());
  for (const int label : m.labels) {
    ASSERT_GE(label, 0);
    ASSERT_LE(label, count);
  }
  for (int j = 0; j < count; ++j) {
    const auto at = static_cast<std::size_t>(j);
    EXPECT_EQ(m.info(at).inlierCount, std::count(m.labels.begin(), m.labels.end(), j + 1))
        << "structure " << j + 1;
    const std::vector<unsigned char> inliers = inliersOf(m, at);
    ASSERT_EQ(inliers.size(), m.labels.size());
    for (std::size_t i = 0; i < inliers.size(); ++i)
      ASSERT_EQ(inliers[i] != 0, m.labels[i] == j + 1) << "structure " << j + 1 << ", point " << i;
  }
}

// Each true structure's points carry one label, each its own, for 90 % of
// them; 80 % of the noise points carry none.
void expectLabelled(const MultipleEstimate& m, const Structures& s, int structures) {
  std::vector<int> used;
  for (int t = 1; t <= structures; ++t) {
    std::vector<int> votes(m.count() + 1, 0);
    int size = 0;
    for (int i = 0; i < s.n; ++i)
      if (s.truth[static_cast<std::size_t>(i)] == t) {
        ++votes[static_cast<std::size_t>(m.labels[static_cast<std::size_t>(i)])];
        ++size;
      }
    const auto best = std::max_element(votes.begin() + 1, votes.end());
    ASSERT_NE(best, votes.end()) << "no structure found for " << t;
    const int label = static_cast<int>(best - votes.begin());
    EXPECT_GE(*best, 0.9 * size) << "structure " << t << " mostly labelled " << label;
    EXPECT_EQ(std::count(used.begin(), used.end(), label), 0) << "label " << label << " shared";
    used.push_back(label);
  }
  int noise = 0, unlabelled = 0;
  for (int i = 0; i < s.n; ++i)
    if (s.truth[static_cast<std::size_t>(i)] == 0) {
      ++noise;
      unlabelled += m.labels[static_cast<std::size_t>(i)] == 0;
    }
  EXPECT_GE(unlabelled, 0.8 * noise) << "noise points left as outliers";
}

MultipleEstimate fitAll(ModelKind kind, const Structures& s, MultipleOptions options = {}) {
  return fitMultipleRobust(kind, s.data.data(), s.n, s.columns, options);
}

TEST(MultipleStructures, EachStructureAmongNoiseIsFoundOnce) {
  const struct {
    const char* name;
    ModelKind kind;
    Structures data;
  } cases[] = {
      {"three lines, 200 noise points", ModelKind::Hyperplane, threeLines(150, 200, 1)},
      {"three lines, 200 noise points, other data", ModelKind::Hyperplane, threeLines(150, 200, 5)},
      {"three lines, 30 noise points", ModelKind::Hyperplane, threeLines(150, 30, 2)},
      {"two homographies, 100 wrong matches", ModelKind::Homography, twoHomographies(100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MultipleEstimate m = fitAll(c.kind, c.data);
    expectConsistent(m, c.kind, c.data);
    EXPECT_EQ(static_cast<int>(m.count()), c.data.count);
    expectLabelled(m, c.data, c.data.count);
  }
}

TEST(MultipleStructures, EachStructureAtItsOwnScale) {
  // Two planes whose union one homography fits at a wider scale are two
  // structures, each at about its own noise (the residual's scale is about
  // 0.7 times the noise added to the second image); a line three times
  // noisier than the first is a structure too, and clutter that no model
  // fits at a scale of its own is none.
  const struct {
    const char* name;
    ModelKind kind;
    Structures data;
    double firstScaleBelow;
  } cases[] = {
      {"planes 6 px apart", ModelKind::Homography, twoNearbyPlanes(6.0, 1), 0.5},
      {"planes 6 px apart, other data", ModelKind::Homography, twoNearbyPlanes(6.0, 2), 0.5},
      {"planes 4 px apart", ModelKind::Homography, twoNearbyPlanes(4.0, 3), 0.5},
      {"two lines and a strip of clutter", ModelKind::Hyperplane, twoLinesAndClutter(4), 0.004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MultipleEstimate m = fitAll(c.kind, c.data);
    expectConsistent(m, c.kind, c.data);
    EXPECT_EQ(static_cast<int>(m.count()), c.data.count);
    expectLabelled(m, c.data, c.data.count);
    ASSERT_GT(m.count(), 0u);
    EXPECT_LT(m.info(0).noiseScale, c.firstScaleBelow);
    for (std::size_t j = 0; j < m.count(); ++j) EXPECT_LT(m.info(j).testValue, 0.0);
  }
}

// A wide line crossed by a tight one: the wide line, holding more points,
// is taken first, and its band holds the tight line's points near the
// crossing; they belong to the tight line, under which they are far
// likelier.
TEST(MultipleStructures, PointsNearACrossingGoToTheLineTheyFitBest) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> wide(0.0, 0.01), tight(0.0, 0.001);
  Structures s;
  s.columns = 2;
  s.count = 2;
  std::vector<double> x, y;
  for (int i = 0; i < 600; ++i) {  // y = 0.5 + noise
    x.push_back(uniform(rng));
    y.push_back(0.5 + wide(rng));
    s.truth.push_back(1);
  }
  for (int i = 0; i < 300; ++i) {  // x = 0.5 + noise
    x.push_back(0.5 + tight(rng));
    y.push_back(uniform(rng));
    s.truth.push_back(2);
  }
  for (int i = 0; i < 100; ++i) {
    x.push_back(uniform(rng));
    y.push_back(uniform(rng));
    s.truth.push_back(0);
  }
  s.n = static_cast<int>(x.size());
  s.data = x;
  s.data.insert(s.data.end(), y.begin(), y.end());
  const MultipleEstimate m = fitAll(ModelKind::Hyperplane, s);
  ASSERT_EQ(m.count(), 2u);
  const int tightLabel = m.labels[600];
  ASSERT_NE(tightLabel, 0);
  // The tight line's points within the wide line's band (3 sigma of it).
  int near = 0, toTight = 0;
  for (int i = 600; i < 900; ++i) {
    if (std::fabs(y[static_cast<std::size_t>(i)] - 0.5) >= 0.03) continue;
    ++near;
    toTight += m.labels[static_cast<std::size_t>(i)] == tightLabel;
  }
  ASSERT_GE(near, 10);
  EXPECT_GE(toTight, 0.9 * near) << toTight << " of " << near << " (the wide line taken first: " << (m.labels[0] == 1) << ")";
  expectLabelled(m, s, 2);
}

TEST(MultipleStructures, LinesComeBackAsCanonicalModels) {
  const Structures s = threeLines(150, 200, 1);
  const MultipleEstimate m = fitAll(ModelKind::Hyperplane, s);
  // The true lines as n·x = c with unit n, largest entry positive.
  const double k1 = std::hypot(0.8, 1.0), k2 = std::hypot(0.7, 1.0);
  const std::vector<std::vector<double>> lines = {
      {-0.8 / k1, 1.0 / k1, 0.1 / k1}, {0.7 / k2, 1.0 / k2, 0.9 / k2}, {1.0, 0.0, 0.5}};
  for (const auto& line : lines) {
    int matches = 0;
    for (const HyperplaneEstimate& model : m.hyperplanes) {
      const std::vector<double>& normal = model.normal;
      ASSERT_EQ(normal.size(), 2u);
      EXPECT_NEAR(std::hypot(normal[0], normal[1]), 1.0, 1e-12);
      EXPECT_GT(std::fabs(normal[0]) >= std::fabs(normal[1]) ? normal[0] : normal[1], 0.0);
      const double angle =
          std::acos(std::min(1.0, std::fabs(normal[0] * line[0] + normal[1] * line[1])));
      matches += angle < 0.5 * std::acos(-1.0) / 180 && std::fabs(model.offset - line[2]) < 0.01;
    }
    EXPECT_EQ(matches, 1) << "line " << line[0] << " x + " << line[1] << " y = " << line[2];
  }
}

TEST(MultipleStructures, NoiseAloneHoldsNoStructure) {
  // At most one small chance alignment may pass; never a model of most of
  // the points, never several.
  MultipleOptions lines3d;
  lines3d.subspaceDim = 1;
  const struct {
    const char* name;
    ModelKind kind;
    Structures data;
    MultipleOptions options;
  } cases[] = {
      {"300 points in the square", ModelKind::Hyperplane, uniformNoise(300, 2, 1.0, 1), {}},
      {"1000 points in the square", ModelKind::Hyperplane, uniformNoise(1000, 2, 1.0, 2), {}},
      {"400 points in the cube", ModelKind::Hyperplane, uniformNoise(400, 3, 1.0, 3), {}},
      {"400 points in the cube, lines", ModelKind::Subspace, uniformNoise(400, 3, 1.0, 4), lines3d},
      {"400 random matches, homographies",
       ModelKind::Homography,
       uniformNoise(400, 4, 1000.0, 5),
       {}},
      {"400 random matches, fundamental",
       ModelKind::Fundamental,
       uniformNoise(400, 4, 1000.0, 6),
       {}},
  };
  for (const auto& c : cases) {
    // Whether or not the single fits return their failures, none is kept.
    for (const bool returned : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (returned ? ", failures returned" : ""));
      MultipleOptions options = c.options;
      options.estimator.returnFailures = returned;
      const MultipleEstimate m = fitAll(c.kind, c.data, options);
      expectConsistent(m, c.kind, c.data);
      EXPECT_LE(m.count(), 1u);
      const auto labelled =
          std::count_if(m.labels.begin(), m.labels.end(), [](int l) { return l > 0; });
      EXPECT_LE(labelled, 0.15 * c.data.n) << "points given to a structure";
      for (std::size_t j = 0; j < m.count(); ++j) EXPECT_TRUE(m.info(j).modelFound);
    }
  }
}

TEST(MultipleStructures, MaxModelsAndMinInliersBoundTheStructures) {
  const Structures s = threeLines(150, 30, 2);
  for (const int cap : {0, 1, 2}) {
    MultipleOptions options;
    options.maxModels = cap;
    const MultipleEstimate m = fitAll(ModelKind::Hyperplane, s, options);
    expectConsistent(m, ModelKind::Hyperplane, s);
    EXPECT_EQ(static_cast<int>(m.count()), cap);
    // Whatever is found is one of the lines, labelled as such.
    for (int j = 1; j <= cap; ++j) {
      std::vector<int> votes(4, 0);
      for (int i = 0; i < s.n; ++i)
        if (m.labels[static_cast<std::size_t>(i)] == j)
          ++votes[static_cast<std::size_t>(s.truth[static_cast<std::size_t>(i)])];
      EXPECT_GE(*std::max_element(votes.begin() + 1, votes.end()), 135) << "structure " << j;
    }
  }
  // No line has 200 points.
  MultipleOptions strict;
  strict.minInliers = 200;
  const MultipleEstimate none = fitAll(ModelKind::Hyperplane, s, strict);
  expectConsistent(none, ModelKind::Hyperplane, s);
  EXPECT_TRUE(none.count() == 0);
  EXPECT_EQ(std::count(none.labels.begin(), none.labels.end(), 0), s.n);
}

TEST(MultipleStructures, SameSeedSameLabels) {
  const Structures s = threeLines(150, 200, 1);
  MultipleOptions options;
  options.estimator.seed = 77;
  const MultipleEstimate a = fitAll(ModelKind::Hyperplane, s, options);
  const MultipleEstimate b = fitAll(ModelKind::Hyperplane, s, options);
  EXPECT_EQ(a.labels, b.labels);
  ASSERT_EQ(a.hyperplanes.size(), b.hyperplanes.size());
  for (std::size_t j = 0; j < a.hyperplanes.size(); ++j) {
    EXPECT_EQ(a.hyperplanes[j].normal, b.hyperplanes[j].normal);
    EXPECT_EQ(a.hyperplanes[j].offset, b.hyperplanes[j].offset);
  }
}

TEST(MultipleStructures, MatchScoresAndMaxDistanceApplyToEachStructure) {
  // Scores of every point (the structures' above the noise's) follow the
  // points that remain after each structure; a given threshold is each one's.
  const Structures s = threeLines(150, 200, 1);
  MultipleOptions options;
  for (int i = 0; i < s.n; ++i)
    options.estimator.matchScores.push_back((s.truth[static_cast<std::size_t>(i)] > 0) +
                                            0.01 * (i % 7));
  options.estimator.maxDistance = 0.012;
  const MultipleEstimate m = fitAll(ModelKind::Hyperplane, s, options);
  expectConsistent(m, ModelKind::Hyperplane, s);
  EXPECT_EQ(static_cast<int>(m.count()), s.count);
  expectLabelled(m, s, s.count);
  for (std::size_t j = 0; j < m.count(); ++j) EXPECT_EQ(m.info(j).threshold, 0.012);
}

TEST(MultipleStructures, BadArgumentsThrowInvalidArgument) {
  const Structures lines = threeLines(20, 10, 3);
  const Structures matches = twoHomographies(0);
  const auto call = [](ModelKind kind, const Structures& s, int columns, MultipleOptions o) {
    return fitMultipleRobust(kind, s.data.data(), s.n, columns, o);
  };
  MultipleOptions defaults;
  MultipleOptions negativeCap, negativeMin, dimZero, dimFull, badSigma, badConfidence;
  negativeCap.maxModels = -1;
  negativeMin.minInliers = -1;
  dimZero.subspaceDim = 0;
  dimFull.subspaceDim = 2;
  badSigma.estimator.noiseSigma = -1.0;
  badConfidence.estimator.confidence = 1.0;
  MultipleOptions fewScores, badDistance;
  fewScores.estimator.matchScores.assign(static_cast<std::size_t>(lines.n - 1), 1.0);
  badDistance.estimator.maxDistance = -0.5;
  EXPECT_THROW(call(ModelKind::Homography, matches, 3, defaults), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Fundamental, matches, 5, defaults), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 1, defaults), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Subspace, lines, 2, dimZero), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Subspace, lines, 2, dimFull), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 2, negativeCap), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 2, negativeMin), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 2, badSigma), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Homography, matches, 4, badConfidence), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 2, fewScores), std::invalid_argument);
  EXPECT_THROW(call(ModelKind::Hyperplane, lines, 2, badDistance), std::invalid_argument);
  // Fewer points than a minimal subset: nothing to find, and no error.
  const MultipleEstimate few = fitMultipleRobust(ModelKind::Fundamental, matches.data.data(), 5, 4);
  EXPECT_TRUE(few.count() == 0);
  EXPECT_EQ(few.labels, std::vector<int>(5, 0));
}

}  // namespace
}  // namespace robustfit
