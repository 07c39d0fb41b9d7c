// The inlier set of a given inlier fraction for one elemental subset; its
// interface is public (robustfit/inliers_for_fraction.h).
#pragma once

#include "common/carrier_set.h"
#include "robustfit/inliers_for_fraction.h"
