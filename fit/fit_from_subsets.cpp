// The hypothesis loop of the robust fit. Every working array is sized once
// before the loop; a hypothesis costs no allocation.
#include "fit/fit_from_subsets.h"

#include <algorithm>
#include <optional>

#include "common/carrier_selection.h"
#include "fit/hypothesis.h"
#include "fit/refine_hypothesis.h"
#include "fit/score_hypothesis.h"

namespace robustfit {

FitResult fitFromSubsets(const CarrierSet& data, int constraintCount, const double* hypotheses,
                         int subsetSize, int hypothesisCount, const double* bandwidths,
                         const FitOptions& options) {
  HypothesisWorkspace work(data, constraintCount, subsetSize);
  const int n = data.pointCount, k = constraintCount, h = subsetSize, f = data.carriersPerPoint;
  const bool useCovariances = data.useCovariances;
  const Index m = data.carrierDim, points = n, block = Index{k} * k, thetaSize = m * k;
  auto size = [](Index count) { return static_cast<std::size_t>(count); };

  std::vector<double> theta(size(thetaSize));  // the hypothesis's own: refinement may replace it
  std::vector<double> mode(size(k));
  std::vector<double> selectedProjections(size(Index{k} * points));
  std::vector<double> residualMeasure(size(points));
  std::vector<int> selectedCarrier(size(points));
  std::vector<double> selectedCovInverses(useCovariances ? size(block * points) : 0, 0.0);
  std::vector<double> selectionScratch(size(selectionScratchSize(k)));
  std::vector<double> inliers;
  inliers.reserve(size(points));
  ScoreWorkspace scoreWork(k, n);
  std::optional<RefineWorkspace> refineWork;
  if (options.refineHypotheses)
    refineWork.emplace(data, k, bandwidths, work.projCovInverses(), options.kernel,
                       options.skipCentering);

  FitResult result;
  result.theta.assign(size(thetaSize), 0.0);
  result.alpha.assign(size(k), 0.0);
  result.bestSubset.assign(size(h), 0.0);
  result.inlierIndices.reserve(size(points));

  double bestScore = INITIAL_BEST_SCORE;
  for (Index t = 0; t < hypothesisCount; ++t) {
    hypothesisFromSubset(data, hypotheses + t * h, options.skipCentering, work);
    // A subset with non-finite carriers has a NaN basis, hence a NaN score:
    // it is neither refined nor accepted, so it is not scored at all.
    if (!work.finite()) continue;
    if (useCovariances) work.invertCovariances(data);
    selectCarriers(work.projections(), selectedProjections.data(), work.projCovInverses(),
                   work.alphaStart(), residualMeasure.data(), selectedCarrier.data(), n, f, k,
                   useCovariances, selectionScratch.data());
    if (useCovariances) {
      const double* all = work.projCovInverses();
      for (Index j = 0; j < points; ++j) {
        const double* chosen = all + (j * f + selectedCarrier[size(j)]) * block;
        std::copy(chosen, chosen + block, selectedCovInverses.data() + j * block);
      }
    }
    std::copy(work.theta(), work.theta() + thetaSize, theta.begin());

    double score = scoreHypothesis(selectedProjections.data(), n, work.alphaStart(), k,
                                   selectedCovInverses.data(), bandwidths, options.kernel,
                                   useCovariances, mode.data(), inliers, scoreWork);
    // Strict comparisons throughout: a NaN score is neither refined nor accepted.
    if (refineWork && score > REFINE_RATIO * bestScore)
      refineHypothesis(score, theta.data(), mode.data(), inliers, *refineWork, options.report);
    if (score > bestScore) {
      bestScore = score;
      result.accepted = true;
      result.score = score;
      std::copy(theta.begin(), theta.end(), result.theta.begin());
      std::copy(mode.begin(), mode.end(), result.alpha.begin());
      result.inlierIndices.assign(inliers.begin(), inliers.end());
      const int* numbers = work.subsetNumbers();
      std::copy(numbers, numbers + h, result.bestSubset.begin());
    }
  }
  return result;
}

}  // namespace robustfit
