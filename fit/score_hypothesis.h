// Scoring one hypothesis: mean shift from a start offset to the mode of the
// kernel density of the selected projections, then the mean kernel value of
// all points about that mode, and the points inside the kernel's support.
#pragma once

#include <vector>

#include "common/matrix.h"
#include "common/mean_shift.h"

namespace robustfit {

// The mode search stops once a shift's Euclidean norm is not above this.
constexpr double MODE_TOLERANCE = 1e-5;
// ... or after this many shifts; at least one is always taken.
constexpr int MODE_MAX_STEPS = 100;

// Scratch of scoreHypothesis for k constraints and n points, sized once and
// reused.
class ScoreWorkspace {
 public:
  ScoreWorkspace(int constraintCount, int pointCount);

 private:
  friend double scoreHypothesis(const double*, int, const double*, int, const double*,
                                const double*, int, bool, double*, std::vector<double>&,
                                ScoreWorkspace&, int*);
  MeanShiftWorkspace meanShift_;
  MeanShiftSearch search_;
  DeterminantWorkspace det_;
  std::vector<double> shift_, u_, row_;
  // With weight matrices, per point: the step's divisor sqrt(1 / det W_j)
  // and the score's weight sqrt(det W_j), from one determinant per search
  // (the weights padded as the search's columns are).
  std::vector<double> stepScales_, scoreWeights_;
};

// Returns the score of the hypothesis and writes:
//   mode     k values: the kernel mode reached from startOffset (it becomes
//            the model's alpha);
//   inliers  the 1-based numbers (as doubles, increasing) of the points that
//            pass the kernel's inlier test about the mode; cleared first, its
//            capacity reused (reserve n once and the call allocates nothing);
//   *steps   (when not null) the mean-shift steps taken, 1 … MODE_MAX_STEPS.
// selectedProjections is k × n (point j's projection is column j);
// selectedCovInverses holds n consecutive k × k weight matrices W_j, read only
// with useCovariances; bandwidths has k nonzero values. The score is
// Σ_j w_j·κ(q_j) / n with q_j = uᵀ·W_j·u, u = (mode − x_j) / bandwidths and
// w_j = √det W_j (1 without covariances); n = 0 gives NaN. κ is 1 − q
// (Epanechnikov) or (1 − q)³ (Tukey) on the open interval −1 < q < 1 and 0
// elsewhere, exp(−3q) (Gaussian) everywhere; a point is an inlier when κ is
// positive, whatever its weight. Other kernel values score 0 and list nothing.
double scoreHypothesis(const double* selectedProjections, int pointCount,
                       const double* startOffset, int constraintCount,
                       const double* selectedCovInverses, const double* bandwidths, int kernel,
                       bool useCovariances, double* mode, std::vector<double>& inliers,
                       ScoreWorkspace& work, int* steps = nullptr);

}  // namespace robustfit
