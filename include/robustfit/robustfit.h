// Public interface of the robust model-fitting core: host-free procedures on
// plain column-major arrays (entry (i, j) of an r × c matrix is element
// i + j·r). Point numbers are 1-based at this interface, as in the MEX
// routines; they are stored as doubles and truncated toward zero.
//
// Letters: m = carrier length, k = constraints (columns of theta), f =
// carriers per point, n = points, h = points per elemental subset, D =
// number of subsets. A model is theta (m × k, orthonormal columns) and alpha
// (k); an inlier's carriers x satisfy thetaᵀ·x ≈ alpha.
//
// The procedures throw std::invalid_argument on sizes or point numbers
// outside their contract and std::bad_alloc when memory runs out; they keep
// no state and print nothing of their own.
#pragma once

#include "common/carrier_set.h"
#include "common/mean_shift.h"
#include "fit/fit_from_subsets.h"
#include "fraction/inliers_for_fraction.h"
#include "ratio/score_fractions.h"
#include "separate/separate_inliers.h"
