// Best-carrier selection about a reference vector. The vector code takes W
// points at once, lane p for point i + p, and computes each lane's forms and
// comparisons as the plain loop does.
#include "common/carrier_selection.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// The selection without matrices: the form is Σ_l (c_l − ref_l)², summed
// from 0 in ascending order as evaluateQuadraticForm forms it. With the
// dimension known at compile time (Dims > 0) the loops unroll and the sums
// stay in registers; Dims = 0 takes it from d.
template <int Dims>
void selectUnweighted(const double* candidates, double* selected, const double* reference,
                      double* bestValues, int* bestIndices, Index n, Index perPoint, Index d) {
  const Index dim = Dims > 0 ? Index{Dims} : d;
  for (Index p = 0; p < n; ++p) {
    double best = SELECTION_FLOOR;
    Index bestIndex = 0;
    const double* first = candidates + p * perPoint * dim;
    for (Index j = 0; j < perPoint; ++j) {
      const double* c = first + j * dim;
      double q = 0.0;
      for (Index l = 0; l < dim; ++l) {
        const double v = c[l] - reference[l];
        q += v * v;
      }
      if (q > best) {
        best = q;
        bestIndex = j;
      }
    }
    bestValues[p] = best;
    if (bestIndices) bestIndices[p] = static_cast<int>(bestIndex);
    if (selected) {
      const double* winner = first + bestIndex * dim;
      for (Index l = 0; l < dim; ++l) selected[p * dim + l] = winner[l];
    }
  }
}

// selectCarriers for N·K > 0 with the plain loops.
void plainSelect(const double* candidates, double* selected, const double* matrices,
                 const double* reference, double* bestValues, int* bestIndices, int pointCount,
                 int candidatesPerPoint, int dimension, bool useMatrices, double* scratch) {
  const Index n = pointCount, perPoint = candidatesPerPoint, d = dimension;
  if (!useMatrices) {
    switch (d) {
      case 1:
        return selectUnweighted<1>(candidates, selected, reference, bestValues, bestIndices, n,
                                   perPoint, d);
      case 2:
        return selectUnweighted<2>(candidates, selected, reference, bestValues, bestIndices, n,
                                   perPoint, d);
      case 3:
        return selectUnweighted<3>(candidates, selected, reference, bestValues, bestIndices, n,
                                   perPoint, d);
      default:
        return selectUnweighted<0>(candidates, selected, reference, bestValues, bestIndices, n,
                                   perPoint, d);
    }
  }
  for (Index p = 0; p < n; ++p) {
    const Index first = p * perPoint;
    double best = SELECTION_FLOOR;
    const int bestIndex =
        selectCandidate(candidates + first * d, matrices + first * d * d, reference,
                        candidatesPerPoint, dimension, true, scratch, best);
    bestValues[p] = best;
    if (bestIndices) bestIndices[p] = bestIndex;
    if (selected) {
      const double* winner = candidates + (first + bestIndex) * d;
      std::copy(winner, winner + d, selected + p * d);
    }
  }
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "common/carrier_selection_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

void selectCarriers(const double* candidates, double* selected, const double* matrices,
                    const double* reference, double* bestValues, int* bestIndices, int pointCount,
                    int candidatesPerPoint, int dimension, bool useMatrices, double* scratch) {
  if (pointCount <= 0 || candidatesPerPoint <= 0) return;
  ROBUSTFIT_SIMD_CALL(selectBest, plainSelect)
  (candidates, selected, matrices, reference, bestValues, bestIndices, pointCount,
   candidatesPerPoint, dimension, useMatrices, scratch);
}

}  // namespace robustfit
