// The vector code of the score for one target (see common/simd_dispatch.h);
// no include guard, by design.
//
// W points at once over the columns of the search: each lane's u, form q and
// kernel value κ(q) as the plain loop computes them; the weighted values are
// then added to the score, and the inliers listed, one point at a time in
// point order. k = 1 … 3 is compiled as such; larger k takes the plain loop.

// Points j … j + count − 1 into the score and the list, in point order;
// called with count = W for whole vectors, so that the loop unrolls.
ROBUSTFIT_SIMD_INLINE void addPoints(const Lanes<2>& terms, int count, Index j, double& score,
                                     double* list, std::size_t& listed) {
#pragma GCC unroll 8
  for (int p = 0; p < count; ++p) {
    accumulate(score, terms[0][p]);
    list[listed] = static_cast<double>(j + p + 1);
    listed += terms[1][p] > 0.0 ? 1 : 0;
  }
}

template <int Kernel, int Dims, bool Weighted>
double scoreColumns(const ScoreInput& in, double* list, std::size_t* inlierCount) {
  const MeanShiftSearch& search = *in.search;
  const Index n = in.n, stride = search.stride();
  const double* x = search.coordinates();
  const double* w = search.matrixEntries();
  Vec y[Dims], h[Dims];
  for (int l = 0; l < Dims; ++l) {
    y[l] = broadcast(in.mode[l]);
    h[l] = broadcast(in.bandwidths[l]);
  }
  std::size_t listed = 0;
  double score = 0.0;
  for (Index j = 0; j < n; j += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - j));
    Vec u[Dims];
    for (int l = 0; l < Dims; ++l) u[l] = (y[l] - load(x + l * stride + j)) / h[l];
    Vec q = broadcast(0.0);
    if (Weighted) {
      for (int c = 0; c < Dims; ++c) {
        Vec row = broadcast(0.0);
        for (int l = 0; l < Dims; ++l) row = row + u[l] * load(w + (l + c * Dims) * stride + j);
        q = q + row * u[c];
      }
    } else {
      for (int l = 0; l < Dims; ++l) q = q + u[l] * u[l];
    }
    Vec value;
    if (Kernel == Gaussian) {
      const Vec e = -3.0 * q;
      value = broadcast(0.0);
      for (int p = 0; p < count; ++p) value[p] = gaussianExp(e[p]);
    } else {
      const Mask within = (q > -1.0) & (q < 1.0);
      const Vec r = 1.0 - q;
      const Vec profile = Kernel == Epanechnikov ? r : r * r * r;
      value = select(within, profile, broadcast(0.0));
    }
    Lanes<2> terms;  // w·κ, then κ
    terms.set(0, Weighted ? load(in.weights + j) * value : value);
    terms.set(1, value);
    if (count == W)
      addPoints(terms, W, j, score, list, listed);
    else
      addPoints(terms, count, j, score, list, listed);
  }
  *inlierCount = listed;
  return score;
}

template <int Kernel, int Dims>
double scoreByWeights(const ScoreInput& in, double* list, std::size_t* inlierCount) {
  return in.useCovariances ? scoreColumns<Kernel, Dims, true>(in, list, inlierCount)
                           : scoreColumns<Kernel, Dims, false>(in, list, inlierCount);
}

template <int Dims>
double scoreByKernel(const ScoreInput& in, double* list, std::size_t* inlierCount) {
  if (in.kernel == Epanechnikov) return scoreByWeights<Epanechnikov, Dims>(in, list, inlierCount);
  if (in.kernel == Gaussian) return scoreByWeights<Gaussian, Dims>(in, list, inlierCount);
  return scoreByWeights<Tukey, Dims>(in, list, inlierCount);
}

// plainScore over the search's columns.
double score(const ScoreInput* in, double* u, double* row, double* list,
             std::size_t* inlierCount) {
  if (in->search->filled()) {
    switch (in->k) {
      case 1: return scoreByKernel<1>(*in, list, inlierCount);
      case 2: return scoreByKernel<2>(*in, list, inlierCount);
      case 3: return scoreByKernel<3>(*in, list, inlierCount);
      default: break;
    }
  }
  return plainScore(in, u, row, list, inlierCount);
}

// For k = 1: per point the step's divisor sqrt(1 / det W) and the score's
// weight sqrt(det W), det W = 1·W as determinant() gives it for a 1 × 1
// matrix.
void unitScales(const double* matrices, Index n, double* scales, double* weights) {
  for (Index j = 0; j < n; j += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - j));
    const Vec det = 1.0 * loadStrided(matrices + j, 1, count);
    storeStrided(scales + j, 1, squareRoot(1.0 / det), count);
    storeStrided(weights + j, 1, squareRoot(det), count);
  }
}
