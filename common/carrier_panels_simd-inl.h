// The vector code of projectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// Vector v holds lanes q·W … q·W + W − 1 of panel P = v / (8 / W), with
// q = v mod (8 / W), its e-th kept row at values[start[P] + e·8 + q·W]. Each
// lane adds its carrier's products to its own sum one kept row after
// another, from 0, as the plain loop does over every row. Vectors whose
// panels keep the same rows run side by side, so that their sums'
// additions, which depend on one another only within a vector, overlap.

constexpr Index UNROLL = 4;
constexpr Index VECTORS_PER_PANEL = CARRIER_PANEL_WIDTH / W;

// The rows of θ a panel's kept rows hold, ascending; made again only when
// the next panels keep other rows.
struct RowList {
  int rows[MASKED_ROWS];
  int count = -1;
  std::uint64_t used = 0;

  ROBUSTFIT_SIMD_INLINE void set(std::uint64_t wanted, Index r, bool masked) {
    if (count >= 0 && wanted == used) return;
    used = wanted;
    if (!masked) {
      count = static_cast<int>(r);
      return;
    }
    count = 0;
    for (; wanted != 0; wanted &= wanted - 1) rows[count++] = __builtin_ctzll(wanted);
  }
  ROBUSTFIT_SIMD_INLINE Index row(int e, bool masked) const { return masked ? rows[e] : e; }
};

// The sums of vectors v … v + Count − 1, whose panels keep the rows of
// `list`, for the column ai of θ.
template <int Count, bool Masked>
ROBUSTFIT_SIMD_INLINE void sumVectors(const double* ai, const CarrierPanels& panels,
                                      const RowList& list, Index v, Vec* sums) {
  const double* rows[Count];
  for (int u = 0; u < Count; ++u) {
    const Index w = v + u;
    rows[u] = panels.values.data() + panels.start[static_cast<std::size_t>(w / VECTORS_PER_PANEL)] +
              (w % VECTORS_PER_PANEL) * W;
    sums[u] = broadcast(0.0);
  }
  for (int e = 0; e < list.count; ++e) {
    const Vec weight = broadcast(ai[list.row(e, Masked)]);
    for (int u = 0; u < Count; ++u)
      sums[u] = sums[u] + weight * load(rows[u] + e * CARRIER_PANEL_WIDTH);
  }
}

// The sums of vectors v … v + Count − 1, side by side when their panels
// keep the same rows, one by one otherwise.
template <int Count, bool Masked>
ROBUSTFIT_SIMD_INLINE void sumRun(const double* ai, const CarrierPanels& panels, RowList& list,
                                  Index r, Index v, Vec* sums) {
  const std::uint64_t* used = panels.rowsUsed.data();
  const std::uint64_t first = used[v / VECTORS_PER_PANEL];
  bool same = true;
  for (int u = 1; u < Count; ++u) same = same && used[(v + u) / VECTORS_PER_PANEL] == first;
  if (same) {
    list.set(first, r, Masked);
    sumVectors<Count, Masked>(ai, panels, list, v, sums);
    return;
  }
  for (int u = 0; u < Count; ++u) {
    list.set(used[(v + u) / VECTORS_PER_PANEL], r, Masked);
    sumVectors<1, Masked>(ai, panels, list, v + u, sums + u);
  }
}

// Lanes 0 … W/2 − 1 (Half 0) or W/2 … W − 1 (Half 1) of a and b, interleaved.
template <int Half>
ROBUSTFIT_SIMD_INLINE Vec interleave(const Vec& a, const Vec& b) {
  constexpr int H = Half * W / 2;
#if ROBUSTFIT_SIMD_WIDTH == 8
  return __builtin_shufflevector(a, b, H, H + 8, H + 1, H + 9, H + 2, H + 10, H + 3, H + 11);
#elif ROBUSTFIT_SIMD_WIDTH == 4
  return __builtin_shufflevector(a, b, H, H + 4, H + 1, H + 5);
#else
  return __builtin_shufflevector(a, b, H, H + 2);
#endif
}

// The two slots' sums of W points, point after point, at to[0 … 2W).
ROBUSTFIT_SIMD_INLINE void storePair(double* to, const Vec& first, const Vec& second) {
  store(to, interleave<0>(first, second));
  store(to + W, interleave<1>(first, second));
}

// Two carriers per point and one column (a homography's constraint): the
// two slots' sums of the same points are interleaved into whole vectors of
// c. Vector w of slot s is vector s·units + w.
template <bool Masked>
void projectPairs(const double* a, Index r, const CarrierPanels& panels, Index groups, double* c) {
  const Index units = groups * VECTORS_PER_PANEL;
  RowList lists[2];
  Index w = 0;
  for (; w + 2 <= units; w += 2) {
    Vec first[2], second[2];
    sumRun<2, Masked>(a, panels, lists[0], r, w, first);
    sumRun<2, Masked>(a, panels, lists[1], r, units + w, second);
    storePair(c + w * W * 2, first[0], second[0]);
    storePair(c + (w + 1) * W * 2, first[1], second[1]);
  }
  for (; w < units; ++w) {
    Vec first, second;
    sumRun<1, Masked>(a, panels, lists[0], r, w, &first);
    sumRun<1, Masked>(a, panels, lists[1], r, units + w, &second);
    storePair(c + w * W * 2, first, second);
  }
}

// Where lane 0 of vector v goes among the carriers: slot s of the panel's
// point q·W.
ROBUSTFIT_SIMD_INLINE Index firstCarrier(Index v, Index groups, Index f) {
  const Index panel = v / VECTORS_PER_PANEL, q = v % VECTORS_PER_PANEL;
  const Index slot = panel / groups, group = panel % groups;
  return (group * CARRIER_PANEL_WIDTH + q * W) * f + slot;
}

template <bool Masked>
void projectPanelsWith(const double* a, Index r, Index outputs, const CarrierPanels& panels,
                       Index groups, Index f, double* c) {
  if (f == 2 && outputs == 1) return projectPairs<Masked>(a, r, panels, groups, c);
  const Index vectors = f * groups * VECTORS_PER_PANEL, stride = f * outputs;
  RowList list;
  for (Index i = 0; i < outputs; ++i) {
    const double* ai = a + i * r;
    Index v = 0;
    for (; v + UNROLL <= vectors; v += UNROLL) {
      Vec sums[UNROLL];
      sumRun<UNROLL, Masked>(ai, panels, list, r, v, sums);
      for (Index u = 0; u < UNROLL; ++u)
        storeStrided(c + firstCarrier(v + u, groups, f) * outputs + i, stride, sums[u]);
    }
    for (; v < vectors; ++v) {
      Vec sum;
      sumRun<1, Masked>(ai, panels, list, r, v, &sum);
      storeStrided(c + firstCarrier(v, groups, f) * outputs + i, stride, sum);
    }
  }
}

void projectPanels(const double* a, Index r, Index outputs, const CarrierPanels& panels,
                   Index groups, Index f, double* c) {
  if (panels.masked)
    projectPanelsWith<true>(a, r, outputs, panels, groups, f, c);
  else
    projectPanelsWith<false>(a, r, outputs, panels, groups, f, c);
}
