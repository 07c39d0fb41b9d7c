// The fundamental matrix's test residuals of a block of matches for one
// target (see common/simd_dispatch.h); no include guard, by design.

// As testResidualBlockPlain, W matches at a time: each lane computes what
// the plain loop computes for its match.
void testResidualBlock(const FundamentalBlock& in, int size, double* out) {
  const double* f = in.f;
  const Vec f0 = broadcast(f[0]), f1 = broadcast(f[1]), f2 = broadcast(f[2]),
            f3 = broadcast(f[3]), f4 = broadcast(f[4]), f5 = broadcast(f[5]),
            f6 = broadcast(f[6]), f7 = broadcast(f[7]), f8 = broadcast(f[8]);
  const Vec zero = broadcast(0.0), infinity = broadcast(std::numeric_limits<double>::infinity());
  // |e| by its sign bit cleared, as std::fabs (−0 gives +0).
  const Mask magnitude = (zero < zero) | 0x7fffffffffffffffLL;
  for (int q = 0; q < size; q += W) {
    const int lanes = std::min(W, size - q);
    const Vec x1 = loadStrided(in.x1 + q, 1, lanes), y1 = loadStrided(in.y1 + q, 1, lanes);
    const Vec x2 = loadStrided(in.x2 + q, 1, lanes), y2 = loadStrided(in.y2 + q, 1, lanes);
    const Vec l0 = f0 * x1 + f3 * y1 + f6, l1 = f1 * x1 + f4 * y1 + f7;
    const Vec m0 = f0 * x2 + f1 * y2 + f2, m1 = f3 * x2 + f4 * y2 + f5;
    const Vec signedError = x2 * l0 + y2 * l1 + (f2 * x1 + f5 * y1 + f8);
    const Vec e = reinterpret_cast<Vec>(reinterpret_cast<Mask>(signedError) & magnitude);
    const Vec lines = l0 * l0 + l1 * l1, columns = m0 * m0 + m1 * m1;
    // std::min(lines, columns): columns < lines ? columns : lines.
    const Vec smaller = select(columns < lines, columns, lines);
    const Mask positive = smaller > zero;
    storeStrided(out + q, 1,
                 select(positive, e / squareRoot(select(positive, smaller, zero + 1.0)), infinity),
                 lanes);
  }
}
