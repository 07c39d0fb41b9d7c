// The vector code of the inverse projected covariances (k = 1) for one
// target (see common/simd_dispatch.h); no include guard, by design.
//
// W carriers of one slot at once, lane p for point j + p: S_r = Σ_l C(r, l)·θ_l
// over the packed entries of row r (ascending l, from 0), then K = Σ_r θ_r·S_r
// over the rows with entries (ascending, from 0), as multiplyMatrices and
// multiplyTransposed sum them with the zero products left out; then K's
// pseudo-inverse in the closed form pseudoInverse takes for a 1 × 1 matrix
// with |K| in [1e-100, 1e100] (1/K, or 0 at or below SINGULAR_TOLERANCE), and
// pseudoInverse itself for the other lanes.

void invertPacked(const PackedSlot* slot, const double* theta, double* out,
                  PseudoInverseWorkspace* work) {
  const PackedSlot& s = *slot;
  const int entries = s.entries;
  const Index n = s.points, f = s.carriersPerPoint;
  for (Index first = 0; first < n; first += W) {
    const int count = static_cast<int>(std::min<Index>(W, n - first));
    // (A slot without entries has no values: K = 0 for every carrier.)
    const double* values =
        entries > 0
            ? s.values + (first / PACKED_LANES) * entries * PACKED_LANES + first % PACKED_LANES
            : nullptr;
    Vec k = broadcast(0.0);
    for (int e = 0; e < entries;) {
      const int r = s.rows[e];
      Vec sum = broadcast(0.0);
      for (; e < entries && s.rows[e] == r; ++e)
        sum = sum + load(values + e * PACKED_LANES) * broadcast(theta[s.columns[e]]);
      k = k + broadcast(theta[r]) * sum;
    }
    const Vec magnitude = select(k < 0.0, -k, k);
    const Mask closed = (magnitude >= 1e-100) & (magnitude <= 1e100);
    const Vec inverse = select(magnitude > SINGULAR_TOLERANCE, 1.0 / k, broadcast(0.0));
    for (int p = 0; p < count; ++p) {
      double* x = out + (first + p) * f + s.slot;
      if (closed[p]) {
        *x = inverse[p];
      } else {
        const double kp = k[p];
        pseudoInverse(&kp, x, 1, 1, *work);
      }
    }
  }
}
