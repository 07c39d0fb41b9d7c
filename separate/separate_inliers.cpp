// Inlier separation by mean shift. All working arrays are sized once from
// (m, k, f, n) before the first point is touched; the per-point loops only
// reuse them.
#include "separate/separate_inliers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/carrier_selection.h"
#include "common/matrix.h"
#include "fit/hypothesis.h"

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

}  // namespace

int separateInliers(const CarrierSet& data, const double* theta, int constraintCount,
                    const double* alpha, const double* bandwidths, KernelType kernel,
                    double* inlierIndices) {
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
  std::vector<double> deviation(size(dim)), row(size(dim)), position(size(dim)),
      shift(size(dim));
  MeanShiftWorkspace meanShiftWork(k);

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

  const double threshold = euclideanNorm(bandwidths, dim);
  double* y = position.data();
  double* s = shift.data();
  int count = 0;
  for (Index p = 0; p < n; ++p) {
    const double* start = representatives + p * dim;
    std::copy(start, start + dim, y);
    int steps = 0;
    double stepLength = 0.0;
    // Bounded by SEPARATION_MAX_STEPS steps; a NaN step length ends it at once.
    do {
      // Covariance weighting is off here whatever useCovariances says, so no
      // weight matrices are passed.
      meanShiftStep(representatives, nullptr, y, k, bandwidths, n, kernel, false, s,
                    meanShiftWork);
      for (Index i = 0; i < dim; ++i) y[i] = y[i] + s[i];
      ++steps;
      stepLength = euclideanNorm(s, dim);
    } while (stepLength > SEPARATION_STEP_TOLERANCE && steps < SEPARATION_MAX_STEPS);

    double sum = 0.0;
    for (Index i = 0; i < dim; ++i) {
      const double e = y[i] - alpha[i];
      sum += e * e;
    }
    if (std::sqrt(sum) <= threshold) inlierIndices[count++] = static_cast<double>(p + 1);
  }
  return count;
}

std::vector<double> separateInliers(const CarrierSet& data, const double* theta,
                                    int constraintCount, const double* alpha,
                                    const double* bandwidths, KernelType kernel) {
  std::vector<double> inliers(static_cast<std::size_t>(std::max(data.pointCount, 0)));
  const int count =
      separateInliers(data, theta, constraintCount, alpha, bandwidths, kernel, inliers.data());
  inliers.resize(static_cast<std::size_t>(count));
  return inliers;
}

}  // namespace robustfit
