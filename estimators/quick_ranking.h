// A first, cheap look at minimal subsets before the fraction scores: each
// subset's carrier-space model from the null space of its carriers
// (Gaussian elimination, no SVD) and a fraction score of that model on a
// small sample of the points. Only the subsets that look best go on to the
// fraction routines, whose SVD and sort of every ranking point are most of
// a ranking's cost.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_set.h"
#include "ratio/score_fractions.h"

namespace robustfit {

class QuickRanker {
 public:
  // `data`: the ranking points' carriers (covariances unused); `sample`: the
  // 0-based points of `data` the scores are taken on; k constraints, h points
  // per subset; `offset` as the fraction scores' (carrier units).
  QuickRanker(const CarrierSet& data, std::vector<int> sample, int constraintCount, int subsetSize,
              bool skipCentering, double offset);

  // The largest of (i − h) / (√(sum of the i + 1 smallest residuals) +
  // offset) over the fractions' i, as the fraction routines score, on the
  // sample; −1 when the subset's carriers (h 1-based point numbers of `data`,
  // as doubles) do not span a space whose complement has k dimensions.
  double score(const double* subset);
  // m × k, orthonormal: the model of the last subset scored (when it did not
  // score −1).
  const double* theta() const { return theta_.data(); }

 private:
  const CarrierSet& data_;
  std::vector<int> sample_;
  int m_, k_, h_, f_;
  bool skipCentering_;
  double offset_;
  std::vector<double> basis_, mean_, theta_, alpha_, residual_;
  std::vector<int> order_;
  std::vector<double> column_;
  std::array<double, FRACTION_COUNT> fractions_;
  std::vector<double> sampleRows_, distance_, form_;
  Buffer<std::uint64_t> sortKeys_;
};

}  // namespace robustfit
