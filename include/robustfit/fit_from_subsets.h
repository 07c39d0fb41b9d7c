// The robust model fit: one hypothesis per elemental subset, each scored by
// the kernel density of its projections at their mean-shift mode (and
// refined first when asked), the best one kept.
#pragma once

#include <vector>

#include "robustfit/carrier_set.h"
#include "robustfit/kernel.h"
#include "robustfit/report.h"

namespace robustfit {

// The best score starts here; a hypothesis must exceed it to be accepted.
constexpr double INITIAL_BEST_SCORE = -100.0;

struct FitOptions {
  KernelType kernel = Epanechnikov;
  // The subset's carriers are not centred before their SVD, and a refinement
  // holds the offset at zero while it optimizes theta (the alpha it keeps is
  // the kernel mode found from zero afterwards).
  bool skipCentering = false;
  // Promising hypotheses are refined before they are compared with the best.
  bool refineHypotheses = false;
  // Receives the two report lines of every refinement, always on the
  // calling thread and in the order of the subsets; may be empty.
  ReportSink report;
  // Threads the hypothesis loop may use (robustfit/threads.h): 0 chooses
  // from the size of the call, at most all hardware threads; a positive
  // count is used as given. ROBUSTFIT_NUM_THREADS caps both. The result is
  // the same for every count.
  int numThreads = 0;
};

// The best hypothesis. Every field but `accepted` is meaningful only when
// some hypothesis was accepted.
struct FitResult {
  bool accepted = false;
  std::vector<double> theta;           // m × k, orthonormal columns, column-major
  std::vector<double> alpha;           // k: the kernel mode found for theta
  double score = INITIAL_BEST_SCORE;
  std::vector<double> inlierIndices;   // 1-based point numbers, increasing
  std::vector<double> bestSubset;      // h point numbers of the winning subset, truncated
  // The refinements the loop ran (each handed two lines to options.report),
  // whether or not they scored higher; 0 without refineHypotheses.
  int refinements = 0;
};

// Builds every subset's hypothesis (theta spans the k directions in which
// the subset's carriers spread least, alpha starts at their mean
// projection), selects each point's carrier about that start, scores the
// hypothesis by the kernel density at the mean-shift mode of the
// projections and (with options.refineHypotheses, when the score exceeds
// 0.9 × the best so far) refines it on the Grassmann manifold, and keeps the hypothesis whose
// score first exceeds the best so far (strictly: ties keep the earlier one,
// NaN never wins). A subset whose carriers hold an infinity or a NaN scores
// NaN.
//
// With several threads the subsets' plain scores are found in parallel and
// the refinement test and the choice of the best are made on the calling
// thread in the subsets' order, so the result, the refinement count and the
// report lines are those of one thread, bit for bit and in the same order.
//   data        carriers, optionally with their covariances (data.useCovariances);
//   hypotheses  hypothesisCount subsets of subsetSize stored point numbers
//               each, subset t at hypotheses[t·h …] (1-based, truncated toward
//               zero, each in 1 … n);
//   bandwidths  constraintCount nonzero values.
// Requires 1 ≤ k ≤ m, f ≥ 1, h ≥ 1 (std::invalid_argument otherwise).
FitResult fitFromSubsets(const CarrierSet& data, int constraintCount, const double* hypotheses,
                         int subsetSize, int hypothesisCount, const double* bandwidths,
                         const FitOptions& options);

}  // namespace robustfit
