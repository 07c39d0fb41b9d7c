// The vector code of selectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// W points at once, lane p for point i + p: for each of its K candidates in
// turn the deviation from the reference, its form (Σ_l v_l², or the row
// w = vᵀ·M and Σ_j w_j·v_j, each summed from 0 in ascending order) and the
// strict comparison with the best so far. Dimensions 1 … 3 are compiled as
// such; others take the plain loops.

template <int Dims, bool Weighted>
void selectPoints(const double* candidates, double* selected, const double* matrices,
                  const double* reference, double* bestValues, int* bestIndices, Index n,
                  Index perPoint) {
  constexpr Index kBlock = Index{Dims} * Dims;
  const Index stride = perPoint * Dims, matrixStride = perPoint * kBlock;
  Vec ref[Dims];
  for (int l = 0; l < Dims; ++l) ref[l] = broadcast(reference[l]);
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    Vec best = broadcast(SELECTION_FLOOR), bestIndex = broadcast(0.0), winner[Dims];
    for (int l = 0; l < Dims; ++l) winner[l] = broadcast(0.0);
    for (Index j = 0; j < perPoint; ++j) {
      const double* c = candidates + (i * perPoint + j) * Dims;
      Vec x[Dims], v[Dims];
      for (int l = 0; l < Dims; ++l) {
        x[l] = loadStrided(c + l, stride, count);
        v[l] = x[l] - ref[l];
      }
      Vec q = broadcast(0.0);
      if (Weighted) {
        const double* m = matrices + (i * perPoint + j) * kBlock;
        for (int col = 0; col < Dims; ++col) {
          Vec w = broadcast(0.0);
          for (int l = 0; l < Dims; ++l)
            w = w + v[l] * loadStrided(m + l + col * Dims, matrixStride, count);
          q = q + w * v[col];
        }
      } else {
        for (int l = 0; l < Dims; ++l) q = q + v[l] * v[l];
      }
      const Mask better = q > best;
      best = select(better, q, best);
      bestIndex = select(better, broadcast(static_cast<double>(j)), bestIndex);
      for (int l = 0; l < Dims; ++l) winner[l] = j == 0 ? x[l] : select(better, x[l], winner[l]);
    }
    storeStrided(bestValues + i, 1, best, count);
    if (bestIndices)
      for (int p = 0; p < count; ++p) bestIndices[i + p] = static_cast<int>(bestIndex[p]);
    if (selected)
      for (int l = 0; l < Dims; ++l) storeStrided(selected + i * Dims + l, Dims, winner[l], count);
  }
}

template <int Dims>
void selectPoints(const double* candidates, double* selected, const double* matrices,
                  const double* reference, double* bestValues, int* bestIndices, Index n,
                  Index perPoint, bool useMatrices) {
  if (useMatrices)
    selectPoints<Dims, true>(candidates, selected, matrices, reference, bestValues, bestIndices,
                             n, perPoint);
  else
    selectPoints<Dims, false>(candidates, selected, matrices, reference, bestValues, bestIndices,
                              n, perPoint);
}

void selectBest(const double* candidates, double* selected, const double* matrices,
                const double* reference, double* bestValues, int* bestIndices, int pointCount,
                int candidatesPerPoint, int dimension, bool useMatrices, double* scratch) {
  const Index n = pointCount, perPoint = candidatesPerPoint;
  switch (dimension) {
    case 1:
      return selectPoints<1>(candidates, selected, matrices, reference, bestValues, bestIndices,
                             n, perPoint, useMatrices);
    case 2:
      return selectPoints<2>(candidates, selected, matrices, reference, bestValues, bestIndices,
                             n, perPoint, useMatrices);
    case 3:
      return selectPoints<3>(candidates, selected, matrices, reference, bestValues, bestIndices,
                             n, perPoint, useMatrices);
    default:
      return plainSelect(candidates, selected, matrices, reference, bestValues, bestIndices,
                         pointCount, candidatesPerPoint, dimension, useMatrices, scratch);
  }
}
