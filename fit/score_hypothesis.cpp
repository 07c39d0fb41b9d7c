// Mode search by repeated mean-shift steps, then the mean weighted kernel
// value about the mode and the list of points inside the kernel's support.
// The products follow multiplyMatrices' order (each sum from 0, ascending).
//
// The points are laid out once per search (MeanShiftSearch) for the vector
// passes of the steps and of the score; the score's vector pass computes
// each lane's kernel value as the plain loop does and adds the values to the
// score one point at a time in point order.
#include "fit/score_hypothesis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Everything the score pass reads, as the plain loop (the caller's arrays)
// and as the vector pass (the search's columns) read it.
struct ScoreInput {
  const double* projections;  // k × n
  const double* matrices;     // n k × k blocks, with covariances
  const double* weights;      // n (padded), with covariances
  const MeanShiftSearch* search;
  const double* mode;
  const double* bandwidths;
  Index k, n;
  int kernel;
  bool useCovariances;
};

// Σ_j w_j·κ(q_j), summed from 0 in point order, and the inlier list
// (written at `list`, its length at *inlierCount); u and row hold k doubles
// of scratch.
double plainScore(const ScoreInput* in, double* u, double* row, double* list,
                  std::size_t* inlierCount) {
  const Index k = in->k, n = in->n, block = k * k;
  const int kernel = in->kernel;
  const double* mode = in->mode;
  const double* bandwidths = in->bandwidths;
  std::size_t count = 0;
  double score = 0.0;
  for (Index j = 0; j < n; ++j) {
    const double* x = in->projections + j * k;
    for (Index l = 0; l < k; ++l) u[l] = (mode[l] - x[l]) / bandwidths[l];

    double q = 0.0;
    double weight = 1.0;
    if (in->useCovariances) {
      const double* w = in->matrices + j * block;
      for (Index c = 0; c < k; ++c) {
        double sum = 0.0;
        for (Index l = 0; l < k; ++l) sum += u[l] * w[l + c * k];
        row[c] = sum;
      }
      for (Index l = 0; l < k; ++l) q += row[l] * u[l];
      weight = in->weights[j];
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
  *inlierCount = count;
  return score;
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "fit/score_hypothesis_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

ScoreWorkspace::ScoreWorkspace(int constraintCount, int pointCount)
    : meanShift_(constraintCount),
      search_(constraintCount),
      det_(constraintCount),
      shift_(static_cast<std::size_t>(constraintCount)),
      u_(static_cast<std::size_t>(constraintCount)),
      row_(static_cast<std::size_t>(constraintCount)) {
  search_.reserve(pointCount);
  stepScales_.reserve(static_cast<std::size_t>(pointCount));
  scoreWeights_.reserve(static_cast<std::size_t>(MeanShiftSearch::paddedLength(pointCount)));
}

double scoreHypothesis(const double* selectedProjections, int pointCount,
                       const double* startOffset, int constraintCount,
                       const double* selectedCovInverses, const double* bandwidths, int kernel,
                       bool useCovariances, double* mode, std::vector<double>& inliers,
                       ScoreWorkspace& work, int* steps) {
  const Index k = constraintCount, n = pointCount, block = k * k;
  double* shift = work.shift_.data();

  // The weight matrices stay fixed during the search: their determinants are
  // taken once, for the steps and for the score.
  const double* stepScales = nullptr;
  if (useCovariances) {
    work.stepScales_.resize(static_cast<std::size_t>(n));
    work.scoreWeights_.assign(static_cast<std::size_t>(MeanShiftSearch::paddedLength(pointCount)),
                              0.0);
    double* scales = work.stepScales_.data();
    double* weights = work.scoreWeights_.data();
    const SimdTarget target = simdTarget();
    if (k == 1 && target != SimdTarget::Scalar) {
#if ROBUSTFIT_SIMD_X86
      simd::chooseFor(target, simd_avx512::unitScales, simd_avx2::unitScales,
                      simd_sse2::unitScales, simd_sse2::unitScales)(selectedCovInverses, n, scales,
                                                                     weights);
#endif
    } else {
      for (Index j = 0; j < n; ++j) {
        const double det =
            determinant(selectedCovInverses + j * block, constraintCount, work.det_);
        scales[j] = weightScale(det);
        weights[j] = std::sqrt(det);
      }
    }
    stepScales = scales;
  }
  work.search_.prepare(selectedProjections, selectedCovInverses, stepScales, pointCount, kernel,
                       useCovariances);

  std::copy(startOffset, startOffset + k, mode);
  int taken = 0;
  // Bounded by MODE_MAX_STEPS steps, whatever the shifts are.
  for (;;) {
    work.search_.step(mode, bandwidths, shift, work.meanShift_);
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
  std::size_t count = 0;
  double score = 0.0;
  const bool known = kernel == Epanechnikov || kernel == Gaussian || kernel == Tukey;
  if (known) {
    const ScoreInput in{selectedProjections, selectedCovInverses, work.scoreWeights_.data(),
                        &work.search_,       mode,                bandwidths,
                        k,                   n,                   kernel,
                        useCovariances};
    score = ROBUSTFIT_SIMD_CALL(score, plainScore)(&in, work.u_.data(), work.row_.data(),
                                                   inliers.data(), &count);
  }
  inliers.resize(count);
  return score / static_cast<double>(pointCount);
}

}  // namespace robustfit
