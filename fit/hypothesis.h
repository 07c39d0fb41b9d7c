// A model hypothesis from an elemental subset: the basis `theta` spans the k
// directions in which the subset's carriers spread least (the last k left
// singular vectors of the subset), every carrier is projected onto it, and
// `alphaStart` is the mean projection of the subset's carriers.
#pragma once

#include <memory>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_set.h"
#include "common/matrix.h"

namespace robustfit {

// Scratch of invertProjectedCovariances for an m × k basis: an m × k and a
// k × k product and the k × k pseudo-inverse's workspace.
class ProjectedCovarianceWorkspace {
 public:
  ProjectedCovarianceWorkspace(int carrierDim, int constraintCount);

 private:
  friend void invertProjectedCovariances(const double*, int, int, const double*, Index, double*,
                                         ProjectedCovarianceWorkspace&);
  friend class HypothesisWorkspace;
  std::vector<double> scratchMK_, scratchKK_;
  PseudoInverseWorkspace pinv_;
};

// For every carrier c = 0 … carrierCount − 1 in order: block c of
// projCovInverses (k × k) = pseudo-inverse of thetaᵀ·C_c·theta, with C_c the
// m × m block c of carrierCovariances and theta m × k. Nothing is computed
// when carrierCount is 0.
void invertProjectedCovariances(const double* theta, int carrierDim, int constraintCount,
                                const double* carrierCovariances, Index carrierCount,
                                double* projCovInverses, ProjectedCovarianceWorkspace& work);

// The covariances of a data set as HypothesisWorkspace::invertCovariances
// reads them for k = 1 (defined in fit/hypothesis.cpp); read-only once made.
struct PackedCovariances;

// Working arrays of hypothesisFromSubset, sized once for (m, k, f, n, h) and
// reused for every subset, with the per-carrier inverse projected covariances
// when the carriers' covariances are in use.
class HypothesisWorkspace {
 public:
  HypothesisWorkspace(const CarrierSet& data, int constraintCount, int subsetSize);

  int carrierDim() const { return m_; }
  int constraintCount() const { return k_; }
  int subsetSize() const { return h_; }

  // m × k: the last k columns of U; valid until the next subset.
  const double* theta() const { return u_.data() + Index{m_} * (m_ - k_); }
  // k × (n·f): thetaᵀ·carriers.
  const double* projections() const { return projections_.data(); }
  double* projections() { return projections_.data(); }
  // k values: the mean projection of the subset's carriers.
  const double* alphaStart() const { return alphaStart_.data(); }
  // h truncated 1-based point numbers of the current subset.
  const int* subsetNumbers() const { return subsetNumbers_.data(); }
  // k × k per carrier, zero until invertProjectedCovariances fills it; empty
  // when the carriers have no covariances in use.
  const double* projCovInverses() const { return projCovInverses_.data(); }
  double* projCovInverses() { return projCovInverses_.data(); }

  // False when the current subset's carriers hold an infinity or a NaN: their
  // SVD is not taken, theta() is NaN and so is everything derived from it.
  bool finite() const { return finite_; }

  // With covariances in use: projCovInverses() for the current theta(),
  // with the bits of invertProjectedCovariances. For k = 1 the first call
  // keeps a copy of the covariances' entries that can be nonzero (per
  // carrier slot, the entries nonzero in some carrier of that slot; no more
  // than the covariances but for the padding of the last 8 points), laid
  // out for the vector code: a zero entry adds a zero product to each of
  // its sums, which changes no bit of a sum that starts at +0, so leaving it
  // out gives the same result (theta must be finite; otherwise the plain
  // code runs).
  void invertCovariances(const CarrierSet& data);

  // With covariances in use and k = 1: the packed copy invertCovariances
  // uses, made now if this workspace has none for `data`; null otherwise.
  // Hand it to the other workspaces of the same call (one per thread, say)
  // with sharePackedCovariances, and one copy serves them all.
  std::shared_ptr<const PackedCovariances> packedCovariances(const CarrierSet& data);
  void sharePackedCovariances(std::shared_ptr<const PackedCovariances> packed);
  // Drops the packed copy: the next covariances are packed anew even at the
  // same address (a workspace kept for another call's data).
  void forgetPackedCovariances() { packed_.reset(); }

 private:
  friend void hypothesisFromSubset(const CarrierSet&, const double*, bool, HypothesisWorkspace&);
  friend void hypothesisFromBasis(const CarrierSet&, const double*, const double*,
                                  HypothesisWorkspace&);

  // Fills projections_ and alphaStart_ from theta() and subsetNumbers_.
  void projectOntoTheta(const CarrierSet& data);

  int m_, k_, f_, h_;
  bool finite_ = true;
  Buffer<int> subsetNumbers_;
  Buffer<double> gathered_, centre_, centred_, u_, singular_, vt_, svdWork_;
  Buffer<double> projections_, alphaStart_;
  std::vector<double> projCovInverses_;  // zero until first filled
  ProjectedCovarianceWorkspace covarianceWork_;

  // Packed again when the covariances' address changes.
  std::shared_ptr<const PackedCovariances> packed_;
};

// Builds the hypothesis of one subset: `subset` holds h point numbers,
// 1-based, stored as doubles and truncated toward zero; each must lie in
// 1 … n (std::invalid_argument otherwise). The subset's f·h carriers are
// gathered, centred on their row means unless skipCentering is set, and
// decomposed by DGESVD (JOBU "A", JOBVT "N", LWORK 5·max(m, f·h)). Fills
// theta(), projections(), alphaStart() and subsetNumbers() of `work`. A
// subset whose carriers hold a non-finite value is not decomposed (LAPACK
// may loop for ever on it): its theta is NaN, and work.finite() is false.
void hypothesisFromSubset(const CarrierSet& data, const double* subset, bool skipCentering,
                          HypothesisWorkspace& work);

// The same for a basis found otherwise (m × k, orthonormal columns, such as
// the null space of a minimal subset's centred carriers found by
// elimination): theta() is a copy of `theta`, and projections(),
// alphaStart() and subsetNumbers() are made from it as above; finite() is
// false when theta holds an infinity or a NaN.
void hypothesisFromBasis(const CarrierSet& data, const double* subset, const double* theta,
                         HypothesisWorkspace& work);

}  // namespace robustfit
