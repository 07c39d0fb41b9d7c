// Reading the carrier arguments that several gateways share: carriers with
// their row count m and per-point column count f, and the covariance blocks.
#pragma once

#include "common/carrier_set.h"
#include "common/mex_args.h"

namespace robustfit {
namespace mex {

// carriers (m × (n·f)) at input `carriersInput`, checked against m and f:
// m must equal its row count, n = columns / f must be at least 1 and n·f
// must fit the 32-bit shapes.
CarrierSet readCarriers(const Gateway& gateway, int carriersInput, int carrierDim,
                        int carriersPerPoint);

// With useCovariances, the covariance blocks at input `covariancesInput`
// (a real double array of at least m·m·n·f values) are attached to `data`;
// without, the input is not examined.
void readCovariances(const Gateway& gateway, int covariancesInput, bool useCovariances,
                     CarrierSet& data);

// The elemental subsets at input `subsetsInput`: subsetCount = its column
// count, and subsetCount·h stored point numbers (column t starts at element
// t·h; the row count is not consulted), each in 1 … n after truncation.
const double* readSubsets(const Gateway& gateway, int subsetsInput, int subsetSize,
                          int pointCount, int& subsetCount);

// Warnings for subsets that are read as they are but are likely mistakes, at
// most one of each kind per call; give them checked subsets (readSubsets),
// after every other check and before the core runs.
//   warnSubsetShape     "<routine>:subsetShape" when hypotheses holds at
//                       least one subset and its row count is not h: its
//                       elements are still read as h-long runs, one subset
//                       per column (a D × h matrix of subsets as rows is the
//                       usual cause).
//   warnRepeatedPoints  "<routine>:repeatedPoint" when a subset names a
//                       point more than once (after truncation); the message
//                       gives the first such subset and how many there are.
void warnSubsetShape(const Gateway& gateway, int subsetsInput, int subsetSize, int subsetCount);
void warnRepeatedPoints(const Gateway& gateway, int subsetsInput, const char* name,
                        const double* numbers, int subsetSize, int subsetCount);

}  // namespace mex
}  // namespace robustfit
