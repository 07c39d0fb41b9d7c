// Inliers and basis of one elemental subset for a given inlier fraction.
#include "fraction/inliers_for_fraction.h"

#include <algorithm>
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

void inliersForFraction(const CarrierSet& data, int constraintCount, const double* subset,
                        int subsetSize, bool skipCentering, double inlierFraction,
                        double* inlierIndices, double* theta) {
  if (!(inlierFraction >= 0.0 && inlierFraction <= 1.0))
    throw std::invalid_argument("inlier fraction must lie in [0, 1]");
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
