// Mode search by repeated mean-shift steps, then the mean weighted kernel
// value about the mode and the list of points inside the kernel's support.
// The products follow multiplyMatrices' order (each sum from 0, ascending).
#include "fit/score_hypothesis.h"

#include <algorithm>
#include <cmath>

namespace robustfit {

ScoreWorkspace::ScoreWorkspace(int constraintCount, int pointCount)
    : meanShift_(constraintCount),
      det_(constraintCount),
      shift_(static_cast<std::size_t>(constraintCount)),
      u_(static_cast<std::size_t>(constraintCount)),
      row_(static_cast<std::size_t>(constraintCount)) {
  stepScales_.reserve(static_cast<std::size_t>(pointCount));
  scoreWeights_.reserve(static_cast<std::size_t>(pointCount));
}

double scoreHypothesis(const double* selectedProjections, int pointCount,
                       const double* startOffset, int constraintCount,
                       const double* selectedCovInverses, const double* bandwidths, int kernel,
                       bool useCovariances, double* mode, std::vector<double>& inliers,
                       ScoreWorkspace& work, int* steps) {
  const Index k = constraintCount, n = pointCount, block = k * k;
  double* shift = work.shift_.data();
  double* u = work.u_.data();
  double* row = work.row_.data();

  // The weight matrices stay fixed during the search: their determinants are
  // taken once, for the steps and for the score.
  const double* stepScales = nullptr;
  if (useCovariances) {
    work.stepScales_.resize(static_cast<std::size_t>(n));
    work.scoreWeights_.resize(static_cast<std::size_t>(n));
    for (Index j = 0; j < n; ++j) {
      const double det = determinant(selectedCovInverses + j * block, constraintCount, work.det_);
      work.stepScales_[static_cast<std::size_t>(j)] = weightScale(det);
      work.scoreWeights_[static_cast<std::size_t>(j)] = std::sqrt(det);
    }
    stepScales = work.stepScales_.data();
  }

  std::copy(startOffset, startOffset + k, mode);
  int taken = 0;
  // Bounded by MODE_MAX_STEPS steps, whatever the shifts are.
  for (;;) {
    meanShiftStep(selectedProjections, selectedCovInverses, mode, constraintCount, bandwidths,
                  pointCount, kernel, useCovariances, shift, work.meanShift_, stepScales);
    ++taken;
    double squares = 0.0;
    for (Index l = 0; l < k; ++l) {
      squares += shift[l] * shift[l];
      mode[l] = mode[l] + shift[l];
    }
    // Written as "not greater" so that a NaN norm ends the search too.
    if (!(std::sqrt(squares) > MODE_TOLERANCE) || taken >= MODE_MAX_STEPS) break;
  }
  if (steps) *steps = taken;

  // The list is written branch-free: every point's number is stored at the
  // current end, which advances only for an inlier. Resizing within the
  // reserved capacity allocates nothing.
  inliers.resize(static_cast<std::size_t>(pointCount));
  double* list = inliers.data();
  std::size_t count = 0;
  double score = 0.0;
  const bool known = kernel == Epanechnikov || kernel == Gaussian || kernel == Tukey;
  for (Index j = 0; known && j < n; ++j) {
    const double* x = selectedProjections + j * k;
    for (Index l = 0; l < k; ++l) u[l] = (mode[l] - x[l]) / bandwidths[l];

    double q = 0.0;
    double weight = 1.0;
    if (useCovariances) {
      const double* w = selectedCovInverses + j * block;
      for (Index c = 0; c < k; ++c) {
        double sum = 0.0;
        for (Index l = 0; l < k; ++l) sum += u[l] * w[l + c * k];
        row[c] = sum;
      }
      for (Index l = 0; l < k; ++l) q += row[l] * u[l];
      weight = work.scoreWeights_[static_cast<std::size_t>(j)];
    } else {
      for (Index l = 0; l < k; ++l) q += u[l] * u[l];
    }

    // κ(q); the support −1 < q < 1 of the other two kernels is open at both
    // ends. A point is an inlier when κ(q) > 0.
    double value;
    if (kernel == Gaussian) {
      value = gaussianExp(-3.0 * q);
    } else {
      const bool within = (q > -1.0) & (q < 1.0);
      const double r = 1.0 - q;
      const double profile = kernel == Epanechnikov ? r : r * r * r;
      value = within ? profile : 0.0;
    }
    score = score + weight * value;
    list[count] = static_cast<double>(j + 1);
    count += value > 0.0 ? 1 : 0;
  }
  inliers.resize(count);
  return score / static_cast<double>(pointCount);
}

}  // namespace robustfit
