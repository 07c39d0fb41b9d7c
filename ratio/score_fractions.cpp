// Scores of the 40 candidate inlier fractions for every hypothesis.
#include "ratio/score_fractions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_selection.h"
#include "fit/hypothesis.h"

namespace robustfit {

std::array<double, FRACTION_COUNT> fractionTable() {
  std::array<double, FRACTION_COUNT> t{};
  t[0] = FRACTION_STEP;
  for (int l = 1; l < FRACTION_COUNT; ++l) t[l] = t[l - 1] + FRACTION_STEP;
  return t;
}

void scoreFractions(const CarrierSet& data, int constraintCount, const double* hypotheses,
                    int subsetSize, int hypothesisCount, bool skipCentering, double scoreOffset,
                    double* fractionScores) {
  const auto t = fractionTable();
  const int n = data.pointCount, k = constraintCount, h = subsetSize;
  const auto points = static_cast<std::size_t>(n);

  HypothesisWorkspace work(data, k, h);
  Buffer<double> residual(points);
  std::vector<double> scratch(static_cast<std::size_t>(selectionScratchSize(k)));

  const Index rows = hypothesisCount;
  for (Index d = 0; d < rows; ++d) {
    hypothesisFromSubset(data, hypotheses + d * h, skipCentering, work);
    if (data.useCovariances) work.invertCovariances(data);
    selectCarriers(work.projections(), nullptr, work.projCovInverses(), work.alphaStart(),
                   residual.data(), nullptr, n, data.carriersPerPoint, k,
                   data.useCovariances, scratch.data());

    // Only the sorted values are used, and they are the same whatever the
    // algorithm: a residual is never NaN (a NaN form never beats the floor)
    // nor −0 (the form's sum starts at +0), so equal residuals are equal bit
    // for bit and every ascending order of them is the same array.
    std::sort(residual.begin(), residual.end());
    for (std::size_t i = 1; i < points; ++i) residual[i] = residual[i - 1] + residual[i];

    for (int l = 0; l < FRACTION_COUNT; ++l) {
      int idx = static_cast<int>(static_cast<double>(n) * t[static_cast<std::size_t>(l)]);
      if (idx >= n) idx = n - 1;
      double score = 0.0;
      if (idx > 0)
        score = static_cast<double>(idx - h) /
                (std::sqrt(residual[static_cast<std::size_t>(idx)]) + scoreOffset);
      fractionScores[d + Index{l} * rows] = score;
    }
  }
}

}  // namespace robustfit
