// Placeholder until the Grassmann refinement lands: refusing is better than
// silently skipping a requested refinement.
#include "fit/refine_hypothesis.h"

#include <stdexcept>

namespace robustfit {

struct RefineWorkspace::State {};

RefineWorkspace::RefineWorkspace(const CarrierSet&, int, const double*, double*, KernelType, bool)
    : state_(nullptr) {
  throw std::logic_error("hypothesis refinement is not available in this build");
}

RefineWorkspace::~RefineWorkspace() { delete state_; }

void refineHypothesis(double&, double*, double*, std::vector<double>&, RefineWorkspace&,
                      const ReportSink&) {
  throw std::logic_error("hypothesis refinement is not available in this build");
}

}  // namespace robustfit
