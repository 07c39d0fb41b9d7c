// One step of weighted mean shift in d dimensions, and the kernel choice
// shared by the model fit, its optimizer and the inlier separation.
#pragma once

#include <cmath>
#include <vector>

#include "common/matrix.h"

namespace robustfit {

// The kernels, by their profile k(t) of the scaled squared distance t:
// Epanechnikov 1 − t, Gaussian exp(−3t), Tukey (1 − t)³.
enum KernelType : int { Epanechnikov = 0, Gaussian = 1, Tukey = 2 };

// The kernel named exactly (case-sensitive, whole text) "Epanechnikov",
// "Gaussian" or "Tukey"; false for any other text.
bool kernelFromName(const char* name, KernelType& kernel);

// exp(x) for the Gaussian kernel's x = −3t. Below EXP_UNDERFLOW_BOUND the
// exact value is under half the smallest subnormal, so exp rounds it to +0;
// returning that directly skips the library's slow underflow path.
constexpr double EXP_UNDERFLOW_BOUND = -746.0;
inline double gaussianExp(double x) { return x < EXP_UNDERFLOW_BOUND ? 0.0 : std::exp(x); }

// Mean-shift weight g(t), the negated derivative of the profile:
// Epanechnikov 1 and Tukey 3·(1 − t)² on the open interval 0 < t < 1 (so a
// point exactly on the position, t = 0, and a NaN t weigh 0), Gaussian
// 3·exp(−3t) for every t. Other kernel values weigh nothing.
// The support test evaluates both comparisons (no short circuit) so that the
// hot loops can select the weight without a branch.
inline double kernelWeight(int kernel, double t) {
  const bool inside = (t > 0.0) & (t < 1.0);
  switch (kernel) {
    case Epanechnikov:
      return inside ? 1.0 : 0.0;
    case Gaussian:
      return 3.0 * gaussianExp(-3.0 * t);
    case Tukey: {
      const double weight = 3.0 * ((1.0 - t) * (1.0 - t));
      return inside ? weight : 0.0;
    }
    default:
      return 0.0;
  }
}

// Scratch of meanShiftStep in d dimensions, sized once and reused.
class MeanShiftWorkspace {
 public:
  explicit MeanShiftWorkspace(int dimension);

 private:
  friend void meanShiftStep(const double*, const double*, const double*, int, const double*, int,
                            int, bool, double*, MeanShiftWorkspace&, const double*);
  std::vector<double> u_, row_, v_, b_, m_, p_;
  DeterminantWorkspace det_;
  PseudoInverseWorkspace pinv_;
};

// shift (d values) = the kernel-weighted mean of the n points minus the
// current position y:
//   points      d × n, point i is column i (x_i);
//   matrices    n consecutive d × d weight matrices W_i, read only when
//               useCovariances is set (otherwise W_i = I);
//   bandwidths  d per-dimension scales h; u = (y − x_i) / h elementwise.
// Each point adds g(t)·W_i·x_i and g(t)·W_i, scaled by sqrt(det W_i), to the
// accumulators b and M, with t = uᵀ·W_i·u; the mean is pinv(M)·b. When
// |det M| is not above SINGULAR_TOLERANCE (NaN included) the shift is zero.
// A caller that takes many steps over the same weight matrices may pass
// `scales`, n values sqrt(1.0 / determinant(W_i)) (see weightScale); they
// are then not recomputed, with the same result.
void meanShiftStep(const double* points, const double* matrices, const double* position,
                   int dimension, const double* bandwidths, int pointCount, int kernel,
                   bool useCovariances, double* shift, MeanShiftWorkspace& work,
                   const double* scales = nullptr);

// The divisor of a point's contribution to the step: sqrt(1 / det W).
inline double weightScale(double determinantOfW) { return std::sqrt(1.0 / determinantOfW); }

}  // namespace robustfit
