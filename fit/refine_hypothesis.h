// Local refinement of a promising hypothesis: its basis and offset are
// optimized on the Grassmann manifold, the result is re-scored like a fresh
// hypothesis, and it is kept only when it scores strictly higher.
#pragma once

#include <vector>

#include "common/carrier_set.h"
#include "common/mean_shift.h"
#include "robustfit/report.h"

namespace robustfit {

// A hypothesis is refined when its score exceeds REFINE_RATIO × the best
// score so far (strictly).
constexpr double REFINE_RATIO = 0.9;

// Everything refineHypothesis needs besides the hypothesis itself, sized and
// configured once per fit and reused for every refinement.
//   data            the carriers (borrowed for the workspace's lifetime);
//   bandwidths      k nonzero values (borrowed);
//   projCovInverses k × k per carrier for the hypothesis being refined
//                   (borrowed; read by the optimizer, then overwritten with
//                   the values for the refined basis); unused without
//                   covariances.
class RefineWorkspace {
 public:
  RefineWorkspace(const CarrierSet& data, int constraintCount, const double* bandwidths,
                  double* projCovInverses, KernelType kernel, bool skipCentering);
  ~RefineWorkspace();
  RefineWorkspace(const RefineWorkspace&) = delete;
  RefineWorkspace& operator=(const RefineWorkspace&) = delete;

  // Projections read these panels of the carriers from now on (null: the
  // carriers); the same results either way.
  void useCarrierPanels(const CarrierPanels* carrierPanels);

  // Serves other carriers of the same sizes (n, m, f, covariances or not)
  // from now on, with their bandwidths, kernel and skipCentering, keeping
  // its arrays and the projCovInverses it borrows.
  void rebind(const CarrierSet& data, const double* bandwidths, KernelType kernel,
              bool skipCentering);

 private:
  friend void refineHypothesis(double&, double*, double*, std::vector<double>&, RefineWorkspace&,
                               const ReportSink&);
  struct State;
  State* state_;
};

// Refines one hypothesis in place: score, theta (m × k), mode (k) and the
// inlier list (1-based, increasing, as doubles) are replaced when the
// refined model scores strictly higher; otherwise they are left as they
// were. Hands two lines to `report`, in this order:
//   "Number of Grassmann iterations = %d\n"
//   "scoreBefore = %f, nInliersBefore = %d, scoreAfter = %f, nInliersAfter = %d\n"
void refineHypothesis(double& score, double* theta, double* mode, std::vector<double>& inliers,
                      RefineWorkspace& work, const ReportSink& report);

}  // namespace robustfit
