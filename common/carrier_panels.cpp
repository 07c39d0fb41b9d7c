// The carriers' panels and the projection that reads them.
#include "common/carrier_panels.h"

#include <cstddef>
#include <cstring>  // the vector helpers' memcpy
#include <new>
#include <utility>  // and their index sequences

#include "common/simd.h"
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Without a vector target the panels are never read.
void projectPanelsScalar(const double*, Index, Index, const double*, Index, double*) {}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "common/carrier_panels_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

// The result must outlive each use of a CarrierSet whose carrierPanels points into it, since that
// view owns nothing.
std::vector<double> makeCarrierPanels(const CarrierSet& data) {
  std::vector<double> panels;
  const Index m = data.carrierDim;
  // Rounds down: 21 carriers give 2 groups, and the last 5 are left out of the panels.
  const Index groups = data.carrierCount() / CARRIER_PANEL_WIDTH;
  if (simdTarget() == SimdTarget::Scalar || groups == 0 || m <= 0) return panels;
  try {
    panels.resize(static_cast<std::size_t>(groups * m * CARRIER_PANEL_WIDTH));
  } catch (const std::bad_alloc&) {
    return {};  // the projections read the carriers instead
  }
  for (Index g = 0; g < groups; ++g) {
    double* panel = panels.data() + g * m * CARRIER_PANEL_WIDTH;
    const double* source = data.carriers + g * CARRIER_PANEL_WIDTH * m;
    // Transposes the group so that equal rows of its carriers become adjacent: with m = 3, value l
    // = 1 of carrier p = 2 moves from source[7] to panel[10].
    for (Index p = 0; p < CARRIER_PANEL_WIDTH; ++p)
      for (Index l = 0; l < m; ++l) panel[l * CARRIER_PANEL_WIDTH + p] = source[p * m + l];
  }
  return panels;
}

void projectCarriers(const double* theta, int k, const CarrierSet& data, double* c) {
  const Index m = data.carrierDim, count = data.carrierCount();
  // The target is tested even when panels exist, because projectPanelsScalar writes nothing; zero
  // groups sends every carrier through multiplyTransposed below.
  const Index groups = data.carrierPanels != nullptr && simdTarget() != SimdTarget::Scalar
                           ? count / CARRIER_PANEL_WIDTH
                           : 0;
  if (groups > 0) {
    ROBUSTFIT_SIMD_CALL(projectPanels, projectPanelsScalar)
    (theta, m, Index{k}, data.carrierPanels, groups, c);
  }
  // First carrier not yet projected: 21 carriers with panels and k = 2 give done = 16, so the last
  // 5 results start at c + 32.
  const Index done = groups * CARRIER_PANEL_WIDTH;
  multiplyTransposed(theta, MatrixShape{data.carrierDim, k}, data.carriers + done * m,
                     MatrixShape{data.carrierDim, static_cast<int>(count - done)}, c + done * k);
}

}  // namespace robustfit
