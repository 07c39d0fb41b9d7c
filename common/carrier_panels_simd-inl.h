// The vector code of projectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// Vector v holds carriers v·W … v·W + W − 1, row l of them at
// panels[(g·r + l)·8 + q·W] with g = v / (8 / W) and q = v mod (8 / W). Each
// lane adds its carrier's products to its own sum one row after another,
// from 0, as the plain loop does; UNROLL vectors run side by side, so that
// their sums' additions, which depend on one another only within a vector,
// overlap.

constexpr Index UNROLL = 4;

ROBUSTFIT_SIMD_INLINE const double* panelVector(const double* panels, Index r, Index v) {
  constexpr Index V = CARRIER_PANEL_WIDTH / W;
  return panels + (v / V) * r * CARRIER_PANEL_WIDTH + (v % V) * W;
}

void projectPanels(const double* a, Index r, Index outputs, const double* panels, Index groups,
                   double* c) {
  const Index vectors = groups * (CARRIER_PANEL_WIDTH / W);
  for (Index i = 0; i < outputs; ++i) {
    const double* ai = a + i * r;
    Index v = 0;
    for (; v + UNROLL <= vectors; v += UNROLL) {
      const double* rows[UNROLL];
      Vec sums[UNROLL];
      for (Index u = 0; u < UNROLL; ++u) {
        rows[u] = panelVector(panels, r, v + u);
        sums[u] = broadcast(0.0);
      }
      for (Index l = 0; l < r; ++l) {
        const Vec weight = broadcast(ai[l]);
        for (Index u = 0; u < UNROLL; ++u)
          sums[u] = sums[u] + weight * load(rows[u] + l * CARRIER_PANEL_WIDTH);
      }
      for (Index u = 0; u < UNROLL; ++u)
        storeStrided(c + (v + u) * W * outputs + i, outputs, sums[u]);
    }
    for (; v < vectors; ++v) {
      const double* row = panelVector(panels, r, v);
      Vec sum = broadcast(0.0);
      for (Index l = 0; l < r; ++l)
        sum = sum + broadcast(ai[l]) * load(row + l * CARRIER_PANEL_WIDTH);
      storeStrided(c + v * W * outputs + i, outputs, sum);
    }
  }
}
