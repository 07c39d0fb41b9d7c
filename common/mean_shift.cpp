// Weighted mean-shift step. The accumulation follows the point order and the
// per-entry update (g·W_e)/s + M_e, so results are reproducible bit for bit.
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

MeanShiftWorkspace::MeanShiftWorkspace(int dimension)
    : det_(dimension), pinv_(dimension, dimension) {
  const auto d = static_cast<std::size_t>(dimension);
  u_.resize(d);
  row_.resize(d);
  v_.resize(d);
  b_.resize(d);
  m_.resize(d * d);
  p_.resize(d * d);
  identity_.assign(d * d, 0.0);
  for (std::size_t l = 0; l < d; ++l) identity_[l * (d + 1)] = 1.0;
}

void meanShiftStep(const double* points, const double* matrices, const double* position,
                   int dimension, const double* bandwidths, int pointCount, int kernel,
                   bool useCovariances, double* shift, MeanShiftWorkspace& work) {
  const Index d = dimension, block = d * d, n = pointCount;
  double* u = work.u_.data();
  double* row = work.row_.data();
  double* b = work.b_.data();
  double* accum = work.m_.data();
  std::fill(b, b + d, 0.0);
  std::fill(accum, accum + block, 0.0);

  for (Index i = 0; i < n; ++i) {
    const double* x = points + i * d;
    for (Index l = 0; l < d; ++l) u[l] = (position[l] - x[l]) / bandwidths[l];

    const double* w = work.identity_.data();
    const double* v = x;
    double factor = 1.0;
    double t = 0.0;
    if (useCovariances) {
      w = matrices + i * block;
      factor = 1.0 / determinant(w, dimension, work.det_);
      multiplyMatrices(w, x, work.v_.data(), dimension, dimension, 1);
      v = work.v_.data();
      multiplyMatrices(u, w, row, 1, dimension, dimension);
      multiplyMatrices(row, u, &t, 1, dimension, 1);
    } else {
      multiplyMatrices(u, u, &t, 1, dimension, 1);
    }

    if (kernel != Epanechnikov && kernel != Gaussian && kernel != Tukey) continue;
    const double g = kernelWeight(kernel, t);
    const double s = std::sqrt(factor);
    for (Index l = 0; l < d; ++l) b[l] = (g * v[l]) / s + b[l];
    for (Index e = 0; e < block; ++e) accum[e] = (g * w[e]) / s + accum[e];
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
