// Inliers and basis of one elemental subset for a given inlier fraction.
#include "fraction/inliers_for_fraction.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_selection.h"
#include "fit/hypothesis.h"
#include "ratio/sort_with_index.h"

namespace robustfit {

int fractionCount(int pointCount, double inlierFraction) {
  return static_cast<int>(static_cast<double>(pointCount) * inlierFraction);
}

bool fractionFits(int pointCount, double inlierFraction) {
  // ⌊x⌋ ≤ n exactly when x < n + 1; n + 1 is exact in double for any int n.
  const double n = static_cast<double>(pointCount);
  return inlierFraction >= 0.0 && n * inlierFraction < n + 1.0;
}

double largestFraction(int pointCount) {
  // The rounded product n·φ never decreases as φ grows, so the accepted
  // fractions end at one double; (n + 1) / n lies within a few steps of it.
  // Without points every finite φ ≥ 0 covers none.
  if (pointCount < 1) return DBL_MAX;
  const double n = static_cast<double>(pointCount);
  double phi = (n + 1.0) / n;
  while (!fractionFits(pointCount, phi)) phi = std::nextafter(phi, 0.0);
  while (fractionFits(pointCount, std::nextafter(phi, HUGE_VAL)))
    phi = std::nextafter(phi, HUGE_VAL);
  return phi;
}

void inliersForFraction(const CarrierSet& data, int constraintCount, const double* subset,
                        int subsetSize, bool skipCentering, double inlierFraction,
                        double* inlierIndices, double* theta) {
  if (!fractionFits(data.pointCount, inlierFraction))
    throw std::invalid_argument(
        "inlier fraction must be at least 0 and cover at most all points (floor(n*phi) <= n)");
  const int n = data.pointCount, k = constraintCount;
  const int count = fractionCount(n, inlierFraction);
  const auto points = static_cast<std::size_t>(n);

  HypothesisWorkspace work(data, k, subsetSize);
  hypothesisFromSubset(data, subset, skipCentering, work);
  if (data.useCovariances) work.invertCovariances(data);

  Buffer<double> residual(points);
  std::vector<double> scratch(static_cast<std::size_t>(selectionScratchSize(k)));
  selectCarriers(work.projections(), nullptr, work.projCovInverses(), work.alphaStart(),
                 residual.data(), nullptr, n, data.carriersPerPoint, k,
                 data.useCovariances, scratch.data());

  Buffer<int> order(points);
  std::iota(order.begin(), order.end(), 0);
  sortWithIndex(residual.data(), order.data(), 0, n - 1);

  for (int i = 0; i < count; ++i)
    inlierIndices[i] = static_cast<double>(order[static_cast<std::size_t>(i)] + 1);
  const Index thetaCount = Index{data.carrierDim} * k;
  std::copy(work.theta(), work.theta() + thetaCount, theta);
}

}  // namespace robustfit
