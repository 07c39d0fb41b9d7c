// The vector code of the optimizer's line cost for one constraint, for one
// target (see common/simd_dispatch.h); no include guard, by design.
//
// W points at once, lane p for point i + p: the carrier chosen about alpha
// (the forms of the deviations and their strict comparison, as
// selectCandidate makes them; a single carrier is the choice without a
// form), its scaled residual r, u = M·r (or r), q = r·u and κ(q), as
// chosenCarrier, formValueOf and kernelValue compute them. The values are
// then added to the score one point at a time in point order.

// κ(q) of each lane; lanes from `count` on are left 0 where they would cost
// a library call.
template <int Kernel>
ROBUSTFIT_SIMD_INLINE Vec kernelValues(const Vec& q, int count) {
  if (Kernel == Gaussian) {
    const Vec x = -3.0 * q;
    Vec value = broadcast(0.0);
    for (int p = 0; p < count; ++p) value[p] = std::exp(x[p]);
    return value;
  }
  const Mask inSupport = (q > -1.0) & (q < 1.0);
  const Vec complement = 1.0 - q;
  const Vec profile =
      Kernel == Epanechnikov ? complement : complement * complement * complement;
  return select(inSupport, profile, broadcast(0.0));
}

// Carrier J (0 or 1) of W points whose two carriers' values lie
// interleaved at source[0 … 2W): two loads instead of W single ones.
template <int J>
ROBUSTFIT_SIMD_INLINE Vec slotOfPairs(const double* source) {
  return everyOther<J>(load(source), load(source + W));
}

template <int Kernel, bool Weighted>
double costPoints(const CostInput& in) {
  const Index n = in.n, f = in.f;
  const Vec alpha = broadcast(in.alpha), h = broadcast(in.bandwidth);
  double score = 0.0;
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    const double* z0 = in.projections + i * f;
    const double* m0 = Weighted ? in.matrices + i * f : nullptr;
    // Two candidates per point (a homography's two rows) come as pairs.
    const bool pairs = f == 2 && count == W;
    Vec zPair[2], mPair[2];
    if (pairs) {
      zPair[0] = slotOfPairs<0>(z0);
      zPair[1] = slotOfPairs<1>(z0);
      if (Weighted) {
        mPair[0] = slotOfPairs<0>(m0);
        mPair[1] = slotOfPairs<1>(m0);
      }
    }
    Vec z = pairs ? zPair[0] : loadStrided(z0, f, count);
    Vec w = !Weighted ? broadcast(0.0) : pairs ? mPair[0] : loadStrided(m0, f, count);
    if (f > 1) {
      // The first candidate is the choice until one's form exceeds the floor
      // and every one before.
      Vec best = broadcast(SELECTION_FLOOR);
      for (Index j = 0; j < f; ++j) {
        const Vec c = pairs ? zPair[j] : loadStrided(z0 + j, f, count);
        const Vec v = c - alpha;
        Vec form;
        Vec m = broadcast(0.0);
        if (Weighted) {
          m = pairs ? mPair[j] : loadStrided(m0 + j, f, count);
          form = broadcast(0.0) + (broadcast(0.0) + v * m) * v;
        } else {
          form = broadcast(0.0) + v * v;
        }
        const Mask better = form > best;
        best = select(better, form, best);
        z = select(better, c, z);
        if (Weighted) w = select(better, m, w);
      }
    }
    const Vec r = (z - alpha) / h;
    const Vec q = Weighted ? broadcast(0.0) + r * (broadcast(0.0) + w * r) : broadcast(0.0) + r * r;
    Lanes<1> values;
    values.set(0, kernelValues<Kernel>(q, count));
#pragma GCC unroll 8
    for (int p = 0; p < count; ++p) accumulate(score, values[0][p]);
  }
  return score;
}

// Σ κ(q_i) over the points for k = 1, as GrassmannOptimizer::scoreAbout<1>.
double costScore(const CostInput* in) {
  const bool weighted = in->useCovariances;
  switch (in->kernel) {
    case Epanechnikov:
      return weighted ? costPoints<Epanechnikov, true>(*in) : costPoints<Epanechnikov, false>(*in);
    case Gaussian:
      return weighted ? costPoints<Gaussian, true>(*in) : costPoints<Gaussian, false>(*in);
    case Tukey:
      return weighted ? costPoints<Tukey, true>(*in) : costPoints<Tukey, false>(*in);
    default:
      return 0.0;
  }
}
