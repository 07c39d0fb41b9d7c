// Scores of the 40 candidate inlier fractions for every hypothesis.
#include "ratio/score_fractions.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_selection.h"
#include "common/parallel.h"
#include "fit/hypothesis.h"
#include "ratio/sort_values.h"

namespace robustfit {

std::array<double, FRACTION_COUNT> fractionTable() {
  std::array<double, FRACTION_COUNT> t{};
  t[0] = FRACTION_STEP;
  for (int l = 1; l < FRACTION_COUNT; ++l) t[l] = t[l - 1] + FRACTION_STEP;
  return t;
}

namespace {

// Sorting n residuals (sortValues) costs about this many nanoseconds per
// n·log₂ n at the sizes scored.
constexpr double SORT_NANOSECONDS = 2.0;

// One worker's arrays.
struct FractionWorker {
  FractionWorker(const CarrierSet& data, int k, int h)
      : work(data, k, h),
        residual(static_cast<std::size_t>(data.pointCount)),
        scratch(static_cast<std::size_t>(selectionScratchSize(k))) {}
  HypothesisWorkspace work;
  Buffer<double> residual;
  Buffer<std::uint64_t> keys;
  std::vector<double> scratch;
};

// Shared by both entry points: hypothesis d's theta is bases' block d when
// hasBasis[d] is set (bases non-null), otherwise the subset's SVD.
void scoreHypotheses(const CarrierSet& data, int constraintCount, const double* hypotheses,
                     const double* bases, const unsigned char* hasBasis, int subsetSize,
                     int hypothesisCount, bool skipCentering, double scoreOffset,
                     double* fractionScores, int numThreads) {
  const auto t = fractionTable();
  const int n = data.pointCount, k = constraintCount, h = subsetSize;
  const auto points = static_cast<std::size_t>(n);
  const Index rows = hypothesisCount;
  const Index basisSize = Index{data.carrierDim} * k;

  // Rows d = begin … end − 1 of the scores.
  const auto scoreRows = [&](Index begin, Index end, FractionWorker& w) {
    HypothesisWorkspace& work = w.work;
    Buffer<double>& residual = w.residual;
    for (Index d = begin; d < end; ++d) {
      if (bases && hasBasis[d])
        hypothesisFromBasis(data, hypotheses + d * h, bases + d * basisSize, work);
      else
        hypothesisFromSubset(data, hypotheses + d * h, skipCentering, work);
      if (data.useCovariances) work.invertCovariances(data);
      selectCarriers(work.projections(), nullptr, work.projCovInverses(), work.alphaStart(),
                     residual.data(), nullptr, n, data.carriersPerPoint, k,
                     data.useCovariances, w.scratch.data());

      // Only the sorted values are used, and they are the same whatever the
      // algorithm: a residual is never NaN (a NaN form never beats the floor)
      // nor −0 (the form's sum starts at +0), so equal residuals are equal bit
      // for bit and every ascending order of them is the same array.
      sortValues(residual.data(), points, w.keys);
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
  };

  // The first worker's arrays, made here so that bad sizes are refused
  // before any thread starts.
  auto first = std::make_unique<FractionWorker>(data, k, h);
  const double rowCost = hypothesisNanoseconds(data, k) +
                         SORT_NANOSECONDS * static_cast<double>(n) *
                             std::log2(static_cast<double>(n) + 1.0);
  const int threads = std::min(
      threadCount(numThreads),
      threadsForWork(numThreads, static_cast<double>(std::max<Index>(rows, 0)) * rowCost, rows));
  if (threads <= 1) {
    scoreRows(0, rows, *first);
    return;
  }
  std::vector<std::unique_ptr<FractionWorker>> workers(static_cast<std::size_t>(threads));
  workers[0] = std::move(first);
  parallelFor(rows, threads, [&](Index begin, Index end, int worker) {
    std::unique_ptr<FractionWorker>& w = workers[static_cast<std::size_t>(worker)];
    if (!w) w = std::make_unique<FractionWorker>(data, k, h);
    scoreRows(begin, end, *w);
  });
}

}  // namespace

void scoreFractions(const CarrierSet& data, int constraintCount, const double* hypotheses,
                    int subsetSize, int hypothesisCount, bool skipCentering, double scoreOffset,
                    double* fractionScores, int numThreads) {
  scoreHypotheses(data, constraintCount, hypotheses, nullptr, nullptr, subsetSize,
                  hypothesisCount, skipCentering, scoreOffset, fractionScores, numThreads);
}

void scoreFractionsOfBases(const CarrierSet& data, int constraintCount, const double* hypotheses,
                           const double* bases, const unsigned char* hasBasis, int subsetSize,
                           int hypothesisCount, bool skipCentering, double scoreOffset,
                           double* fractionScores, int numThreads) {
  scoreHypotheses(data, constraintCount, hypotheses, bases, hasBasis, subsetSize,
                  hypothesisCount, skipCentering, scoreOffset, fractionScores, numThreads);
}

}  // namespace robustfit
