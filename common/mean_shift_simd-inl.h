// The vector code of the mean-shift step for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// W points at once, lane p for point i + p: the scaled difference u, the
// form t, the weight g and every term a point adds to b and M. The terms are
// then added to the sums one point at a time in point order, as the plain
// loop adds them. Dimensions 1 … 3 are compiled as such (the sums stay in
// registers); others take the plain loop.

// kernelWeight of each lane's t; lanes from `count` on are left 0 where
// they would cost a library call.
template <int Kernel>
Vec kernelWeights(const Vec& t, int count) {
  const Mask inside = (t > 0.0) & (t < 1.0);
  if (Kernel == Epanechnikov) return select(inside, broadcast(1.0), broadcast(0.0));
  if (Kernel == Tukey) {
    const Vec r = 1.0 - t;
    return select(inside, 3.0 * (r * r), broadcast(0.0));
  }
  const Vec x = -3.0 * t;
  Vec e = broadcast(0.0);
  for (int p = 0; p < count; ++p) e[p] = gaussianExp(x[p]);
  return 3.0 * e;
}

// The sums over points of a step, added in point order, leaving out the
// points whose terms are all ±0: a point outside the window of the
// Epanechnikov or Tukey kernel, or one whose Gaussian weight underflowed.
// That keeps every sum's bits: the sums start at +0 and, in round-to-
// nearest, s + t is −0 only when s and t both are, so no sum is ever −0,
// and s + (±0) is s for every other s, a NaN included (x86 returns the
// running sum's NaN, the first operand's). A term that is an infinity or a
// NaN is not 0, so such a point is always added. Most points of a fit lie
// outside the window of most hypotheses, and the sums, whose order is
// fixed, are the pass's critical path: the terms of the points that count
// are gathered in order into a block, without branches, and the block is
// added up in a loop of its own. Without SkipZeros every point is added as
// it comes (the plain step, which the separation takes only when most
// points are in the window, where leaving out the others costs more than
// it saves).
template <int Terms, bool SkipZeros>
class OrderedSums {
 public:
  // Adds the terms of points i … i + W − 1, those below n.
  ROBUSTFIT_SIMD_INLINE void add(const Vec* terms, Index i, Index n) {
    Mask nonzero = terms[0] != 0.0;
    for (int e = 1; e < Terms; ++e) nonzero = nonzero | (terms[e] != 0.0);
    unsigned bits = laneBits(nonzero);
    if (n - i < W) bits &= (1u << (n - i)) - 1;
    if (bits == 0) return;
    int packed = 0;
    for (int e = 0; e < Terms; ++e) packed = packLanes(block_[e] + count_, terms[e], bits);
    count_ += packed;
    if (count_ > BLOCK - W) flush();
  }

  // The sums, with every point added.
  void finish(double* sums) {
    flush();
    std::copy(sums_, sums_ + Terms, sums);
  }

 private:
  static constexpr int BLOCK = 16 * W;

  ROBUSTFIT_SIMD_INLINE void flush() {
    double s[Terms];
    for (int e = 0; e < Terms; ++e) s[e] = sums_[e];
    for (int q = 0; q < count_; ++q)
#pragma GCC unroll 16
      for (int e = 0; e < Terms; ++e) accumulate(s[e], block_[e][q]);
    for (int e = 0; e < Terms; ++e) sums_[e] = s[e];
    count_ = 0;
  }

  double sums_[Terms] = {};
  int count_ = 0;
  // Room for a whole vector past the last point kept.
  double block_[Terms][BLOCK + W];
};

template <int Terms>
class OrderedSums<Terms, false> {
 public:
  ROBUSTFIT_SIMD_INLINE void add(const Vec* terms, Index i, Index n) {
    Lanes<Terms> lanes;
    for (int e = 0; e < Terms; ++e) lanes.set(e, terms[e]);
    if (n - i >= W)
      addLanes(lanes, W);
    else
      addLanes(lanes, static_cast<int>(n - i));
  }

  void finish(double* sums) { std::copy(sums_, sums_ + Terms, sums); }

 private:
  // Called with count = W for whole vectors, so that the loop unrolls.
  ROBUSTFIT_SIMD_INLINE void addLanes(const Lanes<Terms>& lanes, int count) {
#pragma GCC unroll 8
    for (int p = 0; p < count; ++p)
#pragma GCC unroll 16
      for (int e = 0; e < Terms; ++e) accumulate(sums_[e], lanes[e][p]);
  }

  double sums_[Terms] = {};
};

// Coordinate l of points i … i + W − 1 as the caller holds them (point i at
// points + i·Dims), the lanes from `count` on 0.
template <int Dims>
struct PlainPoints {
  static constexpr bool SKIP_ZEROS = false;
  const double* points;
  Vec coordinate(int l, Index i, int count) const {
    return loadStrided(points + i * Dims + l, Dims, count);
  }
};

// ... and from the columns of a prepared search (whole vectors: the columns
// are padded). The plain step adds every point's terms as they come, the
// prepared search (the fit's) leaves out the zeros (see OrderedSums).
struct ColumnPoints {
  static constexpr bool SKIP_ZEROS = true;
  const double* columns;
  Index stride;
  Vec coordinate(int l, Index i, int) const { return load(columns + l * stride + i); }
};

// The unweighted accumulation: b_l += g·x_l and Σ g, in point order.
template <int Kernel, int Dims, class Points>
double unweightedPoints(const Points& points, const double* position, const double* bandwidths,
                        Index n, double* b) {
  Vec y[Dims], h[Dims];
  for (int l = 0; l < Dims; ++l) {
    y[l] = broadcast(position[l]);
    h[l] = broadcast(bandwidths[l]);
  }
  OrderedSums<Dims + 1, Points::SKIP_ZEROS> sums;  // b, then Σ g
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    Vec x[Dims];
    Vec t = broadcast(0.0);
    for (int l = 0; l < Dims; ++l) {
      x[l] = points.coordinate(l, i, count);
      const Vec scaled = (y[l] - x[l]) / h[l];
      t = t + scaled * scaled;
    }
    const Vec g = kernelWeights<Kernel>(t, count);
    Vec terms[Dims + 1];
    for (int l = 0; l < Dims; ++l) terms[l] = g * x[l];
    terms[Dims] = g;
    sums.add(terms, i, n);
  }
  double total[Dims + 1];
  sums.finish(total);
  std::copy(total, total + Dims, b);
  return total[Dims];
}

template <int Dims, class Points>
double unweightedPoints(int kernel, const Points& points, const double* position,
                        const double* bandwidths, Index n, double* b) {
  if (kernel == Epanechnikov)
    return unweightedPoints<Epanechnikov, Dims>(points, position, bandwidths, n, b);
  if (kernel == Gaussian)
    return unweightedPoints<Gaussian, Dims>(points, position, bandwidths, n, b);
  if (kernel == Tukey) return unweightedPoints<Tukey, Dims>(points, position, bandwidths, n, b);
  return 0.0;
}

// plainUnweighted on the caller's d × n points.
double unweighted(int kernel, const double* points, const double* position,
                  const double* bandwidths, Index n, Index d, double* b) {
  switch (d) {
    case 1: return unweightedPoints<1>(kernel, PlainPoints<1>{points}, position, bandwidths, n, b);
    case 2: return unweightedPoints<2>(kernel, PlainPoints<2>{points}, position, bandwidths, n, b);
    case 3: return unweightedPoints<3>(kernel, PlainPoints<3>{points}, position, bandwidths, n, b);
    default: return plainUnweighted(kernel, points, position, bandwidths, n, d, b);
  }
}

// The weighted accumulation over the columns: per point u, the row uᵀ·W, t,
// g, then the terms (g·v_r)/s of b and (g·W_e)/s of M; for the Epanechnikov
// kernel the prepared values of those terms for g = 1 and g = 0.
template <int Kernel, int Dims>
void weightedColumns(const SearchColumns& s, const double* position, const double* bandwidths,
                     double* b, double* accum) {
  constexpr int kBlock = Dims * Dims;
  const Index stride = s.stride, n = s.n;
  Vec y[Dims], h[Dims];
  for (int l = 0; l < Dims; ++l) {
    y[l] = broadcast(position[l]);
    h[l] = broadcast(bandwidths[l]);
  }
  OrderedSums<Dims + kBlock, true> sums;  // b, then M
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    Vec u[Dims], w[kBlock];
    for (int l = 0; l < Dims; ++l) u[l] = (y[l] - load(s.x + l * stride + i)) / h[l];
    for (int e = 0; e < kBlock; ++e) w[e] = load(s.w + e * stride + i);
    Vec t = broadcast(0.0);
    for (int c = 0; c < Dims; ++c) {
      Vec row = broadcast(0.0);
      for (int l = 0; l < Dims; ++l) row = row + u[l] * w[l + c * Dims];
      t = t + row * u[c];
    }
    Vec terms[Dims + kBlock];
    if (Kernel == Epanechnikov) {
      const Mask inside = (t > 0.0) & (t < 1.0);
      for (int r = 0; r < Dims; ++r)
        terms[r] =
            select(inside, load(s.bInside + r * stride + i), load(s.bOutside + r * stride + i));
      for (int e = 0; e < kBlock; ++e)
        terms[Dims + e] =
            select(inside, load(s.mInside + e * stride + i), load(s.mOutside + e * stride + i));
    } else {
      const Vec g = kernelWeights<Kernel>(t, count);
      const Vec scale = load(s.s + i);
      for (int r = 0; r < Dims; ++r) terms[r] = (g * load(s.v + r * stride + i)) / scale;
      for (int e = 0; e < kBlock; ++e) terms[Dims + e] = (g * w[e]) / scale;
    }
    sums.add(terms, i, n);
  }
  double total[Dims + kBlock];
  sums.finish(total);
  std::copy(total, total + Dims, b);
  std::copy(total + Dims, total + Dims + kBlock, accum);
}

template <int Dims>
void searchColumns(const SearchColumns& s, const double* position, const double* bandwidths,
                   double* b, double* accum) {
  if (!s.useCovariances) {
    const double weightSum = unweightedPoints<Dims>(s.kernel, ColumnPoints{s.x, s.stride},
                                                    position, bandwidths, s.n, b);
    identityAccumulator(weightSum, Dims, accum);
  } else if (s.kernel == Epanechnikov) {
    weightedColumns<Epanechnikov, Dims>(s, position, bandwidths, b, accum);
  } else if (s.kernel == Gaussian) {
    weightedColumns<Gaussian, Dims>(s, position, bandwidths, b, accum);
  } else {
    weightedColumns<Tukey, Dims>(s, position, bandwidths, b, accum);
  }
}

// b and M of one step over a prepared search (d ≤ 3, a known kernel; b and
// M start at zero).
void search(const SearchColumns* s, Index d, const double* position, const double* bandwidths,
            double* b, double* accum) {
  switch (d) {
    case 1: return searchColumns<1>(*s, position, bandwidths, b, accum);
    case 2: return searchColumns<2>(*s, position, bandwidths, b, accum);
    case 3: return searchColumns<3>(*s, position, bandwidths, b, accum);
    default: return;
  }
}

// The points that may add a nonzero term to a step about a position: every
// point whose scaled distance from it is below the box in each coordinate,
// or that holds an infinity or a NaN, copied in order (a NaN distance, from
// a NaN position or bandwidth, keeps the point). Each column is packed to
// the end of the points kept before, so a store may write past it, within
// the padded columns (the kept count never passes the points read).
template <int Dims>
Index nearColumns(const NearColumns& c) {
  const Index n = c.n;
  Vec y[Dims], h[Dims];
  for (int l = 0; l < Dims; ++l) {
    y[l] = broadcast(c.position[l]);
    h[l] = broadcast(c.bandwidths[l]);
  }
  const Vec box = broadcast(c.box * c.box);
  Index kept = 0;
  for (Index i = 0; i < n; i += W) {
    Vec x[Dims];
    Mask outside = broadcast(0.0) != broadcast(0.0);
    Mask finite = broadcast(0.0) == broadcast(0.0);
    for (int l = 0; l < Dims; ++l) {
      x[l] = load(c.from[l] + i);
      const Vec u = (y[l] - x[l]) / h[l];
      outside = outside | (u * u >= box);
      finite = finite & ((x[l] - x[l]) == 0.0);
    }
    unsigned bits = laneBits(~(outside & finite));
    if (n - i < W) bits &= (1u << (n - i)) - 1;
    int packed = 0;
    for (int l = 0; l < Dims; ++l) packed = packLanes(c.to[l] + kept, x[l], bits);
    kept += packed;
  }
  return kept;
}

// The same with weight matrices, in one dimension (the columns x, w, W·x
// and the scale first): a point is left out when it is finite (x, w and
// W·x), its scale is positive, its weight is positive and (|u| − reach)²·w
// is at least `least`; every column is copied alike.
Index nearWeightedColumns(const NearColumns& c) {
  const Index n = c.n;
  const Vec y = broadcast(c.position[0]), h = broadcast(c.bandwidths[0]);
  const Vec reach = broadcast(c.reach);
  const Vec least = broadcast(c.least);
  Index kept = 0;
  for (Index i = 0; i < n; i += W) {
    const Vec x = load(c.from[0] + i), w = load(c.from[1] + i), v = load(c.from[2] + i),
              s = load(c.from[3] + i);
    const Vec u = (y - x) / h;
    const Vec a = select(u < 0.0, -u, u) - reach;
    const Mask finite = ((x - x) == 0.0) & ((w - w) == 0.0) & ((v - v) == 0.0);
    const Mask outside = finite & (w > 0.0) & (s > 0.0) & (a > 0.0) & (a * a * w >= least);
    unsigned bits = laneBits(~outside);
    if (n - i < W) bits &= (1u << (n - i)) - 1;
    int packed = 0;
    for (int j = 0; j < c.columns; ++j)
      packed = packLanes(c.to[j] + kept, load(c.from[j] + i), bits);
    kept += packed;
  }
  return kept;
}

Index nearPoints(const NearColumns* c, Index d) {
  if (c->weighted) return d == 1 ? nearWeightedColumns(*c) : 0;
  switch (d) {
    case 1:
      return nearColumns<1>(*c);
    case 2:
      return nearColumns<2>(*c);
    case 3:
      return nearColumns<3>(*c);
    default:
      return 0;
  }
}

// The columns of a search: per point its coordinates, and with weight
// matrices W's entries, v = W·x (as meanShiftStep forms it), the scale s
// (given, or weightScale(det W)) and, for the Epanechnikov kernel, whose
// weight g is 1 inside the window and 0 outside, the terms (g·v_r)/s and
// (g·W_e)/s for both weights.
template <int Dims>
void prepareDims(const PreparedColumns& c, const double* points, const double* matrices,
                 const double* scales, Index n, bool useCovariances, bool twoValued) {
  constexpr int kBlock = Dims * Dims;
  const Index stride = c.stride;
  for (Index i = 0; i < n; i += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - i));
    Vec x[Dims];
    for (int l = 0; l < Dims; ++l) {
      x[l] = loadStrided(points + i * Dims + l, Dims, count);
      store(c.x + l * stride + i, x[l]);
    }
    if (!useCovariances) continue;
    Vec w[kBlock];
    for (int e = 0; e < kBlock; ++e) {
      w[e] = loadStrided(matrices + i * kBlock + e, kBlock, count);
      store(c.w + e * stride + i, w[e]);
    }
    Vec v[Dims];
    for (int r = 0; r < Dims; ++r) {
      v[r] = broadcast(0.0);
      for (int l = 0; l < Dims; ++l) v[r] = v[r] + w[r + l * Dims] * x[l];
      store(c.v + r * stride + i, v[r]);
    }
    Vec s;
    if (scales) {
      s = loadStrided(scales + i, 1, count);
    } else {
      s = broadcast(0.0);
      for (int p = 0; p < count; ++p)
        s[p] = weightScale(determinant(matrices + (i + p) * kBlock, Dims));
    }
    store(c.s + i, s);
    if (!twoValued) continue;
    for (int r = 0; r < Dims; ++r) {
      store(c.bInside + r * stride + i, (1.0 * v[r]) / s);
      store(c.bOutside + r * stride + i, (0.0 * v[r]) / s);
    }
    for (int e = 0; e < kBlock; ++e) {
      store(c.mInside + e * stride + i, (1.0 * w[e]) / s);
      store(c.mOutside + e * stride + i, (0.0 * w[e]) / s);
    }
  }
}

void prepareColumns(const PreparedColumns* c, const double* points, const double* matrices,
                    const double* scales, Index n, Index d, bool useCovariances,
                    bool twoValued) {
  switch (d) {
    case 1: return prepareDims<1>(*c, points, matrices, scales, n, useCovariances, twoValued);
    case 2: return prepareDims<2>(*c, points, matrices, scales, n, useCovariances, twoValued);
    case 3: return prepareDims<3>(*c, points, matrices, scales, n, useCovariances, twoValued);
    default: return;
  }
}
