// The vector code of projectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// Vector v holds lanes q·W … q·W + W − 1 of panel P = v / (8 / W), with
// q = v mod (8 / W), its e-th kept row at values[start[P] + e·8 + q·W]. Each
// lane adds its carrier's products to its own sum one kept row after
// another, from 0, as the plain loop does over every row. Vectors whose
// panels keep the same rows run side by side (UNROLL of them, two per slot
// for pairs), so that their sums' additions, which depend on one another
// only within a vector, overlap.

constexpr Index UNROLL = 4;
constexpr Index VECTORS_PER_PANEL = CARRIER_PANEL_WIDTH / W;

// The rows of θ a panel's kept rows hold, ascending; made again only when
// the next panels keep other rows.
struct RowList {
  int rows[MASKED_ROWS];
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

// The two slots' sums of W points, point after point, at to[0 … 2W).
ROBUSTFIT_SIMD_INLINE void storePair(double* to, const Vec& first, const Vec& second) {
  store(to, interleave<0>(first, second));
  store(to + W, interleave<1>(first, second));
}

// Two carriers per point and one column (a homography's constraint): the
// two slots' sums of the same points are interleaved into whole vectors of
// c. Vector w of slot s is vector s·units + w.
void projectPairs(const double* a, const CarrierPanels& panels, Index groups, double* c) {
  const Index units = groups * VECTORS_PER_PANEL;
  RowList lists[2];
  Index w = 0;
  for (; w + 2 <= units; w += 2) {
    Vec first[2], second[2];
    sumRun<2>(a, panels, lists[0], w, first);
    sumRun<2>(a, panels, lists[1], units + w, second);
    storePair(c + w * W * 2, first[0], second[0]);
    storePair(c + (w + 1) * W * 2, first[1], second[1]);
  }
  for (; w < units; ++w) {
    Vec first, second;
    sumRun<1>(a, panels, lists[0], w, &first);
    sumRun<1>(a, panels, lists[1], units + w, &second);
    storePair(c + w * W * 2, first, second);
  }
}

// Every column i and slot s of the projection, Sums giving the sums of
// vectors v … v + Count − 1 for column ai of θ. The vectors of slot s are
// s·G·(8 / W) + u, lane p of vector u holding carrier (u·W + p)·f + s.
template <typename Sums>
void projectSlots(Sums& sums, const double* a, Index r, Index outputs, Index groups, Index f,
                  double* c) {
  const Index units = groups * VECTORS_PER_PANEL, stride = f * outputs;
  for (Index i = 0; i < outputs; ++i) {
    const double* ai = a + i * r;
    for (Index s = 0; s < f; ++s) {
      const Index first = s * units;
      double* out = c + s * outputs + i;
      Index u = 0;
      for (; u + UNROLL <= units; u += UNROLL) {
        Vec v[UNROLL];
        sums.template of<UNROLL>(ai, first + u, v);
        for (Index e = 0; e < UNROLL; ++e) storeStrided(out + (u + e) * W * stride, stride, v[e]);
      }
      for (; u < units; ++u) {
        Vec v;
        sums.template of<1>(ai, first + u, &v);
        storeStrided(out + u * W * stride, stride, v);
      }
    }
  }
}

// The sums when panels leave rows out.
struct KeptRowSums {
  const CarrierPanels& panels;
  RowList list;

  template <int Count>
  ROBUSTFIT_SIMD_INLINE void of(const double* ai, Index v, Vec* sums) {
    sumRun<Count>(ai, panels, list, v, sums);
  }
};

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

void projectPanels(const double* a, Index r, Index outputs, const CarrierPanels& panels,
                   Index groups, Index f, double* c) {
  if (!panels.leavesOutRows) {
    AllRowSums sums{panels.values.data(), r};
    projectSlots(sums, a, r, outputs, groups, f, c);
  } else if (f == 2 && outputs == 1) {
    projectPairs(a, panels, groups, c);
  } else {
    KeptRowSums sums{panels, RowList{}};
    projectSlots(sums, a, r, outputs, groups, f, c);
  }
}
