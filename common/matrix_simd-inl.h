// The vector code of multiplyTransposed for one target (see
// common/simd_dispatch.h); no include guard, by design.
//
// project() computes W columns of B at once, lane p for column j + p: each
// W × W block of those columns is transposed into W row vectors (the rows
// after the last whole block are loaded element by element), and each lane
// adds its column's products to its own sums, one row after another as the
// plain loop does. With 1 … 4 outputs the sums stay in registers; other
// counts, and the columns after the last whole group of W, take the plain
// loop.

template <int Outputs>
Index projectColumns(const double* a, Index r, const double* b, Index columnCount, double* c) {
  Index j = 0;
  for (; j + W <= columnCount; j += W) {
    Vec sums[Outputs];
    for (int i = 0; i < Outputs; ++i) sums[i] = broadcast(0.0);
    const double* block = b + j * r;
    Index l0 = 0;
    for (; l0 + W <= r; l0 += W) {
      Vec rows[W];
      for (int p = 0; p < W; ++p) rows[p] = load(block + p * r + l0);
      transpose(rows);
      for (int i = 0; i < Outputs; ++i)
        for (int l = 0; l < W; ++l) sums[i] = sums[i] + broadcast(a[i * r + l0 + l]) * rows[l];
    }
    for (; l0 < r; ++l0) {
      const Vec row = loadStrided(block + l0, r);
      for (int i = 0; i < Outputs; ++i) sums[i] = sums[i] + broadcast(a[i * r + l0]) * row;
    }
    for (int i = 0; i < Outputs; ++i) storeStrided(c + j * Outputs + i, Outputs, sums[i]);
  }
  return j;
}

void project(const double* a, Index r, Index outputs, const double* b, Index columnCount,
             double* c) {
  Index done = 0;
  if (r > 0) {
    switch (outputs) {
      case 1: done = projectColumns<1>(a, r, b, columnCount, c); break;
      case 2: done = projectColumns<2>(a, r, b, columnCount, c); break;
      case 3: done = projectColumns<3>(a, r, b, columnCount, c); break;
      case 4: done = projectColumns<4>(a, r, b, columnCount, c); break;
      default: break;
    }
  }
  projectScalar(a, r, outputs, b + done * r, columnCount - done, c + done * outputs);
}
