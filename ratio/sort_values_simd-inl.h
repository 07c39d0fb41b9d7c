// The vector code of sortValues for one target (see common/simd_dispatch.h);
// no include guard, by design.

// Places the bits of each of the n values (neither NaN nor −0) at its rank
// in `to`: value i goes to #{j : v_j < v_i} + #{j < i : v_j = v_i}, a
// permutation of 0 … n − 1 that orders them ascending, equal values by
// index. W values are ranked at once, each lane counting over every j.
void rankValues(const double* values, Index n, std::uint64_t* to) {
  Mask lane;
  for (int p = 0; p < W; ++p) lane[p] = p;
  for (Index first = 0; first < n; first += W) {
    const int lanes = static_cast<int>(std::min<Index>(W, n - first));
    const Vec v = loadStrided(values + first, 1, lanes);
    // A true comparison is −1 in its lane.
    Mask rank = lane - lane;
    Index j = 0;
    for (; j < first; ++j) rank -= broadcast(values[j]) <= v;
    for (; j < first + lanes; ++j) {
      const Vec other = broadcast(values[j]);
      const Mask at = lane - lane + static_cast<long>(j - first);
      rank -= ((lane > at) & (other <= v)) | ((lane < at) & (other < v));
    }
    for (; j < n; ++j) rank -= broadcast(values[j]) < v;
    for (int p = 0; p < lanes; ++p) std::memcpy(to + rank[p], values + first + p, sizeof(double));
  }
}
