// Weighted mean-shift step. The accumulation follows the point order and the
// per-entry update (g·W_e)/s + M_e; without weight matrices (W = I, s = 1)
// the same sums are formed with the identity folded in, bit for bit.
#include "common/mean_shift.h"

#include <algorithm>
#include <cstring>

namespace robustfit {

bool kernelFromName(const char* name, KernelType& kernel) {
  static constexpr struct {
    const char* name;
    KernelType kernel;
  } kNames[] = {{"Epanechnikov", Epanechnikov}, {"Gaussian", Gaussian}, {"Tukey", Tukey}};
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) {
      kernel = entry.kernel;
      return true;
    }
  }
  return false;
}

namespace {

// The unweighted pass of meanShiftStep: b += g·x_i over the points in order,
// returning Σ g. Dims is the dimension when known at compile time (then the
// sums stay in registers), 0 for any other; the kernel is fixed per pass so
// that its weight compiles to a select instead of a branch.
template <int Kernel, int Dims>
double accumulateUnweighted(const double* points, const double* position,
                            const double* bandwidths, Index n, Index d, double* b) {
  constexpr int kLocal = Dims > 0 ? Dims : 1;
  const Index dim = Dims > 0 ? Index{Dims} : d;
  double local[kLocal] = {};
  double* sums = Dims > 0 ? local : b;
  double weightSum = 0.0;
  for (Index i = 0; i < n; ++i) {
    const double* x = points + i * dim;
    double t = 0.0;
    for (Index l = 0; l < dim; ++l) {
      const double scaled = (position[l] - x[l]) / bandwidths[l];
      t += scaled * scaled;
    }
    const double g = kernelWeight(Kernel, t);
    for (Index l = 0; l < dim; ++l) sums[l] = g * x[l] + sums[l];
    weightSum = g + weightSum;
  }
  if (Dims > 0) std::copy(local, local + dim, b);
  return weightSum;
}

template <int Kernel>
double accumulateUnweighted(const double* points, const double* position,
                            const double* bandwidths, Index n, Index d, double* b) {
  switch (d) {
    case 1: return accumulateUnweighted<Kernel, 1>(points, position, bandwidths, n, d, b);
    case 2: return accumulateUnweighted<Kernel, 2>(points, position, bandwidths, n, d, b);
    case 3: return accumulateUnweighted<Kernel, 3>(points, position, bandwidths, n, d, b);
    default: return accumulateUnweighted<Kernel, 0>(points, position, bandwidths, n, d, b);
  }
}

}  // namespace

MeanShiftWorkspace::MeanShiftWorkspace(int dimension)
    : det_(dimension), pinv_(dimension, dimension) {
  const auto d = static_cast<std::size_t>(dimension);
  u_.resize(d);
  row_.resize(d);
  v_.resize(d);
  b_.resize(d);
  m_.resize(d * d);
  p_.resize(d * d);
}

void meanShiftStep(const double* points, const double* matrices, const double* position,
                   int dimension, const double* bandwidths, int pointCount, int kernel,
                   bool useCovariances, double* shift, MeanShiftWorkspace& work,
                   const double* scales) {
  const Index d = dimension, block = d * d, n = pointCount;
  double* u = work.u_.data();
  double* row = work.row_.data();
  double* v = work.v_.data();
  double* b = work.b_.data();
  double* accum = work.m_.data();
  std::fill(b, b + d, 0.0);
  std::fill(accum, accum + block, 0.0);
  // Any other kernel value adds nothing for any point: M stays zero.
  const bool known = kernel == Epanechnikov || kernel == Gaussian || kernel == Tukey;

  if (useCovariances) {
    for (Index i = 0; known && i < n; ++i) {
      const double* x = points + i * d;
      const double* w = matrices + i * block;
      // v = W·x and the row uᵀ·W, then t = (uᵀ·W)·u, each sum from 0 in
      // ascending order as multiplyMatrices forms them.
      for (Index r = 0; r < d; ++r) {
        double sum = 0.0;
        for (Index l = 0; l < d; ++l) sum += w[r + l * d] * x[l];
        v[r] = sum;
      }
      for (Index l = 0; l < d; ++l) u[l] = (position[l] - x[l]) / bandwidths[l];
      for (Index c = 0; c < d; ++c) {
        double sum = 0.0;
        for (Index l = 0; l < d; ++l) sum += u[l] * w[l + c * d];
        row[c] = sum;
      }
      double t = 0.0;
      for (Index l = 0; l < d; ++l) t += row[l] * u[l];

      const double g = kernelWeight(kernel, t);
      const double s =
          scales ? scales[i] : weightScale(determinant(w, dimension, work.det_));
      for (Index l = 0; l < d; ++l) b[l] = (g * v[l]) / s + b[l];
      for (Index e = 0; e < block; ++e) accum[e] = (g * w[e]) / s + accum[e];
    }
  } else {
    // W = I and s = 1: every entry of b gains g·x_l exactly, every diagonal
    // entry of M the same g, and the off-diagonal entries g·0, which is +0
    // for every weight but NaN (weights are never infinite or negative here).
    double weightSum = 0.0;
    if (kernel == Epanechnikov)
      weightSum = accumulateUnweighted<Epanechnikov>(points, position, bandwidths, n, d, b);
    else if (kernel == Gaussian)
      weightSum = accumulateUnweighted<Gaussian>(points, position, bandwidths, n, d, b);
    else if (kernel == Tukey)
      weightSum = accumulateUnweighted<Tukey>(points, position, bandwidths, n, d, b);
    const double offDiagonal = std::isnan(weightSum) ? weightSum : 0.0;
    for (Index e = 0; e < block; ++e) accum[e] = offDiagonal;
    for (Index l = 0; l < d; ++l) accum[l * (d + 1)] = weightSum;
  }

  const double det = determinant(accum, dimension, work.det_);
  if (std::fabs(det) > SINGULAR_TOLERANCE) {
    pseudoInverse(accum, work.p_.data(), dimension, dimension, work.pinv_);
    multiplyMatrices(work.p_.data(), b, shift, dimension, dimension, 1);
    for (Index l = 0; l < d; ++l) shift[l] = shift[l] - position[l];
  } else {
    std::fill(shift, shift + d, 0.0);
  }
}

}  // namespace robustfit
