// The homography's test residuals of a block of matches for one target (see
// common/simd_dispatch.h); no include guard, by design.

// As testResidualBlockPlain, W matches at a time: each lane computes what
// the plain loop computes for its match.
void testResidualBlock(const HomographyBlock& in, int size, double* out) {
  const double* h = in.h;
  const double* g = in.g;
  const Vec h0 = broadcast(h[0]), h1 = broadcast(h[1]), h2 = broadcast(h[2]),
            h3 = broadcast(h[3]), h4 = broadcast(h[4]), h5 = broadcast(h[5]),
            h6 = broadcast(h[6]), h7 = broadcast(h[7]), h8 = broadcast(h[8]);
  const Vec g0 = broadcast(g[0]), g1 = broadcast(g[1]), g2 = broadcast(g[2]),
            g3 = broadcast(g[3]), g4 = broadcast(g[4]), g5 = broadcast(g[5]),
            g6 = broadcast(g[6]), g7 = broadcast(g[7]), g8 = broadcast(g[8]);
  const Vec det = broadcast(in.det), zero = broadcast(0.0),
            largest = broadcast(std::numeric_limits<double>::max()),
            infinity = broadcast(std::numeric_limits<double>::infinity());
  for (int q = 0; q < size; q += W) {
    const int lanes = std::min(W, size - q);
    const Vec x1 = loadStrided(in.x1 + q, 1, lanes), y1 = loadStrided(in.y1 + q, 1, lanes);
    const Vec x2 = loadStrided(in.x2 + q, 1, lanes), y2 = loadStrided(in.y2 + q, 1, lanes);
    const Vec w = h2 * x1 + h5 * y1 + h8;
    const Vec fx = (h0 * x1 + h3 * y1 + h6) / w - x2;
    const Vec fy = (h1 * x1 + h4 * y1 + h7) / w - y2;
    const Vec v = g2 * x2 + g5 * y2 + g8;
    const Vec bx = (g0 * x2 + g3 * y2 + g6) / v - x1;
    const Vec by = (g1 * x2 + g4 * y2 + g7) / v - y1;
    const Vec forward = fx * fx + fy * fy, backward = bx * bx + by * by;
    // std::max(forward, backward): forward < backward ? backward : forward.
    const Vec squares = select(forward < backward, backward, forward);
    const Mask held = (det * w > zero) & (squares <= largest);
    storeStrided(out + q, 1, select(held, squareRoot(select(held, squares, zero)), infinity),
                 lanes);
  }
}
