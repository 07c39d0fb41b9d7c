// Elemental subsets drawn with a generator whose output the C++ standard fixes
// (std::mt19937_64) and an integer mapping of our own (std::uniform_int_
// distribution is left to the library), so a seed gives the same subsets on
// every platform.
#pragma once

#include <cstdint>
#include <random>

namespace robustfit {

class SubsetSampler {
 public:
  explicit SubsetSampler(std::uint64_t seed) : engine_(seed) {}

  // A uniform integer in 0 … count − 1 (count ≥ 1), by rejection of the
  // engine's top partial range.
  int uniformIndex(int count);

  // Writes `size` distinct 0-based point indices out of pointCount
  // (size ≤ pointCount) into subset.
  void draw(int pointCount, int size, int* subset);

 private:
  std::mt19937_64 engine_;
};

// Subsets needed so that at least one is all inliers with probability
// `confidence`, when a fraction `inlierFraction` of the points are inliers
// and a subset holds `subsetSize` points: log(1 − confidence) / log(1 − ε^h),
// rounded up; `cap` when that is larger or not finite.
int trialsNeeded(double inlierFraction, int subsetSize, double confidence, int cap);

}  // namespace robustfit
