// The carriers a routine works on (robustfit/carrier_set.h), with the dense
// helpers the routines use on them.
#pragma once

#include "common/matrix.h"
#include "robustfit/carrier_set.h"
