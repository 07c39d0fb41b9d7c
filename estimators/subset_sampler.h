// Elemental subsets drawn with a generator whose output the C++ standard fixes
// (std::mt19937_64) and an integer mapping of our own (std::uniform_int_
// distribution is left to the library), so a seed gives the same subsets on
// every platform: uniformly, or progressively from the best-scored points
// when the points have scores.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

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

// PROSAC's progressive sampling (Chum and Matas, CVPR 2005). With the N
// points ordered from the best score down, u_1 … u_N, each subset is drawn
// from the pool U_n of the n best, n growing from the subset size h to N as
// subsets are drawn. Of T_N = `growthDraws` uniform draws, T_n =
// T_N·C(n, h)/C(N, h) would fall inside U_n on average, T_(n+1) − T_n of
// them holding u_(n+1); so the pool is U_n from draw T'_(n−1) + 1 to T'_n,
// with T'_h = 1 and T'_(n+1) = T'_n + max(1, ⌈T_(n+1) − T_n⌉), and those
// draws hold u_n and h − 1 points of U_(n−1) at random (the first draw is
// u_1 … u_h). The subsets of the best-scored points thus come first, and
// those of U_n no later than uniform drawing would give them. After draw
// T'_N (at most T_N + N), draws are uniform over all points. Every call
// counts as a draw, whether or not its subset is used.
class ProgressiveSampler {
 public:
  // order: the N point indices from the best-scored down; 1 ≤ subsetSize ≤
  // N; growthDraws ≥ 1.
  ProgressiveSampler(std::vector<int> order, int subsetSize, int growthDraws);

  // Writes the next subset's subsetSize distinct point indices (entries of
  // order) into subset, drawing from sampler's engine.
  void draw(SubsetSampler& sampler, int* subset);

  // n: the pool the last subset came from (the subset size before the first).
  int poolSize() const { return pool_; }

 private:
  std::vector<int> order_;
  int size_;
  int pool_;
  long long drawn_ = 0;
  double expected_;    // T_n for the pool's n
  long long poolEnd_;  // T'_n: the last draw from the pool U_n
  std::vector<int> picked_;  // positions in order_
};

// Point indices 0 … count − 1 ordered by score, highest first; equal scores
// keep their order.
std::vector<int> orderByScore(const double* scores, int count);

// Subsets needed so that at least one is all inliers with probability
// `confidence`, when a fraction `inlierFraction` of the points are inliers
// and a subset holds `subsetSize` points: log(1 − confidence) / log(1 − ε^h),
// rounded up; `cap` when that is larger or not finite.
int trialsNeeded(double inlierFraction, int subsetSize, double confidence, int cap);

}  // namespace robustfit
