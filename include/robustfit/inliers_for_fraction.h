// The inlier set that belongs to a given inlier fraction: the ⌊n·φ⌋ points
// with the smallest residuals against one elemental subset's hypothesis.
#pragma once

#include "robustfit/carrier_set.h"

namespace robustfit {

// c = ⌊n·φ⌋, with n converted to double and multiplied by φ before the
// truncation (n = 100, φ = 0.29 gives 28).
int fractionCount(int pointCount, double inlierFraction);

// Whether φ is a usable fraction for n points: φ ≥ 0 and ⌊n·φ⌋ ≤ n, with
// the product formed as fractionCount forms it. That is all of [0, 1] and a
// little beyond 1: every fraction scoreFractions scores, whose last running
// sum is 1.0000000000000004, covers all n points (n ≤ INT_MAX). NaN fails.
bool fractionFits(int pointCount, double inlierFraction);

// The largest φ that fractionFits accepts for n ≥ 1 points (just below
// (n + 1) / n); DBL_MAX for n < 1.
double largestFraction(int pointCount);

// Builds the hypothesis of `subset` (h stored point numbers, 1-based,
// truncated) as fitFromSubsets builds it, measures every point's residual
// (its selected carrier's quadratic form about the hypothesis' starting
// offset), sorts the residuals with the core's quicksort (not stable) and
// writes:
//   inlierIndices: c = fractionCount(n, φ) doubles, the 1-based numbers of
//                  the c points with the smallest residuals, in order of
//                  increasing residual (ties in the sort's order);
//   theta:         m × k, the subset's basis.
// Requires fractionFits(n, φ) (std::invalid_argument otherwise), 1 ≤ k ≤ m,
// f ≥ 1, h ≥ 1 and point numbers in 1 … n.
void inliersForFraction(const CarrierSet& data, int constraintCount, const double* subset,
                        int subsetSize, bool skipCentering, double inlierFraction,
                        double* inlierIndices, double* theta);

}  // namespace robustfit
