// Inlier-ratio scoring: for every hypothesis and each of 40 candidate inlier
// fractions, a score that sets the number of points the fraction covers
// against the square root of their summed residuals.
#pragma once

#include <array>

#include "robustfit/carrier_set.h"

namespace robustfit {

constexpr int FRACTION_COUNT = 40;
constexpr double FRACTION_STEP = 0.025;

// t[0] = 0.025, t[l] = t[l−1] + 0.025 by running double addition: the rounded
// running sums (t[9] = 0.24999999999999997, t[39] = 1.0000000000000004), not
// 0.025·(l + 1).
std::array<double, FRACTION_COUNT> fractionTable();

// Fills fractionScores (D × 40, column-major): entry (d, l) scores hypothesis
// d (the h stored point numbers at hypotheses[d·h …], 1-based, truncated) at
// fraction t[l]. Each hypothesis is built as fitFromSubsets builds it; each
// point's residual is its selected carrier's quadratic form about the
// offset; with the residuals sorted ascending and r[i] the sum of the i + 1
// smallest, idx = ⌊n·t[l]⌋ clamped to n − 1 and the score is
// (idx − h) / (√r[idx] + scoreOffset), or 0 when idx = 0.
// Requires 1 ≤ k ≤ m, f ≥ 1, h ≥ 1 and point numbers in 1 … n (on a point
// number outside, the scores are left unspecified).
// The hypotheses are scored on up to numThreads threads (robustfit/threads.h:
// 0 chooses from the size of the call, a positive count is used as given;
// ROBUSTFIT_NUM_THREADS caps both), each writing its own rows: the scores
// are the same for every count.
void scoreFractions(const CarrierSet& data, int constraintCount, const double* hypotheses,
                    int subsetSize, int hypothesisCount, bool skipCentering, double scoreOffset,
                    double* fractionScores, int numThreads = 0);

}  // namespace robustfit
