// The vector code of the optimizer's line cost and gradient for one
// constraint, for one target (see common/simd_dispatch.h); no include
// guard, by design.
//
// W points at once, lane p for point i + p: the carrier chosen about alpha
// (the forms of the deviations and their strict comparison, as
// selectCandidate makes them; a single carrier is the choice without a
// form), its scaled residual r, u = M·r (or r), q = r·u and κ(q), as
// chosenCarrier, formValueOf and kernelValue compute them. The values are
// then added to the score (and the gradient's terms to the ascent) one
// point at a time in point order. With the carriers' panels the line cost
// projects each vector of points itself just before its terms: the
// processor overlaps the projections with the rest of the pass, and they
// are never stored and read back.

#include "common/panel_sums_simd-inl.h"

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

// The carrier chosen about alpha for W points i … i + count − 1: its
// projection z, its weight w (with covariances) and its slot (0 … f − 1).
struct Choice {
  Vec z, w, slot;
};

// `given`, when not null, holds the f ≤ 2 candidates' projections of W
// points (count = W; the second unread when f = 1) in place of those at
// in.projections.
template <bool Weighted>
ROBUSTFIT_SIMD_INLINE Choice choose(const CostInput& in, Index i, int count, const Vec& alpha,
                                    const Vec* given = nullptr) {
  const Index f = in.f;
  const double* z0 = in.projections + i * f;
  const double* m0 = Weighted ? in.matrices + i * f : nullptr;
  // Two candidates per point (a homography's two rows) come as pairs.
  const bool pairs = f == 2 && count == W;
  const bool held = pairs || given != nullptr;
  Vec zPair[2], mPair[2];
  if (given != nullptr) {
    zPair[0] = given[0];
    zPair[1] = given[1];
  } else if (pairs) {
    zPair[0] = slotOfPairs<0>(z0);
    zPair[1] = slotOfPairs<1>(z0);
  }
  if (pairs && Weighted) {
    mPair[0] = slotOfPairs<0>(m0);
    mPair[1] = slotOfPairs<1>(m0);
  }
  Choice c;
  c.z = held ? zPair[0] : loadStrided(z0, f, count);
  c.w = !Weighted ? broadcast(0.0) : pairs ? mPair[0] : loadStrided(m0, f, count);
  c.slot = broadcast(0.0);
  if (f > 1) {
    // The first candidate is the choice until one's form exceeds the floor
    // and every one before.
    Vec best = broadcast(SELECTION_FLOOR);
    for (Index j = 0; j < f; ++j) {
      const Vec z = held ? zPair[j] : loadStrided(z0 + j, f, count);
      const Vec v = z - alpha;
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
      c.z = select(better, z, c.z);
      c.slot = select(better, broadcast(static_cast<double>(j)), c.slot);
      if (Weighted) c.w = select(better, m, c.w);
    }
  }
  return c;
}

// Adds κ(q) of points i … i + count − 1 to score in point order.
template <int Kernel, bool Weighted>
ROBUSTFIT_SIMD_INLINE void addCosts(const CostInput& in, Index i, int count, const Vec& alpha,
                                    const Vec& h, const Vec* given, double& score) {
  const Choice c = choose<Weighted>(in, i, count, alpha, given);
  const Vec r = (c.z - alpha) / h;
  const Vec q = Weighted ? broadcast(0.0) + r * (broadcast(0.0) + c.w * r) : broadcast(0.0) + r * r;
  Lanes<1> values;
  values.set(0, kernelValues<Kernel>(q, count));
#pragma GCC unroll 8
  for (int p = 0; p < count; ++p) accumulate(score, values[0][p]);
}

// Adds κ(q) of the points from `begin` on to score.
template <int Kernel, bool Weighted>
double costPoints(const CostInput& in, Index begin, double score) {
  const Vec alpha = broadcast(in.alpha), h = broadcast(in.bandwidth);
  for (Index i = begin; i < in.n; i += W)
    addCosts<Kernel, Weighted>(in, i, static_cast<int>(std::min<Index>(W, in.n - i)), alpha, h,
                               nullptr, score);
  return score;
}

// The projections onto θ of one slot's vectors of carriers, read from the
// panels.
struct SlotSums {
  const CarrierPanels& panels;
  Index r;
  RowList list;

  template <int Count>
  ROBUSTFIT_SIMD_INLINE void of(const double* theta, Index v, Vec* sums) {
    if (panels.leavesOutRows)
      sumRun<Count>(theta, panels, list, v, sums);
    else
      AllRowSums{panels.values.data(), r}.of<Count>(theta, v, sums);
  }
};

// costPoints from point 0 with the whole groups' projections made here,
// two vectors of W points at a time (vector u of slot s is vector
// s·units + u of the panels), between their terms.
template <int Kernel, bool Weighted>
double panelCostPoints(const PanelCostInput& p) {
  const CostInput& in = p.cost;
  const Index units = p.groups * VECTORS_PER_PANEL;
  const Vec alpha = broadcast(in.alpha), h = broadcast(in.bandwidth);
  SlotSums sums[PANEL_COST_MAX_CARRIERS] = {{*p.panels, p.m, {}}, {*p.panels, p.m, {}}};
  double score = 0.0;
  Index u = 0;
  for (; u + 2 <= units; u += 2) {
    Vec z[2][PANEL_COST_MAX_CARRIERS], first[2], second[2];
    sums[0].of<2>(p.theta, u, first);
    if (in.f == 2) sums[1].of<2>(p.theta, units + u, second);
    for (int e = 0; e < 2; ++e) {
      z[e][0] = first[e];
      z[e][1] = in.f == 2 ? second[e] : first[e];
    }
    addCosts<Kernel, Weighted>(in, u * W, W, alpha, h, z[0], score);
    addCosts<Kernel, Weighted>(in, (u + 1) * W, W, alpha, h, z[1], score);
  }
  for (; u < units; ++u) {
    Vec z[PANEL_COST_MAX_CARRIERS];
    sums[0].of<1>(p.theta, u, z);
    if (in.f == 2)
      sums[1].of<1>(p.theta, units + u, z + 1);
    else
      z[1] = z[0];
    addCosts<Kernel, Weighted>(in, u * W, W, alpha, h, z, score);
  }
  return costPoints<Kernel, Weighted>(in, units * W, score);
}

// The score and ascent of costAndGradient's loop for k = 1: W points at a
// time choose their carrier and compute r, u = w·r (or r), q and w(q)·u;
// then, point after point in order, each whose q is not above 1 (NaN
// included) adds κ(q) to the score, −((w·u)·x_l)/h to ascent entry l for
// l < m (entries W at a time, each its own sum) and (w·u)/h to entry m
// unless the intercept is fixed.
template <int Kernel, bool Weighted>
double gradientPoints(const GradientInput& g) {
  const CostInput& in = g.cost;
  const Index n = in.n, f = in.f, m = g.m;
  // The θ part's entries W at a time; one or two left over are plain
  // numbers, cheaper than a vector whose division costs its whole width.
  const int full = static_cast<int>(m / W), rest = static_cast<int>(m % W);
  const int plain = rest <= 2 ? rest : 0;
  const int vectors = full + (rest > plain ? 1 : 0);
  // Entries v·W … of the θ part, all W of them but in a last partial vector.
  const auto entries = [m](int v) { return static_cast<int>(std::min<Index>(W, m - v * W)); };
  const Vec alpha = broadcast(in.alpha), h = broadcast(in.bandwidth);
  Vec column[GRADIENT_MAX_DIM / W];
  for (int v = 0; v < vectors; ++v) column[v] = loadStrided(g.ascent + v * W, 1, entries(v));
  const Index first = Index{full} * W;  // of the plain entries
  double tail[2] = {0.0, 0.0};
  for (int e = 0; e < plain; ++e) tail[e] = g.ascent[first + e];
  double intercept = g.ascent[m];
  double score = 0.0;
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    const Choice c = choose<Weighted>(in, i, count, alpha);
    const Vec r = (c.z - alpha) / h;
    const Vec u = Weighted ? broadcast(0.0) + c.w * r : r;
    const Vec q = broadcast(0.0) + r * u;
    unsigned kept = ~laneBits(q > 1.0) & ((1u << count) - 1u);
    if (kept == 0) continue;
    const Vec complement = 1.0 - q;
    const Vec weight = Kernel == Epanechnikov ? broadcast(2.0)
                       : Kernel == Gaussian   ? broadcast(1.0)
                                              : broadcast(2.0) * (complement * complement);
    Lanes<4> lanes;
    lanes.set(0, q);
    lanes.set(1, Kernel == Gaussian ? q : kernelValues<Kernel>(q, count));
    lanes.set(2, weight * u);
    lanes.set(3, c.slot);
    for (; kept != 0; kept &= kept - 1) {
      const int p = __builtin_ctz(kept);
      accumulate(score, Kernel == Gaussian ? std::exp(-3.0 * lanes[0][p]) : lanes[1][p]);
      const double wu = lanes[2][p];
      const double* x = g.carriers + ((i + p) * f + static_cast<Index>(lanes[3][p])) * m;
      const Vec t = broadcast(wu);
      for (int v = 0; v < vectors; ++v)
        column[v] = column[v] - t * loadStrided(x + v * W, 1, entries(v)) / h;
      for (int e = 0; e < plain; ++e) tail[e] = tail[e] - wu * x[first + e] / in.bandwidth;
      if (!g.noIntercept) intercept = intercept + wu / in.bandwidth;
    }
  }
  for (int v = 0; v < vectors; ++v) storeStrided(g.ascent + v * W, 1, column[v], entries(v));
  for (int e = 0; e < plain; ++e) g.ascent[first + e] = tail[e];
  g.ascent[m] = intercept;
  return score;
}

// Σ κ(q_i) over the points for k = 1, as GrassmannOptimizer::scoreAbout<1>.
double costScore(const CostInput* in) {
  const bool weighted = in->useCovariances;
  switch (in->kernel) {
    case Epanechnikov:
      return weighted ? costPoints<Epanechnikov, true>(*in, 0, 0.0)
                      : costPoints<Epanechnikov, false>(*in, 0, 0.0);
    case Gaussian:
      return weighted ? costPoints<Gaussian, true>(*in, 0, 0.0)
                      : costPoints<Gaussian, false>(*in, 0, 0.0);
    case Tukey:
      return weighted ? costPoints<Tukey, true>(*in, 0, 0.0)
                      : costPoints<Tukey, false>(*in, 0, 0.0);
    default:
      return 0.0;
  }
}

// The same sum, the whole groups' carriers projected from the panels here.
double panelCostScore(const PanelCostInput* p) {
  const bool weighted = p->cost.useCovariances;
  switch (p->cost.kernel) {
    case Epanechnikov:
      return weighted ? panelCostPoints<Epanechnikov, true>(*p)
                      : panelCostPoints<Epanechnikov, false>(*p);
    case Gaussian:
      return weighted ? panelCostPoints<Gaussian, true>(*p) : panelCostPoints<Gaussian, false>(*p);
    case Tukey:
      return weighted ? panelCostPoints<Tukey, true>(*p) : panelCostPoints<Tukey, false>(*p);
    default:
      return 0.0;
  }
}

// Σ κ(q_i) over the points with q_i ≤ 1 and their ascent, for k = 1 and
// m ≤ GRADIENT_MAX_DIM, as GrassmannOptimizer::costAndGradient's loop.
double gradientScore(const GradientInput* g) {
  const bool weighted = g->cost.useCovariances;
  switch (g->cost.kernel) {
    case Epanechnikov:
      return weighted ? gradientPoints<Epanechnikov, true>(*g)
                      : gradientPoints<Epanechnikov, false>(*g);
    case Gaussian:
      return weighted ? gradientPoints<Gaussian, true>(*g) : gradientPoints<Gaussian, false>(*g);
    case Tukey:
      return weighted ? gradientPoints<Tukey, true>(*g) : gradientPoints<Tukey, false>(*g);
    default:
      return 0.0;
  }
}
