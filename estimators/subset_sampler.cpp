// Seeded subset drawing and the number of subsets a confidence asks for.
#include "estimators/subset_sampler.h"

#include <cmath>
#include <limits>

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

int trialsNeeded(double inlierFraction, int subsetSize, double confidence, int cap) {
  if (!(inlierFraction > 0.0)) return cap;
  if (inlierFraction >= 1.0) return 1;
  const double clean = std::pow(inlierFraction, subsetSize);
  const double needed = std::log1p(-confidence) / std::log1p(-clean);
  if (!std::isfinite(needed) || needed >= static_cast<double>(cap)) return cap;
  return needed < 1.0 ? 1 : static_cast<int>(std::ceil(needed));
}

}  // namespace robustfit
