// Weighted mean-shift step. The accumulation follows the point order and the
// per-entry update (g·W_e)/s + M_e; without weight matrices (W = I, s = 1)
// the same sums are formed with the identity folded in, bit for bit.
//
// The vector passes compute W points at once, lane p for point i + p: the
// scaled difference u, the form t, the weight g and every term a point adds.
// The terms are then added to the sums one point at a time in point order,
// as the plain loop adds them.
#include "common/mean_shift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/simd_dispatch.h"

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

bool knownKernel(int kernel) {
  return kernel == Epanechnikov || kernel == Gaussian || kernel == Tukey;
}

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

double plainUnweighted(int kernel, const double* points, const double* position,
                       const double* bandwidths, Index n, Index d, double* b) {
  if (kernel == Epanechnikov)
    return accumulateUnweighted<Epanechnikov>(points, position, bandwidths, n, d, b);
  if (kernel == Gaussian)
    return accumulateUnweighted<Gaussian>(points, position, bandwidths, n, d, b);
  if (kernel == Tukey) return accumulateUnweighted<Tukey>(points, position, bandwidths, n, d, b);
  return 0.0;
}

// W = I and s = 1: every entry of b gains g·x_l exactly, every diagonal
// entry of M the same g, and the off-diagonal entries g·0, which is +0 for
// every weight but NaN (weights are never infinite or negative here).
void identityAccumulator(double weightSum, Index d, double* accum) {
  const double offDiagonal = std::isnan(weightSum) ? weightSum : 0.0;
  for (Index e = 0; e < d * d; ++e) accum[e] = offDiagonal;
  for (Index l = 0; l < d; ++l) accum[l * (d + 1)] = weightSum;
}

// The columns of a prepared search as prepareColumns writes them (all but x
// only with weight matrices, the last four only for the Epanechnikov
// kernel).
struct PreparedColumns {
  double* x;
  double* w;
  double* v;
  double* s;
  double* bInside;
  double* bOutside;
  double* mInside;
  double* mOutside;
  Index stride;
};

// The columns of a prepared search, as the vector passes read them.
struct SearchColumns {
  const double* x;  // d columns of coordinates
  const double* w;  // d² columns of weight-matrix entries
  const double* v;  // d columns of W·x
  const double* s;  // the scales
  const double* bInside;
  const double* bOutside;
  const double* mInside;
  const double* mOutside;
  Index stride, n;
  int kernel;
  bool useCovariances;
};

// The points near a position (see MeanShiftSearch::keepNear): `columns`
// columns copied from `from` into `to` for the points kept; the first d are
// the coordinates, and with weight matrices (one dimension) the next three
// W, W·x and the scale, which decide with them.
struct NearColumns {
  const double* position;
  const double* bandwidths;
  Index n;
  double box;    // the box's half-width, in bandwidths
  double reach;  // how far the position may move, in bandwidths
  double least;  // with weights: the least t of a point left out
  bool weighted;
  int columns;
  const double* from[8];
  double* to[8];
};

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "common/mean_shift_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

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

void MeanShiftWorkspace::finish(const double* position, int dimension, double* shift) {
  const Index d = dimension;
  const double det = determinant(m_.data(), dimension, det_);
  if (std::fabs(det) > SINGULAR_TOLERANCE) {
    pseudoInverse(m_.data(), p_.data(), dimension, dimension, pinv_);
    multiplyMatrices(p_.data(), b_.data(), shift, dimension, dimension, 1);
    for (Index l = 0; l < d; ++l) shift[l] = shift[l] - position[l];
  } else {
    std::fill(shift, shift + d, 0.0);
  }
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
  const bool known = knownKernel(kernel);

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
    const double weightSum = ROBUSTFIT_SIMD_CALL(unweighted, plainUnweighted)(
        kernel, points, position, bandwidths, n, d, b);
    identityAccumulator(weightSum, d, accum);
  }
  work.finish(position, dimension, shift);
}

// ------------------------------------------------------------ the search

MeanShiftSearch::MeanShiftSearch(int dimension) : dimension_(dimension) {}

void MeanShiftSearch::reserve(int pointCount) {
  if (!columnar()) return;
  const Index d = dimension_, stride = paddedLength(pointCount);
  const auto size = [stride](Index count) { return static_cast<std::size_t>(count * stride); };
  x_.reserve(size(d));
  nearX_.reserve(size(d == 1 ? NEAR_WEIGHTED_COLUMNS : d));
  w_.reserve(size(d * d));
  v_.reserve(size(d));
  s_.reserve(size(1));
  bInside_.reserve(size(d));
  bOutside_.reserve(size(d));
  mInside_.reserve(size(d * d));
  mOutside_.reserve(size(d * d));
}

void MeanShiftSearch::prepare(const double* points, const double* matrices,
                              const double* scales, int pointCount, int kernel,
                              bool useCovariances) {
  points_ = points;
  matrices_ = matrices;
  scales_ = scales;
  pointCount_ = pointCount;
  kernel_ = kernel;
  useCovariances_ = useCovariances;
  filled_ = false;
  nearDrawn_ = false;
  const SimdTarget target = simdTarget();
  // The plain code of step() reads the caller's arrays.
  if (!columnar() || target == SimdTarget::Scalar) return;
#if ROBUSTFIT_SIMD_X86
  const Index d = dimension_, block = d * d;
  stride_ = paddedLength(pointCount);
  const Index stride = stride_;
  auto columns = [stride](std::vector<double>& v, Index count) {
    const auto size = static_cast<std::size_t>(count * stride);
    if (v.size() < size) v.resize(size);
    return v.data();
  };
  const bool twoValued = useCovariances && kernel == Epanechnikov;
  PreparedColumns out{};
  out.stride = stride;
  out.x = columns(x_, d);
  nearReach_ = NEAR_REACH;
  if (useCovariances) {
    out.w = columns(w_, block);
    out.v = columns(v_, d);
    out.s = columns(s_, 1);
  }
  if (twoValued) {
    out.bInside = columns(bInside_, d);
    out.bOutside = columns(bOutside_, d);
    out.mInside = columns(mInside_, block);
    out.mOutside = columns(mOutside_, block);
  }
  simd::chooseFor(target, simd_avx512::prepareColumns, simd_avx2::prepareColumns,
                  simd_sse2::prepareColumns, simd_sse2::prepareColumns)(
      &out, points, matrices, scales, Index{pointCount}, d, useCovariances, twoValued);
  filled_ = true;
  if (useCovariances && d == 1 && pointCount > 0) {
    // The windows' typical half-width in bandwidths, from evenly spaced
    // weights; no kept points when it is not a positive number.
    double sample[NEAR_WEIGHT_SAMPLES];
    const Index count = std::min<Index>(pointCount, NEAR_WEIGHT_SAMPLES);
    for (Index j = 0; j < count; ++j)
      sample[j] = w_[static_cast<std::size_t>(j * pointCount / count)];
    std::nth_element(sample, sample + count / 2, sample + count);
    const double median = sample[count / 2];
    nearReach_ = median > 0.0 && median < HUGE_VAL ? NEAR_REACH / std::sqrt(median) : 0.0;
  }
  if (nearSearch()) columns(nearX_, useCovariances ? NEAR_WEIGHTED_COLUMNS : d);
#endif
}

bool MeanShiftSearch::nearServes(const double* position, const double* bandwidths) const {
  if (!nearDrawn_) return false;
  for (int l = 0; l < dimension_; ++l) {
    if (std::memcmp(&bandwidths[l], &nearBandwidths_[l], sizeof(double)) != 0) return false;
    const double moved = (position[l] - nearCenter_[l]) / bandwidths[l];
    // Written so that a NaN draws the box again.
    if (!(moved * moved <= nearReach_ * nearReach_)) return false;
  }
  return true;
}

void MeanShiftSearch::keepNear(const double* position, const double* bandwidths) {
  const Index d = dimension_, n = pointCount_, stride = stride_;
  double* near = nearX_.data();
  Index kept = 0;
  // The coordinates' columns, and with weights every column a step reads
  // (the terms' columns are there for the Epanechnikov kernel only).
  const double* from[NEAR_WEIGHTED_COLUMNS] = {x_.data(),       w_.data(),       v_.data(),
                                               s_.data(),       bInside_.data(), bOutside_.data(),
                                               mInside_.data(), mOutside_.data()};
  const int copied = !useCovariances_          ? static_cast<int>(d)
                     : kernel_ == Epanechnikov ? NEAR_WEIGHTED_COLUMNS
                                               : 4;
  NearColumns columns{};
  columns.position = position;
  columns.bandwidths = bandwidths;
  columns.n = n;
  columns.box = NEAR_BOX;
  columns.reach = nearReach_;
  columns.least = (NEAR_BOX - NEAR_REACH) * (NEAR_BOX - NEAR_REACH);
  columns.weighted = useCovariances_;
  columns.columns = copied;
  for (int j = 0; j < copied; ++j) {
    columns.from[j] = useCovariances_ ? from[j] : x_.data() + j * stride;
    columns.to[j] = near + j * stride;
  }
#if ROBUSTFIT_SIMD_X86
  kept = simd::chooseFor(simdTarget(), simd_avx512::nearPoints, simd_avx2::nearPoints,
                         simd_sse2::nearPoints, simd_sse2::nearPoints)(&columns, d);
#endif
  // The padding of a column, read by whole vectors, is 0 as in x_.
  for (Index j = 0; j < copied; ++j)
    std::fill(near + j * stride + kept, near + j * stride + paddedLength(static_cast<int>(kept)),
              0.0);
  nearCount_ = kept;
  nearAll_ = 4 * kept > 3 * n;
  std::copy(position, position + d, nearCenter_);
  std::copy(bandwidths, bandwidths + d, nearBandwidths_);
  nearDrawn_ = true;
}

void MeanShiftSearch::step(const double* position, const double* bandwidths, double* shift,
                           MeanShiftWorkspace& work) {
  const SimdTarget target = simdTarget();
  if (target == SimdTarget::Scalar || !filled_) {
    meanShiftStep(points_, matrices_, position, dimension_, bandwidths, pointCount_, kernel_,
                  useCovariances_, shift, work, scales_);
    return;
  }
#if ROBUSTFIT_SIMD_X86
  const Index d = dimension_;
  double* b = work.b_.data();
  double* accum = work.m_.data();
  std::fill(b, b + d, 0.0);
  std::fill(accum, accum + d * d, 0.0);
  if (knownKernel(kernel_)) {
    SearchColumns columns{x_.data(),       w_.data(),        v_.data(),       s_.data(),
                          bInside_.data(), bOutside_.data(), mInside_.data(), mOutside_.data(),
                          stride_,         pointCount_,      kernel_,         useCovariances_};
    if (nearSearch()) {
      if (!nearServes(position, bandwidths)) keepNear(position, bandwidths);
      if (!nearAll_) {
        const double* near = nearX_.data();
        columns.x = near;
        columns.n = nearCount_;
        if (useCovariances_) {
          columns.w = near + stride_;
          columns.v = near + 2 * stride_;
          columns.s = near + 3 * stride_;
          columns.bInside = near + 4 * stride_;
          columns.bOutside = near + 5 * stride_;
          columns.mInside = near + 6 * stride_;
          columns.mOutside = near + 7 * stride_;
        }
      }
    }
    simd::chooseFor(target, simd_avx512::search, simd_avx2::search, simd_sse2::search,
                    simd_sse2::search)(&columns, d, position, bandwidths, b, accum);
  }
  work.finish(position, dimension_, shift);
#endif
}

}  // namespace robustfit
