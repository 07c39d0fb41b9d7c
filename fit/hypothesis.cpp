// Hypothesis construction from an elemental subset, and the inverse projected
// covariances of the carriers for a basis.
#include "fit/hypothesis.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/lapack.h"

namespace robustfit {

ProjectedCovarianceWorkspace::ProjectedCovarianceWorkspace(int carrierDim, int constraintCount)
    : scratchMK_(static_cast<std::size_t>(Index{carrierDim} * constraintCount)),
      scratchKK_(static_cast<std::size_t>(Index{constraintCount} * constraintCount)),
      pinv_(constraintCount, constraintCount) {}

void invertProjectedCovariances(const double* theta, int carrierDim, int constraintCount,
                                const double* carrierCovariances, Index carrierCount,
                                double* projCovInverses, ProjectedCovarianceWorkspace& work) {
  const int m = carrierDim, k = constraintCount;
  const MatrixShape thetaShape{m, k};
  const Index covBlock = Index{m} * m, invBlock = Index{k} * k;
  for (Index c = 0; c < carrierCount; ++c) {
    multiplyMatrices(carrierCovariances + c * covBlock, theta, work.scratchMK_.data(), m, m, k);
    multiplyTransposed(theta, thetaShape, work.scratchMK_.data(), thetaShape,
                       work.scratchKK_.data());
    pseudoInverse(work.scratchKK_.data(), projCovInverses + c * invBlock, k, k, work.pinv_);
  }
}

HypothesisWorkspace::HypothesisWorkspace(const CarrierSet& data, int constraintCount,
                                         int subsetSize)
    : m_(data.carrierDim),
      k_(constraintCount),
      f_(data.carriersPerPoint),
      h_(subsetSize),
      covarianceWork_(data.useCovariances ? data.carrierDim : 0,
                      data.useCovariances ? constraintCount : 0) {
  if (m_ < 1 || k_ < 1 || k_ > m_ || f_ < 1 || h_ < 1 || data.pointCount < 0)
    throw std::invalid_argument("hypothesis sizes need 1 <= k <= m, f >= 1, h >= 1, n >= 0");
  const Index m = m_, k = k_, fh = Index{f_} * h_, carriers = data.carrierCount();
  auto size = [](Index count) { return static_cast<std::size_t>(count); };
  subsetNumbers_.resize(size(h_));
  gathered_.resize(size(m * fh));
  centre_.resize(size(m));
  centred_.resize(size(m * fh));
  u_.resize(size(m * m));
  singular_.resize(size(std::min(m, fh)));
  // JOBVT = "N": VT is never referenced, only its leading dimension is.
  vt_.resize(1);
  svdWork_.resize(size(5 * std::max(m, fh)));
  projections_.resize(size(k * carriers));
  alphaStart_.resize(size(k));
  if (data.useCovariances) projCovInverses_.assign(size(k * k * carriers), 0.0);
}

void HypothesisWorkspace::invertCovariances(const CarrierSet& data) {
  invertProjectedCovariances(theta(), m_, k_, data.carrierCovariances, data.carrierCount(),
                             projCovInverses_.data(), covarianceWork_);
}

void hypothesisFromSubset(const CarrierSet& data, const double* subset, bool skipCentering,
                          HypothesisWorkspace& work) {
  const int m = work.m_, k = work.k_, f = work.f_, h = work.h_;
  const Index rows = m, perPoint = Index{m} * f, fh = Index{f} * h;

  for (int q = 0; q < h; ++q) {
    const double stored = subset[q];
    // Range test on the double first: the truncation of an out-of-range
    // value to int is undefined.
    if (!(stored >= 1.0 && stored < double(data.pointCount) + 1.0))
      throw std::invalid_argument("subset point numbers must lie in 1 ... n");
    work.subsetNumbers_[static_cast<std::size_t>(q)] = static_cast<int>(stored);
  }

  double* gathered = work.gathered_.data();
  for (int q = 0; q < h; ++q) {
    const double* point = data.carriers + Index{work.subsetNumbers_[static_cast<std::size_t>(q)] - 1} * perPoint;
    std::copy(point, point + perPoint, gathered + q * perPoint);
  }

  double* centre = work.centre_.data();
  const double count = static_cast<double>(fh);
  for (Index r = 0; r < rows; ++r) {
    double sum = 0.0;
    for (Index c = 0; c < fh; ++c) sum += gathered[r + c * rows];
    centre[r] = sum / count;
  }
  double* centred = work.centred_.data();
  if (skipCentering) {
    std::copy(gathered, gathered + rows * fh, centred);
  } else {
    for (Index c = 0; c < fh; ++c)
      for (Index r = 0; r < rows; ++r) centred[r + c * rows] = gathered[r + c * rows] - centre[r];
  }

  // The check is on the matrix LAPACK would receive: centring finite values
  // can overflow (a centre of ±Inf).
  work.finite_ = allFinite(centred, rows * fh);
  if (work.finite_) {
    const LapackInt svdRows = m, svdCols = static_cast<LapackInt>(fh);
    const LapackInt lwork = static_cast<LapackInt>(work.svdWork_.size());
    LapackInt info = 0;
    lapack::dgesvd("A", "N", &svdRows, &svdCols, centred, &svdRows, work.singular_.data(),
                   work.u_.data(), &svdRows, work.vt_.data(), &svdCols, work.svdWork_.data(),
                   &lwork, &info);
  } else {
    std::fill(work.u_.begin(), work.u_.end(), std::numeric_limits<double>::quiet_NaN());
  }

  const double* theta = work.theta();
  const Index carrierCount = data.carrierCount();
  double* projections = work.projections_.data();
  multiplyTransposed(theta, MatrixShape{m, k}, data.carriers,
                     MatrixShape{m, static_cast<int>(carrierCount)}, projections);

  for (Index r = 0; r < k; ++r) {
    double sum = 0.0;
    for (int q = 0; q < h; ++q) {
      const Index first = Index{work.subsetNumbers_[static_cast<std::size_t>(q)] - 1} * f;
      for (Index i = 0; i < f; ++i) sum += projections[r + (first + i) * k];
    }
    work.alphaStart_[static_cast<std::size_t>(r)] = sum / count;
  }
}

}  // namespace robustfit
