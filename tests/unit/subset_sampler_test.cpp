// Seeded subset drawing: reproducible by seed, distinct members in range,
// every point and every index equally likely; and the number of subsets a
// confidence asks for.
#include "estimators/subset_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace robustfit {
namespace {

std::vector<int> drawMany(std::uint64_t seed, int n, int size, int count) {
  SubsetSampler sampler(seed);
  std::vector<int> out(static_cast<std::size_t>(size) * count);
  for (int d = 0; d < count; ++d)
    sampler.draw(n, size, out.data() + static_cast<std::size_t>(d) * size);
  return out;
}

// Pearson's statistic of observed counts against equal expected counts.
double chiSquare(const std::vector<int>& counts, double expected) {
  double sum = 0.0;
  for (const int c : counts) sum += (c - expected) * (c - expected) / expected;
  return sum;
}

const struct {
  int n, size;
} kShapes[] = {{1, 1}, {2, 2}, {5, 5}, {7, 6}, {10, 3}, {100, 8}, {1000, 2}, {100000, 4}};

TEST(SubsetSampler, MembersAreDistinctAndInRange) {
  for (const auto& shape : kShapes) {
    const std::vector<int> drawn = drawMany(3, shape.n, shape.size, 200);
    for (std::size_t start = 0; start < drawn.size();
         start += static_cast<std::size_t>(shape.size)) {
      std::vector<int> subset(drawn.begin() + static_cast<std::ptrdiff_t>(start),
                              drawn.begin() + static_cast<std::ptrdiff_t>(start) + shape.size);
      for (const int p : subset) {
        ASSERT_GE(p, 0) << shape.n << " choose " << shape.size;
        ASSERT_LT(p, shape.n) << shape.n << " choose " << shape.size;
      }
      std::sort(subset.begin(), subset.end());
      ASSERT_EQ(std::adjacent_find(subset.begin(), subset.end()), subset.end())
          << "repeated member in " << shape.n << " choose " << shape.size;
    }
  }
}

TEST(SubsetSampler, SameSeedSameSubsetsOtherSeedOthers) {
  for (const auto& shape : kShapes) {
    if (shape.size == shape.n) continue;  // one subset only, in some order
    EXPECT_EQ(drawMany(42, shape.n, shape.size, 50), drawMany(42, shape.n, shape.size, 50));
    EXPECT_NE(drawMany(42, shape.n, shape.size, 50), drawMany(43, shape.n, shape.size, 50))
        << shape.n << " choose " << shape.size;
  }
}

TEST(SubsetSampler, EveryPointIsEquallyLikelyToBeDrawn) {
  // Each of the n points belongs to a share size/n of the subsets.
  // Bounds: 99.9 % quantiles of chi-square with n − 1 degrees of freedom
  // (members of one subset are not independent, which only lowers the sum).
  const struct {
    int n, size;
    double bound;
  } shapes[] = {{10, 3, 27.9}, {8, 7, 22.5}, {20, 2, 43.8}};
  const int draws = 6000;
  for (const auto& shape : shapes) {
    std::vector<int> counts(static_cast<std::size_t>(shape.n), 0);
    for (const int p : drawMany(11, shape.n, shape.size, draws))
      ++counts[static_cast<std::size_t>(p)];
    EXPECT_LT(chiSquare(counts, static_cast<double>(draws) * shape.size / shape.n), shape.bound)
        << shape.n << " choose " << shape.size;
  }
}

TEST(SubsetSampler, UniformIndexCoversItsRangeEvenly) {
  SubsetSampler sampler(5);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sampler.uniformIndex(1), 0);
  // 99.9 % quantiles of chi-square with 2, 6 and 12 degrees of freedom.
  const struct {
    int count;
    double bound;
  } ranges[] = {{3, 13.8}, {7, 22.5}, {13, 32.9}};
  for (const auto& range : ranges) {
    std::vector<int> counts(static_cast<std::size_t>(range.count), 0);
    const int draws = 500 * range.count;
    for (int i = 0; i < draws; ++i) {
      const int v = sampler.uniformIndex(range.count);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, range.count);
      ++counts[static_cast<std::size_t>(v)];
    }
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0) << range.count;
    EXPECT_LT(chiSquare(counts, 500.0), range.bound) << range.count;
  }
  // The largest range: values stay below it and reach its upper half.
  int upper = 0;
  for (int i = 0; i < 200; ++i) {
    const int v = sampler.uniformIndex(2147483647);
    ASSERT_GE(v, 0);
    upper += v >= 1073741824 ? 1 : 0;
  }
  EXPECT_GT(upper, 60);
  EXPECT_LT(upper, 140);
}

TEST(TrialsNeeded, KnownValuesCapAndLimits) {
  const struct {
    double fraction;
    int size;
    double confidence;
    int cap;
    int expected;
  } cases[] = {
      {0.5, 2, 0.99, 1000, 17},                                 // log(0.01) / log(0.75) = 16.01
      {0.5, 4, 0.99, 1000, 72},                                 // log(0.01) / log(15/16) = 71.4
      {0.8, 1, 0.99, 1000, 3},                                  // log(0.01) / log(0.2) = 2.86
      {0.9, 1, 0.5, 1000, 1},                                   // 0.30: at least one subset
      {0.1, 8, 0.99, 1000, 1000},                               // 4.6e8: the cap
      {0.5, 2, 0.99, 10, 10},                                   // 17 above the cap
      {0.0, 2, 0.99, 500, 500},                                 // no inliers: the cap
      {-0.1, 2, 0.99, 500, 500},  {1.0, 8, 0.99, 500, 1},       // all inliers: one subset does
      {1.5, 2, 0.99, 500, 1},     {1e-300, 2, 0.99, 777, 777},  // ε^h underflows to 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(trialsNeeded(c.fraction, c.size, c.confidence, c.cap), c.expected)
        << "fraction " << c.fraction << ", size " << c.size << ", confidence " << c.confidence;
  EXPECT_EQ(trialsNeeded(std::nan(""), 2, 0.99, 321), 321);
}

}  // namespace
}  // namespace robustfit
