// Inlier separation for a fitted model; its interface is public
// (robustfit/separate_inliers.h).
#pragma once

#include "common/carrier_set.h"
#include "common/mean_shift.h"
#include "robustfit/separate_inliers.h"
