// Inlier separation for a fitted model (theta, alpha): every point is
// represented by its carrier projected farthest from alpha, mean shift runs
// from each representative, and a point is an inlier when its run ends near
// alpha.
#pragma once

#include <vector>

#include "robustfit/carrier_set.h"
#include "robustfit/kernel.h"

namespace robustfit {

// A run goes on only while its last step is strictly longer than this
// (Euclidean norm) ...
constexpr double SEPARATION_STEP_TOLERANCE = 0.01;
// ... and makes at most this many steps.
constexpr int SEPARATION_MAX_STEPS = 10;

// Decides which of the n = data.pointCount points are inliers of the model:
//   theta       m × k, column-major (m = data.carrierDim, k = constraintCount,
//               1 ≤ k ≤ m); used as given, orthonormality is not checked;
//   alpha       k values, the model offset in the projected space;
//   bandwidths  k finite, nonzero per-dimension kernel bandwidths;
//   kernel      the mean-shift kernel.
// The procedure:
//   1. Z = thetaᵀ·carriers (k × n·f). With data.useCovariances, P_c =
//      pseudo-inverse of thetaᵀ·C_c·theta for every carrier c.
//   2. Each point is represented by the carrier whose deviation from alpha
//      has the largest quadratic form (weighted by P_c with covariances,
//      plain squared length otherwise; ties keep the first carrier).
//   3. With covariances, a representative r with d = r − alpha is moved along
//      its ray from alpha to r = H·d/G + alpha, G = ‖d‖, H = sqrt(dᵀ·P·d), so
//      that its Euclidean distance to alpha is its weighted distance. One
//      lying on alpha (G = 0) has weighted distance 0 and stays on alpha.
//   4. From every representative, mean shift over all representatives (no
//      covariance weighting) until a step is not longer than
//      SEPARATION_STEP_TOLERANCE or SEPARATION_MAX_STEPS steps are made. The
//      point is an inlier when the end point y has ‖y − alpha‖ ≤ ‖bandwidths‖
//      (a point exactly at that distance is in).
// The runs never move the representatives, so they are independent of one
// another: they run on up to numThreads threads (robustfit/threads.h: 0
// chooses from the size of the call, a positive count is used as given;
// ROBUSTFIT_NUM_THREADS caps both), with the same result for every count.
// Writes the 1-based numbers of the inliers in increasing order to
// inlierIndices (room for n values) and returns their count; n = 0 gives 0.
// Throws std::invalid_argument for sizes or bandwidths outside this contract.
int separateInliers(const CarrierSet& data, const double* theta, int constraintCount,
                    const double* alpha, const double* bandwidths, KernelType kernel,
                    double* inlierIndices, int numThreads = 0);

// As above, returning the inlier numbers (as doubles, increasing).
std::vector<double> separateInliers(const CarrierSet& data, const double* theta,
                                    int constraintCount, const double* alpha,
                                    const double* bandwidths, KernelType kernel,
                                    int numThreads = 0);

}  // namespace robustfit
