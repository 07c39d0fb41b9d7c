// Fits a line among outliers through the installed public header and the
// static core, and exits with 0 when the line is found and an estimator's
// failure on points that hold no line is the public EstimationError.
#include <robustfit/robustfit.h>

#include <cmath>
#include <cstdio>
#include <vector>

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

  const std::vector<double> same(2 * 20, 0.5);
  try {
    robustfit::fitHyperplaneRobust(same.data(), 20, 2);
    std::printf("consumer: a line through one repeated point\n");
    return 1;
  } catch (const robustfit::EstimationError& e) {
    std::printf("consumer: %s (%s)\n", e.what(), e.reason());
  }
  return 0;
}
