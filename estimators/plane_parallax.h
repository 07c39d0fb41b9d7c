// The plane-and-parallax rival of a fitted fundamental matrix: when a plane
// explains most of F's inliers (planeDominates, estimators/two_view_checks.h),
// F's off-plane part may rest on a few matches, so F is re-estimated from the
// plane's homography and pairs of matches off it
// (fundamentalFromPlaneAndParallax), each candidate tested against chance
// (estimators/a_contrario.h); the most meaningful, refitted to its group, is
// the rival the caller weighs against F.
#pragma once

#include <vector>

#include "estimators/a_contrario.h"
#include "estimators/estimation_problem.h"

namespace robustfit {

// A plane dominates F's inliers when it explains this share of them.
constexpr double PARALLAX_MIN_PLANE_SHARE = 0.5;
// Pairs of off-plane matches tried, at most.
constexpr int PARALLAX_MAX_PAIRS = 600;

struct ParallaxRival {
  std::vector<double> model;  // F in pixels, 3 × 3 column-major; empty: none
  Meaningfulness test;        // its test on the points
  double planeShare = 0.0;    // the share of F's inliers its plane explains
  int pairs = 0;              // pairs of off-plane matches tried
};

// problem: the fundamental problem of x1, x2 (pointCount × 2 pixel
//   coordinates, column-major); f: its fitted F; inliers: pointCount entries,
//   nonzero for F's inliers; threshold > 0: F's inlier bound in pixels, also
//   the plane's; points: the distinct points the test reads (0-based);
//   floor ≥ 0 as in NfaTest. No rival when no plane dominates.
// Throws std::invalid_argument for null pointers, a threshold not above 0,
// or a point outside 0 … pointCount − 1.
ParallaxRival planeParallaxRival(const EstimationProblem& problem, const double* x1,
                                 const double* x2, int pointCount, const double* f,
                                 const unsigned char* inliers, double threshold,
                                 const std::vector<int>& points, double floor,
                                 std::uint64_t seed);

}  // namespace robustfit
