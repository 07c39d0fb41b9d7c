// Best-carrier selection about a reference vector.
#include "common/carrier_selection.h"

#include <algorithm>

namespace robustfit {

void selectCarriers(const double* candidates, double* selected, const double* matrices,
                    const double* reference, double* bestValues, int* bestIndices, int pointCount,
                    int candidatesPerPoint, int dimension, bool useMatrices, double* scratch) {
  const Index n = pointCount, perPoint = candidatesPerPoint, d = dimension;
  if (n <= 0 || perPoint <= 0) return;
  double* deviation = scratch;
  double* row = scratch + d;
  for (Index p = 0; p < n; ++p) {
    double best = SELECTION_FLOOR;
    int bestIndex = 0;
    for (Index j = 0; j < perPoint; ++j) {
      const Index c = p * perPoint + j;
      const double* candidate = candidates + c * d;
      for (Index l = 0; l < d; ++l) deviation[l] = candidate[l] - reference[l];
      const double* matrix = useMatrices ? matrices + c * d * d : nullptr;
      const double q = evaluateQuadraticForm(deviation, matrix, dimension, useMatrices, row);
      if (q > best) {
        best = q;
        bestIndex = static_cast<int>(j);
      }
    }
    bestValues[p] = best;
    if (bestIndices) bestIndices[p] = bestIndex;
    if (selected) {
      const double* winner = candidates + (p * perPoint + bestIndex) * d;
      std::copy(winner, winner + d, selected + p * d);
    }
  }
}

}  // namespace robustfit
