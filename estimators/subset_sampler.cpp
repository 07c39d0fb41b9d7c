// Seeded subset drawing, uniform or progressive, and the number of subsets a
// confidence asks for.
#include "estimators/subset_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace robustfit {

int SubsetSampler::uniformIndex(int count) {
  const auto range = static_cast<std::uint64_t>(count);
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // Values from the largest multiple of `range` up would favour the low
  // residues and are drawn again; a draw is kept with probability above 1/2.
  const std::uint64_t limit = largest - largest % range;
  std::uint64_t value = engine_();
  while (value >= limit) value = engine_();
  return static_cast<int>(value % range);
}

void SubsetSampler::draw(int pointCount, int size, int* subset) {
  // Floyd's sampling without replacement: one draw per member, none repeated.
  int taken = 0;
  for (int j = pointCount - size; j < pointCount; ++j) {
    const int t = uniformIndex(j + 1);
    bool present = false;
    for (int p = 0; p < taken; ++p) present = present || subset[p] == t;
    subset[taken++] = present ? j : t;
  }
}

ProgressiveSampler::ProgressiveSampler(std::vector<int> order, int subsetSize, int growthDraws)
    : order_(std::move(order)),
      size_(subsetSize),
      pool_(subsetSize),
      expected_(growthDraws),
      poolEnd_(1),
      picked_(static_cast<std::size_t>(subsetSize)) {
  // T_h = T_N·h!/(N·(N − 1)·…·(N − h + 1)), taken factor by factor so that
  // it does not overflow. For large subsets of many points it can underflow
  // to 0: the pool then grows by one point per draw.
  const int n = static_cast<int>(order_.size());
  for (int i = 0; i < size_; ++i) expected_ *= static_cast<double>(size_ - i) / (n - i);
}

void ProgressiveSampler::draw(SubsetSampler& sampler, int* subset) {
  const int n = static_cast<int>(order_.size());
  ++drawn_;
  if (drawn_ > poolEnd_ && pool_ < n) {
    // T_(n+1) = T_n·(n + 1)/(n + 1 − h).
    const double next = expected_ * (pool_ + 1) / (pool_ + 1 - size_);
    poolEnd_ += static_cast<long long>(std::max(1.0, std::ceil(next - expected_)));
    expected_ = next;
    ++pool_;
  }
  if (drawn_ > poolEnd_) {
    sampler.draw(n, size_, picked_.data());
  } else {
    sampler.draw(pool_ - 1, size_ - 1, picked_.data());
    picked_[static_cast<std::size_t>(size_ - 1)] = pool_ - 1;
  }
  for (int q = 0; q < size_; ++q)
    subset[q] = order_[static_cast<std::size_t>(picked_[static_cast<std::size_t>(q)])];
}

std::vector<int> orderByScore(const double* scores, int count) {
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [scores](int a, int b) { return scores[a] > scores[b]; });
  return order;
}

int trialsNeeded(double inlierFraction, int subsetSize, double confidence, int cap) {
  if (!(inlierFraction > 0.0)) return cap;
  if (inlierFraction >= 1.0) return 1;
  const double clean = std::pow(inlierFraction, subsetSize);
  const double needed = std::log1p(-confidence) / std::log1p(-clean);
  if (!std::isfinite(needed) || needed >= static_cast<double>(cap)) return cap;
  return needed < 1.0 ? 1 : static_cast<int>(std::ceil(needed));
}

}  // namespace robustfit
