// Best-carrier selection: each point owns K candidate vectors (its projected
// carriers); the one whose deviation from a reference has the largest
// quadratic form stands for the point.
#pragma once

#include "common/matrix.h"

namespace robustfit {

// Every point's best value starts here; a candidate must exceed it.
constexpr double SELECTION_FLOOR = -100.0;

// vᵀ·M·v for the d-vector v and the d × d matrix M (not symmetrised), formed
// as the row w = vᵀ·M followed by Σ_j w_j·v_j, both summed in ascending
// order; without the matrix, Σ_l v_l². The matrix path needs d doubles of
// scratch.
inline double evaluateQuadraticForm(const double* v, const double* matrix, int d, bool useMatrix,
                                    double* scratch) {
  const Index dim = d;
  double value = 0.0;
  if (useMatrix) {
    for (Index j = 0; j < dim; ++j) {
      double w = 0.0;
      for (Index l = 0; l < dim; ++l) w += v[l] * matrix[l + j * dim];
      scratch[j] = w;
    }
    for (Index j = 0; j < dim; ++j) value += scratch[j] * v[j];
  } else {
    for (Index l = 0; l < dim; ++l) value += v[l] * v[l];
  }
  return value;
}

// Doubles of scratch that selectCarriers needs for dimension d.
constexpr Index selectionScratchSize(int d) { return 2 * Index{d}; }

// The choice selectCarriers makes for one point, for callers that consume it
// point by point: among K candidates (K consecutive d-vectors at
// `candidates`; with useMatrices, their K consecutive d × d blocks at
// `matrices`, otherwise never read) the 0-based index of the one whose
// deviation from `reference` has the largest form, strictly above
// SELECTION_FLOOR (ties keep the lowest index, NaN never wins), or 0 when
// none is. `bestValue` receives that form, or the floor. `scratch` holds
// selectionScratchSize(d) doubles.
inline int selectCandidate(const double* candidates, const double* matrices,
                           const double* reference, int candidateCount, int dimension,
                           bool useMatrices, double* scratch, double& bestValue) {
  const Index d = dimension;
  double* deviation = scratch;
  double* row = scratch + d;
  double best = SELECTION_FLOOR;
  int bestIndex = 0;
  for (int j = 0; j < candidateCount; ++j) {
    const double* candidate = candidates + j * d;
    for (Index l = 0; l < d; ++l) deviation[l] = candidate[l] - reference[l];
    const double* matrix = useMatrices ? matrices + j * d * d : nullptr;
    const double q = evaluateQuadraticForm(deviation, matrix, dimension, useMatrices, row);
    if (q > best) {
      best = q;
      bestIndex = j;
    }
  }
  bestValue = best;
  return bestIndex;
}

// For each of the N points, picks among its K candidate columns (point p owns
// columns p·K … p·K + K − 1 of the d × (N·K) array `candidates`) the one whose
// deviation from `reference` has the largest quadratic form, weighted by its
// d × d block of `matrices` when useMatrices is set (otherwise `matrices` is
// never read). Writes the winner's 0-based index to bestIndices[p], its value
// to bestValues[p] and a copy of it to column p of `selected` (d × N).
// Comparisons are strict: ties keep the lowest index, NaN never wins. A point
// none of whose candidates exceeds SELECTION_FLOOR keeps the floor as its
// value and is represented by its first candidate. Nothing is written when
// N·K ≤ 0. `selected` and `bestIndices` may be null when the caller needs
// only the values. `scratch` holds selectionScratchSize(d) doubles.
void selectCarriers(const double* candidates, double* selected, const double* matrices,
                    const double* reference, double* bestValues, int* bestIndices, int pointCount,
                    int candidatesPerPoint, int dimension, bool useMatrices, double* scratch);

}  // namespace robustfit
