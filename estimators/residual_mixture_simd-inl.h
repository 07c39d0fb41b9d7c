// The vector code of the residual model's expectation step for one target
// (see common/simd_dispatch.h); no include guard, by design.
//
// Eight running sums per quantity, point i feeding sum i mod 8, whatever the
// lane count (8 / W vectors of them), and mixtureExp's arithmetic lane by
// lane: every target computes the bits of the plain code.

typedef unsigned long long Bits __attribute__((vector_size(8 * W)));

ROBUSTFIT_SIMD_INLINE Bits bitsOf(const Vec& v) {
  Bits b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

ROBUSTFIT_SIMD_INLINE Vec fromBits(const Bits& b) {
  Vec v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// mixtureExp of each lane (estimators/residual_mixture.cpp), step for step.
ROBUSTFIT_SIMD_INLINE Vec expLanes(const Vec& y) {
  const Mask low = y < EXP_LOW, high = y > EXP_HIGH;
  const Vec x = select(low, broadcast(EXP_LOW), select(high, broadcast(EXP_HIGH), y));
  const Vec t = x * LOG2_E + EXP_SHIFTER;
  const Vec kd = t - EXP_SHIFTER;
  const Vec r = (x - kd * LN2_HIGH) - kd * LN2_LOW;
  const Vec rr = r * r;
  const Vec p = r * ((EXP_P0 * rr + EXP_P1) * rr + EXP_P2);
  const Vec q = ((EXP_Q0 * rr + EXP_Q1) * rr + EXP_Q2) * rr + EXP_Q3;
  const Vec e = 1.0 + 2.0 * (p / (q - p));
  const Bits k = bitsOf(t) - bitsOf(broadcast(EXP_SHIFTER));
  const Vec scaled = e * fromBits((k + 1023u) << 52);
  return select(low, broadcast(0.0), select(high, broadcast(HUGE_VAL), scaled));
}

ROBUSTFIT_SIMD_INLINE void expectationLanes(const double* squares, Index begin, Index end,
                                            double logRatio0, double halfInverseVariance,
                                            double odds, double* sums) {
  constexpr int B = EM_LANES / W;
  Vec weights[B], weighted[B];
  for (int b = 0; b < B; ++b) weights[b] = weighted[b] = broadcast(0.0);
  const Vec h = broadcast(halfInverseVariance), c = broadcast(logRatio0), o = broadcast(odds);
  Index i = begin;
  for (; i + EM_LANES <= end; i += EM_LANES) {
    for (int b = 0; b < B; ++b) {
      const Vec r2 = load(squares + i + b * W);
      const Vec w = 1.0 / (1.0 + o * expLanes(r2 * h - c));
      weights[b] += w;
      weighted[b] += w * r2;
    }
  }
  if (i < end) {
    for (int b = 0; b < B; ++b) {
      const Index first = i + b * W;
      const int count = static_cast<int>(std::clamp<Index>(end - first, 0, W));
      if (count == 0) break;
      const Vec r2 = loadStrided(squares + first, 1, count);
      Vec w = 1.0 / (1.0 + o * expLanes(r2 * h - c));
      for (int p = count; p < W; ++p) w[p] = 0.0;
      weights[b] += w;
      weighted[b] += w * r2;
    }
  }
  Lanes<2 * B> lanes;
  for (int b = 0; b < B; ++b) {
    lanes.set(b, weights[b]);
    lanes.set(B + b, weighted[b]);
  }
  double w8[EM_LANES], s8[EM_LANES];
  for (int b = 0; b < B; ++b)
    for (int p = 0; p < W; ++p) {
      w8[b * W + p] = lanes[b][p];
      s8[b * W + p] = lanes[B + b][p];
    }
  addLanes(w8, s8, sums);
}
