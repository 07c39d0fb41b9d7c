// The vector passes' building blocks for one target: W lanes of doubles
// (GCC and Clang vector extensions), loads, stores, a transpose and the
// lanes as arrays. Included by common/simd_for_each_target.h once per
// target, in that target's namespace and instruction-set region, with
// ROBUSTFIT_SIMD_WIDTH set; no include guard, by design.
//
// Lane p of a + b is a[p] + b[p] rounded as the scalar operation rounds it,
// and so for −, ×, ÷ and the comparisons; the build keeps products and sums
// separate (-ffp-contract=off, and no target enables FMA). So a lane computes
// exactly what the plain code computes for its point.

constexpr int W = ROBUSTFIT_SIMD_WIDTH;

// The helpers and the small loops of the passes are inlined whatever the
// optimisation level: a lane count that stays a constant unrolls them.
#define ROBUSTFIT_SIMD_INLINE __attribute__((always_inline)) inline

typedef double Vec __attribute__((vector_size(8 * W)));
// A comparison's result: per lane all ones (true) or zero.
using Mask = decltype(Vec{} < Vec{});

template <std::size_t... P>
ROBUSTFIT_SIMD_INLINE Vec broadcast(double x, std::index_sequence<P...>) {
  return Vec{(static_cast<void>(P), x)...};
}

// Every lane x.
ROBUSTFIT_SIMD_INLINE Vec broadcast(double x) {
  return broadcast(x, std::make_index_sequence<W>());
}

ROBUSTFIT_SIMD_INLINE Vec load(const double* p) {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

ROBUSTFIT_SIMD_INLINE void store(double* p, const Vec& v) { std::memcpy(p, &v, sizeof v); }

// The square root of each lane (IEEE, correctly rounded, as std::sqrt).
ROBUSTFIT_SIMD_INLINE Vec squareRoot(const Vec& v) {
#if ROBUSTFIT_SIMD_WIDTH == 2
  return _mm_sqrt_pd(v);
#elif ROBUSTFIT_SIMD_WIDTH == 4
  return _mm256_sqrt_pd(v);
#else
  // The masked form with every lane set: the plain one starts from an
  // undefined vector, which GCC 12 takes for an uninitialised read.
  return _mm512_mask_sqrt_pd(v, 0xFF, v);
#endif
}

// Bit p set where lane p of the mask is true.
ROBUSTFIT_SIMD_INLINE unsigned laneBits(const Mask& mask) {
#if ROBUSTFIT_SIMD_WIDTH == 2
  return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(mask)));
#elif ROBUSTFIT_SIMD_WIDTH == 4
  return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(mask)));
#else
  return static_cast<unsigned>(_mm512_movepi64_mask(reinterpret_cast<__m512i>(mask)));
#endif
}

// (mask ? a : b) lane by lane.
ROBUSTFIT_SIMD_INLINE Vec select(const Mask& mask, const Vec& a, const Vec& b) {
  return mask ? a : b;
}

template <std::size_t... P>
ROBUSTFIT_SIMD_INLINE Vec gather(const double* source, std::ptrdiff_t stride,
                                 std::index_sequence<P...>) {
  return Vec{source[static_cast<std::ptrdiff_t>(P) * stride]...};
}

// Lane p = source[p·stride] for p < count, 0 for the other lanes.
ROBUSTFIT_SIMD_INLINE Vec loadStrided(const double* source, std::ptrdiff_t stride,
                                      int count = W) {
  if (count == W)
    return stride == 1 ? load(source) : gather(source, stride, std::make_index_sequence<W>());
  Vec v = broadcast(0.0);
  for (int p = 0; p < count; ++p) v[p] = source[p * stride];
  return v;
}

// target[p·stride] = lane p for p < count.
ROBUSTFIT_SIMD_INLINE void storeStrided(double* target, std::ptrdiff_t stride, const Vec& v,
                                        int count = W) {
  if (stride == 1 && count == W) return store(target, v);
  for (int p = 0; p < count; ++p) target[p * stride] = v[p];
}

// Lanes J, J + 2, … of the 2W lanes of a then b: one of two values
// stored in turn (J = 0 or 1).
template <int J>
ROBUSTFIT_SIMD_INLINE Vec everyOther(const Vec& a, const Vec& b) {
#if ROBUSTFIT_SIMD_WIDTH == 8
  return __builtin_shufflevector(a, b, J, J + 2, J + 4, J + 6, J + 8, J + 10, J + 12, J + 14);
#elif ROBUSTFIT_SIMD_WIDTH == 4
  return __builtin_shufflevector(a, b, J, J + 2, J + 4, J + 6);
#else
  return __builtin_shufflevector(a, b, J, J + 2);
#endif
}

// The inverse: lanes 0 … W/2 − 1 (Half 0) or W/2 … W − 1 (Half 1) of a and
// b, in turn.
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

// In-place transpose of the W × W block whose row p is rows[p].
ROBUSTFIT_SIMD_INLINE void transpose(Vec* rows) {
#if ROBUSTFIT_SIMD_WIDTH == 2
  const Vec a = rows[0], b = rows[1];
  rows[0] = __builtin_shufflevector(a, b, 0, 2);
  rows[1] = __builtin_shufflevector(a, b, 1, 3);
#elif ROBUSTFIT_SIMD_WIDTH == 4
  const Vec t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
  const Vec t1 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
  const Vec t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
  const Vec t3 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
  rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  rows[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  rows[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
#else
  Vec t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    t[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  // t[2q + o] holds columns o, o + 2, o + 4, o + 6 of rows 2q and 2q + 1.
  for (int i = 0; i < 8; i += 4) {
    for (int o = 0; o < 2; ++o) {
      u[i + o] = __builtin_shufflevector(t[i + o], t[i + 2 + o], 0, 1, 8, 9, 4, 5, 12, 13);
      u[i + 2 + o] = __builtin_shufflevector(t[i + o], t[i + 2 + o], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  }
  // u[4h + c] holds columns c and c + 4 of rows 4h … 4h + 3 (c = 0 … 3).
  for (int c = 0; c < 4; ++c) {
    rows[c] = __builtin_shufflevector(u[c], u[4 + c], 0, 1, 2, 3, 8, 9, 10, 11);
    rows[c + 4] = __builtin_shufflevector(u[c], u[4 + c], 4, 5, 6, 7, 12, 13, 14, 15);
  }
#endif
}

// sum = sum + term with the running sum as the first operand. IEEE leaves
// open which NaN a sum of two NaNs gives; x86 gives the first operand's, and
// the plain loops, compiled for SSE2, keep the running sum there. The vector
// passes add their terms through this, so that a NaN sum comes out the same
// for a point in a whole vector or in the last partial one, and at every
// width.
ROBUSTFIT_SIMD_INLINE void accumulate(double& sum, double term) {
#if ROBUSTFIT_SIMD_WIDTH == 2
  __asm__("addsd %1, %0" : "+x"(sum) : "x"(term));
#else
  __asm__("vaddsd %2, %1, %0" : "=x"(sum) : "x"(sum), "x"(term));
#endif
}

// The lanes of N vectors as plain arrays, lanes[v][p] = lane p of vector v:
// the sums over points after a vector computation read their terms from
// here one point at a time.
template <int N>
struct Lanes {
  alignas(8 * W) double lanes[N][W];

  ROBUSTFIT_SIMD_INLINE void set(int v, const Vec& value) { store(lanes[v], value); }
  ROBUSTFIT_SIMD_INLINE const double* operator[](int v) const { return lanes[v]; }
};

// The lanes of v whose bit is set, in lane order, stored at to[0], to[1], …;
// returns how many. It may write up to W values (those past the kept ones
// hold nothing of use), so `to` needs room for a whole vector.
ROBUSTFIT_SIMD_INLINE int packLanes(double* to, const Vec& v, unsigned bits) {
#if ROBUSTFIT_SIMD_WIDTH == 8
  store(to, _mm512_maskz_compress_pd(static_cast<__mmask8>(bits), v));
#else
  Lanes<1> lanes;
  lanes.set(0, v);
  int at = 0;
  for (int p = 0; p < W; ++p) {
    to[at] = lanes[0][p];
    at += static_cast<int>((bits >> p) & 1u);
  }
#endif
  return __builtin_popcount(bits);
}
