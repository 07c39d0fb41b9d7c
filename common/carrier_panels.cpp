// The carriers' panels and the projection that reads them.
#include "common/carrier_panels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>  // the vector helpers' memcpy
#include <new>
#include <utility>  // and their index sequences

#include "common/simd.h"
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Without a vector target the panels are never read.
void projectPanelsScalar(const double*, Index, Index, const CarrierPanels&, Index, Index, double*) {
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "common/carrier_panels_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

CarrierPanels makeCarrierPanels(const CarrierSet& data) {
  CarrierPanels panels;
  const Index m = data.carrierDim, f = data.carriersPerPoint;
  const Index groups = data.pointCount / CARRIER_PANEL_WIDTH;
  if (simdTarget() == SimdTarget::Scalar || groups == 0 || m <= 0 || f <= 0) return panels;
  const Index count = groups * f;
  try {
    panels.values.resize(static_cast<std::size_t>(count * m * CARRIER_PANEL_WIDTH));
    panels.rowsUsed.resize(static_cast<std::size_t>(count));
    panels.start.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return {};  // the projections read the carriers instead
  }
  // One pass: each panel's rows in use, then those rows, after the rows
  // kept before it. When every panel keeps every row, that is panel P at
  // P·m·8.
  const bool masked = m <= CARRIER_PANEL_MASKED_ROWS;
  const std::uint64_t all =
      m < CARRIER_PANEL_MASKED_ROWS ? (std::uint64_t{1} << m) - 1 : ~std::uint64_t{0};
  const double* sources[CARRIER_PANEL_WIDTH];
  std::size_t kept = 0;
  for (Index panel = 0; panel < count; ++panel) {
    const Index s = panel / groups, g = panel % groups;
    std::uint64_t used = masked ? 0 : all;
    for (Index p = 0; p < CARRIER_PANEL_WIDTH; ++p) {
      sources[p] = data.carriers + ((g * CARRIER_PANEL_WIDTH + p) * f + s) * m;
      if (masked)
        for (Index l = 0; l < m; ++l)
          if (sources[p][l] != 0.0) used |= std::uint64_t{1} << l;
    }
    panels.rowsUsed[static_cast<std::size_t>(panel)] = used;
    panels.start[static_cast<std::size_t>(panel)] = kept;
    if (used != all) panels.leavesOutRows = true;
    for (Index l = 0; l < m; ++l) {
      if (masked && ((used >> l) & 1u) == 0) continue;
      double* row = panels.values.data() + kept;
      for (Index p = 0; p < CARRIER_PANEL_WIDTH; ++p) row[p] = sources[p][l];
      kept += CARRIER_PANEL_WIDTH;
    }
  }
  // Panels of zeros alone still need an address; shrinking keeps it.
  panels.values.resize(std::max<std::size_t>(kept, 1));
  return panels;
}

Index panelGroupsFor(const double* theta, int k, const CarrierSet& data) {
  if (data.carrierPanels == nullptr || simdTarget() == SimdTarget::Scalar) return 0;
  // The panels leave out rows of ±0, whose products with ∞ or NaN are NaN.
  if (!allFinite(theta, Index{data.carrierDim} * k)) return 0;
  return data.pointCount / CARRIER_PANEL_WIDTH;
}

void projectPointsFrom(const double* theta, int k, const CarrierSet& data, Index firstPoint,
                       double* c) {
  const Index f = data.carriersPerPoint, done = firstPoint * f;
  multiplyTransposed(theta, MatrixShape{data.carrierDim, k}, data.carriers + done * data.carrierDim,
                     MatrixShape{data.carrierDim, static_cast<int>(data.carrierCount() - done)},
                     c + done * k);
}

void projectCarriers(const double* theta, int k, const CarrierSet& data, double* c) {
  const Index groups = panelGroupsFor(theta, k, data);
  if (groups > 0) {
    ROBUSTFIT_SIMD_CALL(projectPanels, projectPanelsScalar)
    (theta, data.carrierDim, Index{k}, *data.carrierPanels, groups, data.carriersPerPoint, c);
  }
  projectPointsFrom(theta, k, data, groups * CARRIER_PANEL_WIDTH, c);
}

}  // namespace robustfit
