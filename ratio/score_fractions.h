// Inlier-ratio scoring of hypotheses at 40 candidate fractions; its
// interface is public (robustfit/score_fractions.h).
#pragma once

#include "common/carrier_set.h"
#include "robustfit/score_fractions.h"

namespace robustfit {

// The same scores as scoreFractions for hypotheses whose bases the caller
// found: where hasBasis[d] is set, hypothesis d's theta is bases[d·m·k …]
// (m × k, orthonormal columns; hypothesisFromBasis) instead of the subset's
// SVD, otherwise it is built as scoreFractions builds it. A basis that
// spans the subset's SVD's (a minimal subset's null space, found by
// elimination) gives the same scores but for rounding, at a fraction of the
// SVD's cost.
void scoreFractionsOfBases(const CarrierSet& data, int constraintCount, const double* hypotheses,
                           const double* bases, const unsigned char* hasBasis, int subsetSize,
                           int hypothesisCount, bool skipCentering, double scoreOffset,
                           double* fractionScores, int numThreads = 0);

}  // namespace robustfit
