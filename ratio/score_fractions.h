// Inlier-ratio scoring of hypotheses at 40 candidate fractions; its
// interface is public (robustfit/score_fractions.h).
#pragma once

#include "common/carrier_set.h"
#include "robustfit/score_fractions.h"
