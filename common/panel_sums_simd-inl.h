// The sums of the carriers' panels with one column of θ, for one target:
// part of the vector bodies that read panels (see common/carrier_panels.h);
// no include guard, by design.
//
// Vector v holds lanes q·W … q·W + W − 1 of panel P = v / (8 / W), with
// q = v mod (8 / W), its e-th kept row at values[start[P] + e·8 + q·W]. Each
// lane adds its carrier's products to its own sum one kept row after
// another, from 0, as the plain loop does over every row.

constexpr Index VECTORS_PER_PANEL = CARRIER_PANEL_WIDTH / W;

// The rows of θ a panel's kept rows hold, ascending; made again only when
// the next panels keep other rows.
struct RowList {
  int rows[CARRIER_PANEL_MASKED_ROWS];
  int count = -1;
  std::uint64_t used = 0;

  ROBUSTFIT_SIMD_INLINE void set(std::uint64_t wanted) {
    if (count >= 0 && wanted == used) return;
    used = wanted;
    count = 0;
    for (; wanted != 0; wanted &= wanted - 1) rows[count++] = __builtin_ctzll(wanted);
  }
};

// The sums of vectors v … v + Count − 1, whose panels keep the rows of
// `list`, for the column ai of θ.
template <int Count>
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
    const Vec weight = broadcast(ai[list.rows[e]]);
    for (int u = 0; u < Count; ++u)
      sums[u] = sums[u] + weight * load(rows[u] + e * CARRIER_PANEL_WIDTH);
  }
}

// The sums of vectors v … v + Count − 1, side by side when their panels
// keep the same rows, one by one otherwise.
template <int Count>
ROBUSTFIT_SIMD_INLINE void sumRun(const double* ai, const CarrierPanels& panels, RowList& list,
                                  Index v, Vec* sums) {
  const std::uint64_t* used = panels.rowsUsed.data();
  const std::uint64_t first = used[v / VECTORS_PER_PANEL];
  bool same = true;
  for (int u = 1; u < Count; ++u) same = same && used[(v + u) / VECTORS_PER_PANEL] == first;
  if (same) {
    list.set(first);
    sumVectors<Count>(ai, panels, list, v, sums);
    return;
  }
  for (int u = 0; u < Count; ++u) {
    list.set(used[(v + u) / VECTORS_PER_PANEL]);
    sumVectors<1>(ai, panels, list, v + u, sums + u);
  }
}

// The sums when every panel keeps its r rows (panel P at P·r·8): the plain
// loop over all rows, which costs less per row.
struct AllRowSums {
  const double* values;
  Index r;

  template <int Count>
  ROBUSTFIT_SIMD_INLINE void of(const double* ai, Index v, Vec* sums) const {
    const double* rows[Count];
    for (int e = 0; e < Count; ++e) {
      const Index w = v + e;
      rows[e] =
          values + (w / VECTORS_PER_PANEL) * r * CARRIER_PANEL_WIDTH + (w % VECTORS_PER_PANEL) * W;
      sums[e] = broadcast(0.0);
    }
    for (Index l = 0; l < r; ++l) {
      const Vec weight = broadcast(ai[l]);
      for (int e = 0; e < Count; ++e)
        sums[e] = sums[e] + weight * load(rows[e] + l * CARRIER_PANEL_WIDTH);
    }
  }
};
