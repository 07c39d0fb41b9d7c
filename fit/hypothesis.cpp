// Hypothesis construction from an elemental subset, and the inverse projected
// covariances of the carriers for a basis.
#include "fit/hypothesis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/carrier_panels.h"
#include "common/lapack.h"
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Lanes of packed covariances: values[(b·E + e)·8 + p] is entry e of the
// covariance of point 8b + p in this slot.
constexpr int PACKED_LANES = 8;

// One carrier slot of the packed covariances, as the vector code reads it.
struct PackedSlot {
  // Start of this slot's values, already offset by valueStart, so b, E and e in the layout above
  // count within the slot alone.
  const double* values;
  // Row and column of each entry in its m × m block, indexed from 0 up to entries − 1.
  const int* rows;
  const int* columns;
  int entries;
  // Need not be a multiple of 8; the last block then has lanes that belong to no point.
  Index points;
  // With slot this gives the carrier's number: point j's carrier here is j·carriersPerPoint +
  // slot, the numbering projCovInverses_ uses.
  Index carriersPerPoint;
  Index slot;
};

}  // namespace
}  // namespace robustfit

// Set before the include below, and after PackedSlot, because the per-target invertPacked
// functions called in invertCovariances take a pointer to that struct.
#define ROBUSTFIT_SIMD_BODY "fit/hypothesis_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

// The two scratch arrays hold the halves of θᵀCθ: C·θ (m × k), then the k × k product. Index{…}
// widens before multiplying, so the size is not computed in int.
ProjectedCovarianceWorkspace::ProjectedCovarianceWorkspace(int carrierDim, int constraintCount)
    : scratchMK_(static_cast<std::size_t>(Index{carrierDim} * constraintCount)),
      scratchKK_(static_cast<std::size_t>(Index{constraintCount} * constraintCount)),
      pinv_(constraintCount, constraintCount) {}

// For each carrier c, forms θᵀ·C_c·θ in two products and writes its pseudo-inverse as the c-th
// consecutive k × k matrix. A pseudo-inverse is still defined when the projected covariance is
// singular, for example when C_c is all zeros.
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

// Allocates every array for the sizes of data and the subset, so later calls must pass a carrier
// set of the same sizes. Without covariances the inversion scratch is built with sizes 0 and
// projCovInverses_ stays empty.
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
  // Full m × m even when the subset has fewer than m carriers: the basis is taken from the last k
  // columns, which a reduced U might not contain.
  u_.resize(size(m * m));
  singular_.resize(size(std::min(m, fh)));
  // JOBVT = "N": VT is never referenced, only its leading dimension is.
  vt_.resize(1);
  // dgesvd needs at least max(3·min + max, 5·min) of the two dimensions, and 5·max covers both.
  // For m = 8 and fh = 14 the need is max(38, 40) = 40, and 70 are given.
  svdWork_.resize(size(5 * std::max(m, fh)));
  projections_.resize(size(k * carriers));
  alphaStart_.resize(size(k));
  if (data.useCovariances) projCovInverses_.assign(size(k * k * carriers), 0.0);
}

// For carrier slot i (carriers j·f + i): entries entryStart[i] …
// entryStart[i + 1] − 1 of entryRow and entryColumn, in ascending (row,
// column) order, and their values for points 8b … 8b + 7 at
// values[valueStart[i] + (b·E + e)·8 + lane], E the slot's entry count (the
// lanes past n are not used).
struct PackedCovariances {
  // The covariance array these values were copied from, kept only to be compared by address in
  // packedCovariances.
  const double* source = nullptr;
  std::vector<int> entryStart, entryRow, entryColumn;
  std::vector<Index> valueStart;
  std::vector<double> values;
};

namespace {

// Works in two passes: the first finds which entries of each slot are ever nonzero, the second
// copies just those, interleaved eight points at a time. Entries that are zero throughout a slot
// then cost nothing in each later inversion.
std::shared_ptr<const PackedCovariances> packCovariances(const CarrierSet& data) {
  auto packed = std::make_shared<PackedCovariances>();
  PackedCovariances& p = *packed;
  const Index m = data.carrierDim, f = data.carriersPerPoint, n = data.pointCount,
              block = m * m;
  // Rounded up: 17 points give (17 + 7) / 8 = 3 blocks, the last holding one point.
  const Index blocks = (n + PACKED_LANES - 1) / PACKED_LANES;
  const double* covariances = data.carrierCovariances;
  // Per slot and entry the OR of the values' bits without the sign: zero
  // exactly when the entry is ±0 in every carrier of the slot. One pass over
  // the carriers in memory order.
  std::vector<std::uint64_t> used(static_cast<std::size_t>(f * block), 0);
  // Clears the sign bit so that −0 counts as zero; a NaN still has bits left and keeps its entry.
  constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i < f; ++i) {
      const double* c = covariances + (j * f + i) * block;
      std::uint64_t* bits = used.data() + i * block;
      for (Index e = 0; e < block; ++e) {
        std::uint64_t value;
        std::memcpy(&value, c + e, sizeof value);
        bits[e] |= value & kMagnitude;
      }
    }
  }
  p.entryStart.assign(1, 0);
  std::vector<Index> source;  // per entry, its index in a covariance block
  Index total = 0;
  for (Index i = 0; i < f; ++i) {
    for (Index r = 0; r < m; ++r) {
      for (Index l = 0; l < m; ++l) {
        // Kept as soon as one carrier of the slot has a nonzero value there, so all points of a
        // slot share one entry list.
        if (!used[static_cast<std::size_t>(i * block + r + l * m)]) continue;
        p.entryRow.push_back(static_cast<int>(r));
        p.entryColumn.push_back(static_cast<int>(l));
        source.push_back(r + l * m);
      }
    }
    p.entryStart.push_back(static_cast<int>(p.entryRow.size()));
    // Taken before total grows, so it is this slot's start. With 17 points and 5 entries the next
    // slot begins 3·5·8 = 120 values later.
    p.valueStart.push_back(total);
    total += blocks * (p.entryStart[static_cast<std::size_t>(i + 1)] -
                       p.entryStart[static_cast<std::size_t>(i)]) * PACKED_LANES;
  }
  // Value-initialized, so the lanes past n in the last block hold 0.
  p.values.resize(static_cast<std::size_t>(total));
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i < f; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      const Index first = p.entryStart[slot], entries = p.entryStart[slot + 1] - first;
      if (entries == 0) continue;
      const double* c = covariances + (j * f + i) * block;
      const Index* from = source.data() + first;
      // Point 10 in a slot of 5 entries starts at 1·5·8 + 2 = 42 from the slot's start; its entry
      // e is then at 42 + 8e.
      double* lane = p.values.data() + p.valueStart[slot] +
                     (j / PACKED_LANES) * entries * PACKED_LANES + j % PACKED_LANES;
      for (Index e = 0; e < entries; ++e) lane[e * PACKED_LANES] = c[from[e]];
    }
  }
  p.source = covariances;
  return packed;
}

}  // namespace

// Null unless there are covariances and k = 1, the one case the packed form serves. The packing is
// built on first use and again when the covariance address changes; the address is all that is
// compared, so the values must not be changed in place between calls.
std::shared_ptr<const PackedCovariances> HypothesisWorkspace::packedCovariances(
    const CarrierSet& data) {
  if (!data.useCovariances || k_ != 1) return nullptr;
  if (!packed_ || packed_->source != data.carrierCovariances) packed_ = packCovariances(data);
  return packed_;
}

// Lets several workspaces on the same covariances hold one read-only packing. One made from
// another array is replaced at the next packedCovariances call.
void HypothesisWorkspace::sharePackedCovariances(std::shared_ptr<const PackedCovariances> packed) {
  packed_ = std::move(packed);
}

// For k = 1 the projected covariance is a single number, the sum of θ_r·C(r, l)·θ_l, which the
// vector code takes over the packed entries. Leaving out zero entries is exact only for a finite
// θ, since 0·Inf is NaN, so a θ that is not finite takes the general path.
void HypothesisWorkspace::invertCovariances(const CarrierSet& data) {
  const double* basis = theta();
  if (k_ != 1 || simdTarget() == SimdTarget::Scalar || !allFinite(basis, m_)) {
    invertProjectedCovariances(basis, m_, k_, data.carrierCovariances, data.carrierCount(),
                               projCovInverses_.data(), covarianceWork_);
    return;
  }
#if ROBUSTFIT_SIMD_X86
  // Never null here when data.useCovariances is set, which the caller must ensure; k = 1 was
  // checked above.
  const PackedCovariances& packed = *packedCovariances(data);
  for (Index i = 0; i < f_; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const int first = packed.entryStart[slot];
    const PackedSlot view{packed.values.data() + packed.valueStart[slot],
                          packed.entryRow.data() + first,
                          packed.entryColumn.data() + first,
                          packed.entryStart[slot + 1] - first,
                          data.pointCount,
                          f_,
                          i};
    simd::chooseFor(simdTarget(), simd_avx512::invertPacked, simd_avx2::invertPacked,
                    simd_sse2::invertPacked, simd_sse2::invertPacked)(
        &view, basis, projCovInverses_.data(), &covarianceWork_.pinv_);
  }
#endif
}

namespace {

// The subset's truncated point numbers (refusing numbers outside 1 … n).
void readSubset(const CarrierSet& data, const double* subset, int h, Buffer<int>& numbers) {
  // Numbers are 1-based and may carry a fraction: with n = 5, 5.9 is accepted and becomes 5. The
  // negated test also refuses NaN.
  for (int q = 0; q < h; ++q) {
    const double stored = subset[q];
    // Range test on the double first: the truncation of an out-of-range
    // value to int is undefined.
    if (!(stored >= 1.0 && stored < double(data.pointCount) + 1.0))
      throw std::invalid_argument("subset point numbers must lie in 1 ... n");
    numbers[static_cast<std::size_t>(q)] = static_cast<int>(stored);
  }
}

}  // namespace

// Projects all carriers, not just the subset's, then starts alpha at the mean projection of the
// subset's f·h carriers. A point listed twice counts twice in that mean.
void HypothesisWorkspace::projectOntoTheta(const CarrierSet& data) {
  const double count = static_cast<double>(Index{f_} * h_);
  double* projections = projections_.data();
  projectCarriers(theta(), k_, data, projections);
  for (Index r = 0; r < k_; ++r) {
    double sum = 0.0;
    for (int q = 0; q < h_; ++q) {
      // Back to 0-based carriers: point 4 with f = 2 gives first = 6, so columns 6 and 7 are
      // summed.
      const Index first = Index{subsetNumbers_[static_cast<std::size_t>(q)] - 1} * f_;
      for (Index i = 0; i < f_; ++i) sum += projections[r + (first + i) * k_];
    }
    alphaStart_[static_cast<std::size_t>(r)] = sum / count;
  }
}

// The basis is the k left singular vectors of the centred subset with the smallest singular
// values: the directions in which its carriers vary least. They are read in place from the end of
// U.
void hypothesisFromSubset(const CarrierSet& data, const double* subset, bool skipCentering,
                          HypothesisWorkspace& work) {
  const int m = work.m_, f = work.f_, h = work.h_;
  const Index rows = m, perPoint = Index{m} * f, fh = Index{f} * h;
  readSubset(data, subset, h, work.subsetNumbers_);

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
  // Only the decomposition skips the centre; projectOntoTheta still computes a starting alpha.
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
    // Singular values come in descending order, so the wanted vectors are U's last columns. "A"
    // asks for all m of them, and the call overwrites centred.
    lapack::dgesvd("A", "N", &svdRows, &svdCols, centred, &svdRows, work.singular_.data(),
                   work.u_.data(), &svdRows, work.vt_.data(), &svdCols, work.svdWork_.data(),
                   &lwork, &info);
  } else {
    // Keeps the basis of an earlier subset from passing for this one's; finite_ tells the caller.
    std::fill(work.u_.begin(), work.u_.end(), std::numeric_limits<double>::quiet_NaN());
  }
  work.projectOntoTheta(data);
}

void hypothesisFromBasis(const CarrierSet& data, const double* subset, const double* theta,
                         HypothesisWorkspace& work) {
  const Index m = work.m_, k = work.k_;
  readSubset(data, subset, work.h_, work.subsetNumbers_);
  // U's last k columns, where the other constructor leaves its basis: for m = 8 and k = 1, offset
  // 56. The rest of U is left as it was.
  double* own = work.u_.data() + m * (m - k);
  std::copy(theta, theta + m * k, own);
  // Here finite_ speaks of the given basis, not of a centred subset.
  work.finite_ = allFinite(own, m * k);
  work.projectOntoTheta(data);
}

}  // namespace robustfit
