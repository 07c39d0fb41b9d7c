// The vector code of projectCarriers for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// Vectors whose panels keep the same rows run side by side (UNROLL of them,
// two per slot for pairs), so that their sums' additions, which depend on
// one another only within a vector, overlap.

#include "common/panel_sums_simd-inl.h"

constexpr Index UNROLL = 4;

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
