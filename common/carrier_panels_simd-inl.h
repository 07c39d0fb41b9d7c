// The vector code of projectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// Vector v holds lanes q·W … q·W + W − 1 of panel P = v / (8 / W), with
// q = v mod (8 / W), its e-th kept row at values[start[P] + e·8 + q·W]. Each
// lane adds its carrier's products to its own sum one kept row after
// another, from 0, as the plain loop does over every row. Vectors whose
// panels keep the same rows run side by side, UNROLL of them when every
// panel keeps every row, so that their sums' additions, which depend on one
// another only within a vector, overlap.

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

// The panels with rows left out. The vectors of slot s are
// s·G·(8 / W) + u, lane p of vector u holding carrier (u·W + p)·f + s.
void projectKeptRows(const double* a, Index r, Index outputs, const CarrierPanels& panels,
                     Index groups, Index f, double* c) {
  if (f == 2 && outputs == 1) return projectPairs(a, panels, groups, c);
  const Index units = groups * VECTORS_PER_PANEL, stride = f * outputs;
  RowList list;
  for (Index i = 0; i < outputs; ++i) {
    const double* ai = a + i * r;
    for (Index s = 0; s < f; ++s) {
      const Index first = s * units;
      double* out = c + s * outputs + i;
      Index u = 0;
      for (; u + UNROLL <= units; u += UNROLL) {
        Vec sums[UNROLL];
        sumRun<UNROLL>(ai, panels, list, first + u, sums);
        for (Index e = 0; e < UNROLL; ++e)
          storeStrided(out + (u + e) * W * stride, stride, sums[e]);
      }
      for (; u < units; ++u) {
        Vec sum;
        sumRun<1>(ai, panels, list, first + u, &sum);
        storeStrided(out + u * W * stride, stride, sum);
      }
    }
  }
}

// Row 0 of vector v when every panel keeps its r rows.
ROBUSTFIT_SIMD_INLINE const double* fullPanelVector(const double* values, Index r, Index v) {
  return values + (v / VECTORS_PER_PANEL) * r * CARRIER_PANEL_WIDTH + (v % VECTORS_PER_PANEL) * W;
}

// The panels with every row: panel P at P·r·8, the vectors as above.
void projectAllRows(const double* a, Index r, Index outputs, const double* values, Index groups,
                    Index f, double* c) {
  const Index units = groups * VECTORS_PER_PANEL, stride = f * outputs;
  for (Index i = 0; i < outputs; ++i) {
    const double* ai = a + i * r;
    for (Index s = 0; s < f; ++s) {
      const Index first = s * units;
      double* out = c + s * outputs + i;
      Index u = 0;
      for (; u + UNROLL <= units; u += UNROLL) {
        const double* rows[UNROLL];
        Vec sums[UNROLL];
        for (Index e = 0; e < UNROLL; ++e) {
          rows[e] = fullPanelVector(values, r, first + u + e);
          sums[e] = broadcast(0.0);
        }
        for (Index l = 0; l < r; ++l) {
          const Vec weight = broadcast(ai[l]);
          for (Index e = 0; e < UNROLL; ++e)
            sums[e] = sums[e] + weight * load(rows[e] + l * CARRIER_PANEL_WIDTH);
        }
        for (Index e = 0; e < UNROLL; ++e)
          storeStrided(out + (u + e) * W * stride, stride, sums[e]);
      }
      for (; u < units; ++u) {
        const double* rows = fullPanelVector(values, r, first + u);
        Vec sum = broadcast(0.0);
        for (Index l = 0; l < r; ++l)
          sum = sum + broadcast(ai[l]) * load(rows + l * CARRIER_PANEL_WIDTH);
        storeStrided(out + u * W * stride, stride, sum);
      }
    }
  }
}

void projectPanels(const double* a, Index r, Index outputs, const CarrierPanels& panels,
                   Index groups, Index f, double* c) {
  if (panels.leavesOutRows)
    projectKeptRows(a, r, outputs, panels, groups, f, c);
  else
    projectAllRows(a, r, outputs, panels.values.data(), groups, f, c);
}
