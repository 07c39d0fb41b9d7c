// A copy of the carriers laid out for the vector passes, made once per call
// and read by every projection of all carriers onto a basis. The projection
// is the most frequent pass of a fit (every hypothesis, every cost of a
// refinement); read from the plain carriers, a vector lane needs one
// carrier's m values spread over m·W doubles of memory, gathered or
// transposed for every W carriers, while a panel holds each row of W
// carriers side by side, ready to load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/carrier_set.h"

namespace robustfit {

// Points per panel: the widest target's lane count. The narrower ones load
// a panel's row as several vectors.
constexpr int CARRIER_PANEL_WIDTH = 8;

// Rows a panel's mask of rows can describe.
constexpr int CARRIER_PANEL_MASKED_ROWS = 64;

// The panels of a carrier set. For each whole group g of CARRIER_PANEL_WIDTH
// consecutive points (G groups) and each carrier slot s < f, panel
// P = s·G + g holds carrier s of those points, row by row, leaving out the
// rows whose 8 values are all ±0: its e-th row kept is values[start[P] +
// e·8 + p] = value l of carrier (g·8 + p)·f + s, l the e-th bit set in
// rowsUsed[P]. A slot's carriers often share their exact zeros (a
// homography's two rows of its linear constraint have three each), and
// products with ±0 add nothing to a sum that starts at +0: a projection of
// a homography's carriers reads and computes a third less.
//
// When every panel keeps every row (none has a row of ±0, or m > 64),
// panel P starts at P·m·8 and the projection runs the plain loop over all
// rows, which costs less per row.
struct CarrierPanels {
  std::vector<double> values;
  std::vector<std::size_t> start;  // per panel
  // Per panel, bit l set when row l holds a value other than ±0 (a NaN
  // included); read when leavesOutRows.
  std::vector<std::uint64_t> rowsUsed;
  bool leavesOutRows = false;

  bool empty() const { return values.empty(); }
};

// The panels of `data`. Empty when the plain code is in use (simdTarget()
// is Scalar), when there is no whole group, or when there is no memory for
// them: the projection then reads the carriers themselves, with the same
// results.
CarrierPanels makeCarrierPanels(const CarrierSet& data);

// C (k × n·f) = θᵀ·X for θ (m × k, column-major) and every carrier X of
// `data`, at c[j·k + i] for carrier j and column i: the bits of
// multiplyTransposed(θ, {m, k}, data.carriers, {m, n·f}, c), which it is when
// data.carrierPanels is null. With panels, the whole groups are read from
// them, the carriers of the points after the last group from data.carriers.
// A row left out of a panel is ±0 times a finite entry of θ, a ±0 product,
// and a sum from +0 is never −0 (in round-to-nearest s + t is −0 only when
// both are), so s + (±0) is s. When θ has an entry that is not finite
// (0·∞ is NaN) the carriers are read instead.
void projectCarriers(const double* theta, int k, const CarrierSet& data, double* c);

// The whole groups of points whose projections onto θ projectCarriers reads
// from the panels (0 when it reads every carrier itself), and the rest of
// its work: the projections of the carriers of points firstPoint … n − 1
// from data.carriers, at the same places of c. A pass that reads the panels
// itself for the groups' points gets projectCarriers' bits from the two.
Index panelGroupsFor(const double* theta, int k, const CarrierSet& data);
void projectPointsFrom(const double* theta, int k, const CarrierSet& data, Index firstPoint,
                       double* c);

}  // namespace robustfit
