// A copy of the carriers laid out for the vector passes, made once per call
// and read by every projection of all carriers onto a basis. The projection
// is the most frequent pass of a fit (every hypothesis, every cost of a
// refinement); read from the plain carriers, a vector lane needs one
// carrier's m values spread over m·W doubles of memory, gathered or
// transposed for every W carriers, while a panel holds each row of W
// carriers side by side, ready to load.
#pragma once

#include <vector>

#include "common/carrier_set.h"

namespace robustfit {

// Carriers per panel: the widest target's lane count. The narrower ones load
// a panel's row as several vectors.
constexpr int CARRIER_PANEL_WIDTH = 8;

// The panels of `data`: for each whole group g of CARRIER_PANEL_WIDTH
// consecutive carriers, its m rows, row l holding value l of carriers
// g·8 … g·8 + 7 (panels[(g·m + l)·8 + p] = carrier g·8 + p's value l).
// Empty when the plain code is in use (simdTarget() is Scalar), when there
// is no whole group, or when there is no memory for them: the projection
// then reads the carriers themselves, with the same results.
std::vector<double> makeCarrierPanels(const CarrierSet& data);

// C (k × n·f) = θᵀ·X for θ (m × k, column-major) and every carrier X of
// `data`, at c[j·k + i] for carrier j and column i: the bits of
// multiplyTransposed(θ, {m, k}, data.carriers, {m, n·f}, c), which it is when
// data.carrierPanels is null. With panels, the whole groups are read from
// them, the carriers after the last group from data.carriers.
void projectCarriers(const double* theta, int k, const CarrierSet& data, double* c);

}  // namespace robustfit
