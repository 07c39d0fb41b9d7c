// Inlier separation by mean shift. All working arrays, those of every
// worker included, are sized once from (m, k, f, n) before the first point
// is touched; the per-point loops only reuse them.
#include "separate/separate_inliers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/carrier_selection.h"
#include "common/matrix.h"
#include "common/parallel.h"
#include "fit/hypothesis.h"
#include "separate/separation_window.h"

namespace robustfit {
namespace {

// sqrt(Σ v_i²), summed in ascending order.
double euclideanNorm(const double* v, Index d) {
  double sum = 0.0;
  for (Index i = 0; i < d; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

void checkArguments(const CarrierSet& data, const double* theta, int k, const double* alpha,
                    const double* bandwidths) {
  const int m = data.carrierDim;
  if (m < 1 || k < 1 || k > m || data.carriersPerPoint < 1 || data.pointCount < 0)
    throw std::invalid_argument("separateInliers needs 1 <= k <= m, f >= 1 and n >= 0");
  if (data.carrierCount() > INT_MAX)
    throw std::invalid_argument("separateInliers takes at most INT_MAX carriers");
  if (theta == nullptr || alpha == nullptr || bandwidths == nullptr)
    throw std::invalid_argument("separateInliers needs theta, alpha and bandwidths");
  if (data.carrierCount() > 0 &&
      (data.carriers == nullptr || (data.useCovariances && data.carrierCovariances == nullptr)))
    throw std::invalid_argument("separateInliers needs the carriers (and their covariances)");
  for (int i = 0; i < k; ++i)
    if (!std::isfinite(bandwidths[i]) || bandwidths[i] == 0.0)
      throw std::invalid_argument("separateInliers needs finite, nonzero bandwidths");
}

// A run costs about this many nanoseconds per point it passes over and
// constraint (several mean-shift steps over all n representatives).
constexpr double RUN_NANOSECONDS = 8.0;

// The working arrays of one worker's runs.
struct SeparationRun {
  SeparationRun(int dimension, int pointCount)
      : position(static_cast<std::size_t>(dimension)), steps(dimension, pointCount) {}
  std::vector<double> position;
  SeparationWorkspace steps;
};

}  // namespace

int separateInliers(const CarrierSet& data, const double* theta, int constraintCount,
                    const double* alpha, const double* bandwidths, KernelType kernel,
                    double* inlierIndices, int numThreads) {
  checkArguments(data, theta, constraintCount, alpha, bandwidths);
  const int m = data.carrierDim, k = constraintCount, f = data.carriersPerPoint,
            n = data.pointCount;
  const bool useCovariances = data.useCovariances;
  const Index dim = k, block = Index{k} * k, carrierCount = data.carrierCount();
  auto size = [](Index count) { return static_cast<std::size_t>(count); };

  std::vector<double> projections(size(dim * carrierCount));
  std::vector<double> projCovInverses;
  if (useCovariances) projCovInverses.assign(size(block * carrierCount), 0.0);
  ProjectedCovarianceWorkspace covarianceWork(useCovariances ? m : 0, useCovariances ? k : 0);
  std::vector<double> selected(size(dim * n));
  std::vector<int> selectedCarrier(size(n));
  std::vector<double> residualMeasure(size(n));
  std::vector<double> selectionScratch(size(selectionScratchSize(k)));
  std::vector<double> deviation(size(dim)), row(size(dim));
  const int threads = std::min(
      threadCount(numThreads),
      threadsForWork(numThreads, RUN_NANOSECONDS * static_cast<double>(n) * n * k, n));
  std::vector<SeparationRun> runs;
  runs.reserve(size(threads));
  for (int w = 0; w < threads; ++w) runs.emplace_back(k, n);
  SeparationWindow window(k, n);

  multiplyTransposed(theta, MatrixShape{m, k}, data.carriers,
                     MatrixShape{m, static_cast<int>(carrierCount)}, projections.data());
  if (useCovariances && carrierCount > 0)
    invertProjectedCovariances(theta, m, k, data.carrierCovariances, carrierCount,
                               projCovInverses.data(), covarianceWork);

  double* representatives = selected.data();
  selectCarriers(projections.data(), representatives, projCovInverses.data(), alpha,
                 residualMeasure.data(), selectedCarrier.data(), n, f, k, useCovariances,
                 selectionScratch.data());

  if (useCovariances) {
    double* d = deviation.data();
    for (Index p = 0; p < n; ++p) {
      double* r = representatives + p * dim;
      for (Index i = 0; i < dim; ++i) d[i] = r[i] - alpha[i];
      const double g = euclideanNorm(d, dim);
      // On alpha the ray has no direction; the weighted distance is 0 too.
      if (g == 0.0) continue;
      // The selected carrier's block of P, read in place.
      const double* q = projCovInverses.data() +
                        (p * f + selectedCarrier[static_cast<std::size_t>(p)]) * block;
      double form = 0.0;
      multiplyMatrices(d, q, row.data(), 1, k, k);
      multiplyMatrices(row.data(), d, &form, 1, k, 1);
      const double h = std::sqrt(form);
      for (Index i = 0; i < dim; ++i) r[i] = h * d[i] / g + alpha[i];
    }
  }

  // The runs' steps visit only the representatives that can weigh (the same
  // bits as steps over all of them); covariance weighting is off here
  // whatever useCovariances says.
  window.build(representatives, bandwidths, kernel);
  const double threshold = euclideanNorm(bandwidths, dim);
  // The run from point p's representative: true when it ends within the
  // threshold of alpha. It reads the representatives and works in `run`
  // alone, so runs may go at the same time.
  const auto endsNearAlpha = [&](Index p, SeparationRun& run) {
    const double* start = representatives + p * dim;
    double* y = run.position.data();
    std::copy(start, start + dim, y);
    separationRun(window, y, run.steps);

    double sum = 0.0;
    for (Index i = 0; i < dim; ++i) {
      const double e = y[i] - alpha[i];
      sum += e * e;
    }
    return std::sqrt(sum) <= threshold;
  };

  int count = 0;
  if (threads <= 1) {
    for (Index p = 0; p < n; ++p)
      if (endsNearAlpha(p, runs[0])) inlierIndices[count++] = static_cast<double>(p + 1);
    return count;
  }
  // Each run's outcome into its own flag; the list is made in point order.
  std::vector<unsigned char> inside(size(n));
  parallelFor(n, threads, [&](Index begin, Index end, int worker) {
    for (Index p = begin; p < end; ++p)
      inside[size(p)] = endsNearAlpha(p, runs[size(worker)]) ? 1 : 0;
  });
  for (Index p = 0; p < n; ++p)
    if (inside[size(p)]) inlierIndices[count++] = static_cast<double>(p + 1);
  return count;
}

std::vector<double> separateInliers(const CarrierSet& data, const double* theta,
                                    int constraintCount, const double* alpha,
                                    const double* bandwidths, KernelType kernel,
                                    int numThreads) {
  std::vector<double> inliers(static_cast<std::size_t>(std::max(data.pointCount, 0)));
  const int count = separateInliers(data, theta, constraintCount, alpha, bandwidths, kernel,
                                    inliers.data(), numThreads);
  inliers.resize(static_cast<std::size_t>(count));
  return inliers;
}

}  // namespace robustfit
