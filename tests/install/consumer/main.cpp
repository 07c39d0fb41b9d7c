// Uses robustfit through its public header alone, as an installed copy or a
// checkout added with add_subdirectory gives it: fits a line among outliers
// with the low-level routines, two lines among outliers with
// fitMultipleRobust (read from its typed results), and catches the
// estimators' failure on points that hold no line as EstimationError.
// Exits with 0 when all of that holds.
#include <robustfit/robustfit.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A deterministic uniform value in [0, 1) from a 64-bit linear congruential
// generator (Knuth's MMIX constants).
double uniform(unsigned long long& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(state >> 11) / 9007199254740992.0;
}

// n × 2 points, column-major: 80 on each of the lines 0.6 x − 0.8 y = 0.1
// and 0.8 x + 0.6 y = 0.7 (x = 0.56 + 0.6 t, y = 0.42 − 0.8 t), spread by
// 0.002, then 120 spread uniformly over the unit square.
std::vector<double> twoLines(int& n) {
  const int perLine = 80, clutter = 120;
  n = 2 * perLine + clutter;
  std::vector<double> X(2 * static_cast<std::size_t>(n));
  unsigned long long state = 7;
  for (int i = 0; i < n; ++i) {
    const double t = uniform(state), noise = 0.004 * (uniform(state) - 0.5);
    double x = t, y = uniform(state);
    if (i < perLine) {
      x = t;
      y = (0.6 * t - 0.1) / 0.8 + noise;
    } else if (i < 2 * perLine) {
      x = 0.56 + 0.6 * (t - 0.5) + 0.8 * noise;
      y = 0.42 - 0.8 * (t - 0.5) + 0.6 * noise;
    }
    X[static_cast<std::size_t>(i)] = x;
    X[static_cast<std::size_t>(i + n)] = y;
  }
  return X;
}

}  // namespace

int main() {
  // 60 points on 0.6 x - 0.8 y = 0.1 (unit normal), then 40 points off it.
  const int n = 100, inliers = 60;
  std::vector<double> X(2 * n);
  for (int j = 0; j < n; ++j) {
    const double s = (j % 60) / 59.0, t = ((j * 37) % 101) / 100.0;
    const double x = j < inliers ? s : t;
    const double y = j < inliers ? (0.6 * s - 0.1) / 0.8 + 0.001 * ((j % 7) - 3) : 1.0 - 0.7 * t;
    X[2 * j] = x;
    X[2 * j + 1] = j < inliers ? y : y + 0.3 * ((j % 3) - 1);
  }
  robustfit::CarrierSet data;
  data.carriers = X.data();
  data.carrierDim = 2;
  data.carriersPerPoint = 1;
  data.pointCount = n;

  // Pairs (j, j + 30) of the first 70 points: most of them on the line.
  const int D = 40;
  std::vector<double> subsets(2 * D);
  for (int d = 0; d < D; ++d) {
    subsets[2 * d] = d + 1;
    subsets[2 * d + 1] = d + 31;
  }
  std::vector<double> scores(D * robustfit::FRACTION_COUNT);
  robustfit::scoreFractions(data, 1, subsets.data(), 2, D, false, 0.1, scores.data());

  robustfit::FitOptions options;
  options.kernel = robustfit::Epanechnikov;
  const double bandwidth = 0.01;
  const robustfit::FitResult fit =
      robustfit::fitFromSubsets(data, 1, subsets.data(), 2, D, &bandwidth, options);
  if (!fit.accepted) {
    std::printf("consumer: no model accepted\n");
    return 1;
  }
  const std::vector<double> separated = robustfit::separateInliers(
      data, fit.theta.data(), 1, fit.alpha.data(), &bandwidth, robustfit::Epanechnikov);
  const double cosine = std::fabs(0.6 * fit.theta[0] - 0.8 * fit.theta[1]);
  std::printf("consumer: normal [%.4f %.4f], offset %.4f, %zu inliers separated\n",
              fit.theta[0], fit.theta[1], fit.alpha[0], separated.size());
  if (!(cosine > 0.999 && separated.size() >= 55 && separated.size() <= 65)) return 1;

  // Two lines, each a HyperplaneEstimate whose inliers are its labelled points.
  int m = 0;
  const std::vector<double> lines = twoLines(m);
  const robustfit::MultipleEstimate several =
      robustfit::fitMultipleRobust(robustfit::ModelKind::Hyperplane, lines.data(), m, 2);
  if (several.count() != 2 || several.hyperplanes.size() != 2) {
    std::printf("consumer: %zu structures instead of 2 lines\n", several.count());
    return 1;
  }
  const double truths[2][3] = {{0.6, -0.8, 0.1}, {0.8, 0.6, 0.7}};
  bool matched[2] = {false, false};
  for (std::size_t j = 0; j < 2; ++j) {
    const robustfit::HyperplaneEstimate& line = several.hyperplanes[j];
    int labelled = 0, inliers = 0;
    for (int i = 0; i < m; ++i) {
      labelled += several.labels[static_cast<std::size_t>(i)] == static_cast<int>(j) + 1;
      inliers += line.inliers[static_cast<std::size_t>(i)] != 0;
    }
    std::printf("consumer: line %zu: normal [%.4f %.4f], offset %.4f, %d inliers\n", j + 1,
                line.normal[0], line.normal[1], line.offset, inliers);
    if (inliers != labelled || inliers != line.info.inlierCount || inliers < 70) return 1;
    for (int t = 0; t < 2; ++t) {
      const double dot = line.normal[0] * truths[t][0] + line.normal[1] * truths[t][1];
      matched[t] = matched[t] || (std::fabs(dot) > 0.999 &&
                                  std::fabs(std::fabs(line.offset) - truths[t][2]) < 0.01);
    }
  }
  if (!matched[0] || !matched[1]) {
    std::printf("consumer: the lines found are not the two drawn\n");
    return 1;
  }

  // Points that hold no line: one point repeated, and clutter alone.
  std::vector<double> clutter(2 * 150);
  unsigned long long state = 11;
  for (double& value : clutter) value = uniform(state);
  const struct {
    const char* name;
    std::vector<double> points;
  } empty[] = {{"one repeated point", std::vector<double>(2 * 20, 0.5)}, {"clutter", clutter}};
  for (const auto& c : empty) {
    const int count = static_cast<int>(c.points.size() / 2);
    try {
      robustfit::fitHyperplaneRobust(c.points.data(), count, 2);
      std::printf("consumer: a line in %s\n", c.name);
      return 1;
    } catch (const robustfit::EstimationError& e) {
      std::printf("consumer: %s: %s (%s)\n", c.name, e.what(), e.reason());
      if (std::strcmp(e.reason(), "noModel") != 0) return 1;
    }
  }
  return 0;
}
