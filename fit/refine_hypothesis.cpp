// The refinement stage of the model fit: Grassmann optimization of one
// hypothesis, re-scoring from the optimized offset, and the keep-or-discard
// decision. Every array, the optimizer included, is set up once per fit.
#include "fit/refine_hypothesis.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "common/matrix.h"
#include "fit/grassmann_optimizer.h"
#include "fit/hypothesis.h"
#include "fit/score_hypothesis.h"

namespace robustfit {

namespace {

// Room for a report line; a longer one (a score of hundreds of digits under
// %f) grows the buffer once.
constexpr std::size_t REPORT_LINE_CAPACITY = 256;

std::size_t sizeOf(Index count) { return static_cast<std::size_t>(count); }

}  // namespace

struct RefineWorkspace::State {
  State(const CarrierSet& carrierData, int constraintCount, const double* bandwidthValues,
        double* sharedProjCovInverses, KernelType kernelType, bool noOffset)
      : data(carrierData),
        k(constraintCount),
        bandwidths(bandwidthValues),
        projCovInverses(sharedProjCovInverses),
        kernel(kernelType),
        skipCentering(noOffset),
        packed(sizeOf(Index{constraintCount} * (carrierData.carrierDim + 1))),
        newMode(sizeOf(constraintCount)),
        projections(sizeOf(constraintCount * carrierData.carrierCount())),
        selectedProjections(sizeOf(Index{constraintCount} * carrierData.pointCount)),
        residualMeasure(sizeOf(carrierData.pointCount)),
        selectedCarrier(sizeOf(carrierData.pointCount)),
        selectedCovInverses(
            carrierData.useCovariances
                ? sizeOf(Index{constraintCount} * constraintCount * carrierData.pointCount)
                : 0,
            0.0),
        selectionScratch(sizeOf(selectionScratchSize(constraintCount))),
        covarianceWork(carrierData.carrierDim, constraintCount),
        scoreWork(constraintCount, carrierData.pointCount),
        text(REPORT_LINE_CAPACITY) {
    newInliers.reserve(sizeOf(carrierData.pointCount));
    line.reserve(REPORT_LINE_CAPACITY);
    optimizer.configure(data.carriers, data.carrierDim, data.carriersPerPoint, data.pointCount, k,
                        bandwidths, projCovInverses, kernel, data.useCovariances, skipCentering);
    optimizer.setCarrierPanels(data.carrierPanels);
  }

  // Formats one report line into `line` (reusing its storage) and hands it
  // on; `print` is called as print(buffer, size) and returns snprintf's count.
  template <typename Print>
  void emit(const ReportSink& report, const Print& print) {
    if (!report) return;
    int length = print(text.data(), text.size());
    if (length < 0) return;
    if (sizeOf(length) >= text.size()) {
      text.resize(sizeOf(length) + 1);
      length = print(text.data(), text.size());
    }
    line.assign(text.data(), sizeOf(length));
    report(line);
  }

  CarrierSet data;
  int k;
  const double* bandwidths;
  double* projCovInverses;
  KernelType kernel;
  bool skipCentering;

  std::vector<double> packed;  // refined theta (m × k), then the refined offset (k)
  std::vector<double> newMode;
  std::vector<double> projections;
  std::vector<double> selectedProjections;
  std::vector<double> residualMeasure;
  std::vector<int> selectedCarrier;
  std::vector<double> selectedCovInverses;
  std::vector<double> selectionScratch;
  std::vector<double> newInliers;
  ProjectedCovarianceWorkspace covarianceWork;
  ScoreWorkspace scoreWork;
  GrassmannOptimizer optimizer;
  std::vector<char> text;
  std::string line;
};

void RefineWorkspace::useCarrierPanels(const CarrierPanels* carrierPanels) {
  state_->data.carrierPanels = carrierPanels;
  state_->optimizer.setCarrierPanels(carrierPanels);
}

RefineWorkspace::RefineWorkspace(const CarrierSet& data, int constraintCount,
                                 const double* bandwidths, double* projCovInverses,
                                 KernelType kernel, bool skipCentering)
    : state_(new State(data, constraintCount, bandwidths, projCovInverses, kernel, skipCentering)) {
}

RefineWorkspace::~RefineWorkspace() { delete state_; }

void RefineWorkspace::rebind(const CarrierSet& data, const double* bandwidths, KernelType kernel,
                             bool skipCentering) {
  State& s = *state_;
  s.data = data;
  s.bandwidths = bandwidths;
  s.kernel = kernel;
  s.skipCentering = skipCentering;
  s.optimizer.rebind(data.carriers, bandwidths, kernel, skipCentering);
  s.optimizer.setCarrierPanels(data.carrierPanels);
}

void refineHypothesis(double& score, double* theta, double* mode, std::vector<double>& inliers,
                      RefineWorkspace& work, const ReportSink& report) {
  RefineWorkspace::State& s = *work.state_;
  const CarrierSet& data = s.data;
  const int m = data.carrierDim, k = s.k, n = data.pointCount, f = data.carriersPerPoint;
  const bool useCovariances = data.useCovariances;
  const Index thetaSize = Index{m} * k, block = Index{k} * k;
  const double scoreBefore = score;
  const int nInliersBefore = static_cast<int>(inliers.size());

  // With skipCentering the model has no offset: the optimizer starts from
  // and keeps zero.
  double* packed = s.packed.data();
  std::copy(theta, theta + thetaSize, packed);
  if (s.skipCentering)
    std::fill(packed + thetaSize, packed + thetaSize + k, 0.0);
  else
    std::copy(mode, mode + k, packed + thetaSize);

  int iterations = 0;
  s.optimizer.optimize(packed, iterations);
  s.emit(report, [&](char* buffer, std::size_t size) {
    return std::snprintf(buffer, size, "Number of Grassmann iterations = %d\n", iterations);
  });

  // Re-score the optimized model the way a fresh hypothesis is scored, but
  // with the carriers selected about the optimizer's offset.
  const double* refinedTheta = packed;
  const double* refinedOffset = packed + thetaSize;
  projectCarriers(refinedTheta, k, data, s.projections.data());
  if (useCovariances && data.carrierCount() >= 1)
    invertProjectedCovariances(refinedTheta, m, k, data.carrierCovariances, data.carrierCount(),
                               s.projCovInverses, s.covarianceWork);
  selectCarriers(s.projections.data(), s.selectedProjections.data(), s.projCovInverses,
                 refinedOffset, s.residualMeasure.data(), s.selectedCarrier.data(), n, f, k,
                 useCovariances, s.selectionScratch.data());
  if (useCovariances) {
    for (Index j = 0; j < n; ++j) {
      const double* chosen = s.projCovInverses + (j * f + s.selectedCarrier[sizeOf(j)]) * block;
      std::copy(chosen, chosen + block, s.selectedCovInverses.data() + j * block);
    }
  }
  const double scoreAfter = scoreHypothesis(
      s.selectedProjections.data(), n, refinedOffset, k, s.selectedCovInverses.data(), s.bandwidths,
      s.kernel, useCovariances, s.newMode.data(), s.newInliers, s.scoreWork);
  const int nInliersAfter = static_cast<int>(s.newInliers.size());
  s.emit(report, [&](char* buffer, std::size_t size) {
    return std::snprintf(buffer, size,
                         "scoreBefore = %f, nInliersBefore = %d, scoreAfter = %f, "
                         "nInliersAfter = %d\n",
                         scoreBefore, nInliersBefore, scoreAfter, nInliersAfter);
  });

  // Kept only when strictly better: equal scores keep the original, and a
  // NaN never wins. The offset kept is the new kernel mode, not the
  // optimizer's.
  if (scoreAfter > scoreBefore) {
    std::copy(refinedTheta, refinedTheta + thetaSize, theta);
    std::copy(s.newMode.begin(), s.newMode.end(), mode);
    inliers.assign(s.newInliers.begin(), s.newInliers.end());
    score = scoreAfter;
  } else {
    score = scoreBefore;
  }
}

}  // namespace robustfit
