// One step of weighted mean shift in d dimensions under the kernels of
// robustfit/kernel.h, shared by the model fit, its optimizer and the inlier
// separation.
#pragma once

#include <cmath>
#include <vector>

#include "common/matrix.h"
#include "robustfit/kernel.h"

namespace robustfit {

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

class MeanShiftSearch;

// Scratch of meanShiftStep in d dimensions, sized once and reused.
class MeanShiftWorkspace {
 public:
  explicit MeanShiftWorkspace(int dimension);

 private:
  friend void meanShiftStep(const double*, const double*, const double*, int, const double*, int,
                            int, bool, double*, MeanShiftWorkspace&, const double*);
  friend class MeanShiftSearch;
  // shift = pinv(M)·b − position from the accumulated b and M, or zero when
  // |det M| is not above SINGULAR_TOLERANCE.
  void finish(const double* position, int dimension, double* shift);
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

// The points of one mode search, laid out for the vector passes, with what
// stays the same from step to step computed once: W_i·x_i, and for the
// Epanechnikov kernel, whose weight is 0 or 1, both values of each of a
// point's terms (g·W_i·x_i)/s_i and (g·W_i)/s_i. step() gives exactly what
// meanShiftStep gives for the same arguments.
//
// The layout: coordinate l of every point is a column of stride() values,
// point i at l·stride() + i, padded past the n points (a vector pass reads
// whole vectors and uses the lanes of the points only); with weight
// matrices, entry e of every W_i likewise. Dimensions above MAX_DIMENSION,
// and the scalar target, keep the plain layout only: step() then runs the
// plain code on the caller's arrays.
class MeanShiftSearch {
 public:
  static constexpr int MAX_DIMENSION = 3;
  // A column's length: n rounded up to a multiple of the widest vector.
  static Index paddedLength(int pointCount) {
    return (Index{pointCount < 0 ? 0 : pointCount} + 7) / 8 * 8;
  }

  explicit MeanShiftSearch(int dimension);

  // Sizes the columns for up to `pointCount` points with or without weight
  // matrices and for every kernel, so that prepare() allocates nothing.
  void reserve(int pointCount);

  // Arguments as for meanShiftStep; the arrays must stay unchanged until the
  // search ends (the plain code reads them). Allocates only when n exceeds
  // every earlier n.
  void prepare(const double* points, const double* matrices, const double* scales,
               int pointCount, int kernel, bool useCovariances);

  // meanShiftStep(points, matrices, position, d, bandwidths, n, kernel,
  // useCovariances, shift, work, scales) for the prepared arguments.
  //
  // Under the Epanechnikov and Tukey kernels, without weight matrices or
  // in one dimension, a step visits only the points near its position. A
  // point whose scaled distance u_l = (y_l − x_l)/h_l from the position is
  // at least NEAR_BOX in some coordinate has t ≥ u_l² ≥ 1 and adds exact
  // zeros (a finite point's g·x with g = 0), which leave the sums' bits as
  // they are (see the vector code). The points are kept, in their order,
  // with those holding an infinity or a NaN, when the box about a step's
  // position is drawn; the steps after it use them while their position
  // lies within the reach R = NEAR_REACH of that one in every coordinate
  // (so every point left out is at least NEAR_BOX − NEAR_REACH = 2 from
  // it), and the box is drawn again about the first position beyond. With a
  // weight w > 0 a point's window is |u| < 1/√w, so R is 1/√w of the median
  // of some sampled weights, and a point is left out when (|u| − R)²·w ≥ 4
  // (t ≥ 4 at every position within R) and its x, w and W·x are finite and
  // its scale positive (its terms (0·v)/s are then ±0); a weight that is
  // not positive keeps its point.
  void step(const double* position, const double* bandwidths, double* shift,
            MeanShiftWorkspace& work);

  // Whether the dimension has columns (d ≤ MAX_DIMENSION), and whether the
  // last prepare() filled them (not for the scalar target, whose step reads
  // the caller's arrays).
  bool columnar() const { return dimension_ <= MAX_DIMENSION; }
  bool filled() const { return filled_; }
  Index stride() const { return stride_; }
  const double* coordinates() const { return x_.data(); }
  const double* matrixEntries() const { return w_.data(); }

 private:
  int dimension_;
  int pointCount_ = 0;
  int kernel_ = Epanechnikov;
  bool useCovariances_ = false;
  bool filled_ = false;
  Index stride_ = 0;
  const double* points_ = nullptr;
  const double* matrices_ = nullptr;
  const double* scales_ = nullptr;
  // d columns of coordinates, d² of weight-matrix entries, d of W_i·x_i, one
  // of scales; for the Epanechnikov kernel the terms (1·v)/s and (0·v)/s of
  // b (d columns each) and (1·W_e)/s and (0·W_e)/s of M (d² each).
  std::vector<double> x_, w_, v_, s_, bInside_, bOutside_, mInside_, mOutside_;

  static constexpr double NEAR_BOX = 3.0;
  static constexpr double NEAR_REACH = 1.0;
  // With weight matrices: x, W, W·x, the scale and the four terms' columns.
  static constexpr int NEAR_WEIGHTED_COLUMNS = 8;
  // Weights sampled for the reach of a weighted search.
  static constexpr int NEAR_WEIGHT_SAMPLES = 63;
  // Whether the steps visit only the points near their position.
  bool nearSearch() const {
    return (kernel_ == Epanechnikov || kernel_ == Tukey) &&
           (!useCovariances_ || (dimension_ == 1 && nearReach_ > 0.0));
  }
  // How far, in bandwidths, the position may move from the box's centre.
  double nearReach_ = NEAR_REACH;
  // Whether the points near `position` drawn last serve a step there.
  bool nearServes(const double* position, const double* bandwidths) const;
  // Keeps the points near `position` in nearX_ (the same layout as x_).
  void keepNear(const double* position, const double* bandwidths);
  // The points near nearCenter_ for nearBandwidths_ (valid once drawn for
  // the last prepare()), nearCount_ of them; all of them when that saves
  // too little (nearAll_), and the steps then read x_.
  std::vector<double> nearX_;
  Index nearCount_ = 0;
  bool nearDrawn_ = false, nearAll_ = false;
  double nearCenter_[MAX_DIMENSION] = {}, nearBandwidths_[MAX_DIMENSION] = {};
};

}  // namespace robustfit
