// The robust model fit over elemental subsets; its interface is public
// (robustfit/fit_from_subsets.h).
#pragma once

#include "common/carrier_set.h"
#include "common/mean_shift.h"
#include "robustfit/fit_from_subsets.h"
