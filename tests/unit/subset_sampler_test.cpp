// Seeded subset drawing: reproducible by seed, distinct members in range,
// every point and every index equally likely; progressive drawing from the
// best-scored points on PROSAC's schedule; and the number of subsets a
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

// The points in an order that is not theirs, as scores would give it.
std::vector<int> shuffledOrder(int n) {
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = (i * 7 + 3) % n;
  return order;
}

// Where each entry of order stands in it.
std::vector<int> ranksOf(const std::vector<int>& order) {
  std::vector<int> rank(order.size());
  for (std::size_t r = 0; r < order.size(); ++r)
    rank[static_cast<std::size_t>(order[r])] = static_cast<int>(r);
  return rank;
}

// C(n, k) / C(N, k), the share of the k-subsets of N points that lie among
// the first n, by log-gamma (independent of the sampler's products).
double subsetShare(int n, int N, int k) {
  const auto logChoose = [](int a, int b) {
    return std::lgamma(a + 1.0) - std::lgamma(b + 1.0) - std::lgamma(a - b + 1.0);
  };
  return std::exp(logChoose(n, k) - logChoose(N, k));
}

struct ProgressiveCase {
  int n, size, growth;
};
// Growth draws no more than the subsets there are, so that T_h ≤ 1.
const ProgressiveCase kProgressive[] = {
    {10, 4, 200}, {50, 2, 1000}, {100, 4, 1000}, {300, 8, 1000}, {500, 4, 5000}, {9, 8, 9}};

// Every subset of the t-th draw, and the pool it came from.
struct Drawn {
  std::vector<std::vector<int>> subsets;
  std::vector<int> pools;
};

Drawn drawProgressive(const ProgressiveCase& c, std::uint64_t seed, int draws) {
  SubsetSampler engine(seed);
  ProgressiveSampler sampler(shuffledOrder(c.n), c.size, c.growth);
  Drawn out;
  std::vector<int> subset(static_cast<std::size_t>(c.size));
  for (int t = 0; t < draws; ++t) {
    sampler.draw(engine, subset.data());
    out.subsets.push_back(subset);
    out.pools.push_back(sampler.poolSize());
  }
  return out;
}

TEST(ProgressiveSampler, DrawsFromAGrowingPoolOfTheBestScored) {
  for (const ProgressiveCase& c : kProgressive) {
    SCOPED_TRACE(testing::Message() << c.n << " points, subsets of " << c.size << ", growth "
                                    << c.growth);
    const std::vector<int> rank = ranksOf(shuffledOrder(c.n));
    // Long enough to pass T'_N, which is below T_N + N.
    const int draws = c.growth + c.n + 200;
    const Drawn d = drawProgressive(c, 9, draws);
    std::vector<int> first;
    for (const int p : d.subsets[0]) first.push_back(rank[static_cast<std::size_t>(p)]);
    std::sort(first.begin(), first.end());
    for (int q = 0; q < c.size; ++q)
      EXPECT_EQ(first[static_cast<std::size_t>(q)], q) << "the first subset is the best";
    int previous = c.size, uniformFrom = -1;
    std::vector<int> seen(static_cast<std::size_t>(c.n), 0);
    for (int t = 0; t < draws; ++t) {
      const int pool = d.pools[static_cast<std::size_t>(t)];
      ASSERT_GE(pool, previous) << "draw " << t + 1;
      ASSERT_LE(pool, previous + 1) << "draw " << t + 1;
      std::vector<int> ranks;
      for (const int p : d.subsets[static_cast<std::size_t>(t)])
        ranks.push_back(rank[static_cast<std::size_t>(p)]);
      std::sort(ranks.begin(), ranks.end());
      ASSERT_EQ(std::adjacent_find(ranks.begin(), ranks.end()), ranks.end()) << "draw " << t + 1;
      ASSERT_LT(ranks.back(), pool) << "draw " << t + 1 << " from outside its pool";
      // Until the uniform draws, each holds the pool's newest point.
      if (ranks.back() != pool - 1 && uniformFrom < 0) {
        EXPECT_EQ(pool, c.n) << "draw " << t + 1 << " lacks the newest point of a growing pool";
        uniformFrom = t;
      }
      if (uniformFrom >= 0)
        for (const int r : ranks) ++seen[static_cast<std::size_t>(r)];
      previous = pool;
    }
    EXPECT_EQ(previous, c.n) << "the pool ends holding every point";
    ASSERT_GE(uniformFrom, 0) << "the draws become uniform";
    EXPECT_LT(uniformFrom, c.growth + c.n);
    // Once uniform, the best and the worst point are drawn alike.
    EXPECT_GT(seen.front(), 0);
    EXPECT_GT(seen.back(), 0);
  }
}

TEST(ProgressiveSampler, PoolGrowsOnTheScheduleOfUniformDraws) {
  // Uniform drawing of T_N subsets puts T_n = T_N·C(n, h)/C(N, h) of them in
  // the n best points on average. The pool leaves U_n at draw T'_n, every
  // draw until then inside U_n: T_n ≤ T'_n < T_n + (n − h + 2), each of the
  // n − h steps rounding up by less than a draw.
  for (const ProgressiveCase& c : kProgressive) {
    SCOPED_TRACE(testing::Message() << c.n << " points, subsets of " << c.size << ", growth "
                                    << c.growth);
    const Drawn d = drawProgressive(c, 4, c.growth + c.n + 10);
    for (int n = c.size; n < c.n; ++n) {
      // T'_n: the draws made before the pool first holds n + 1 points.
      const auto end = std::find_if(d.pools.begin(), d.pools.end(), [n](int p) { return p > n; });
      ASSERT_NE(end, d.pools.end()) << "the pool never grows beyond " << n;
      const double lastDraw = static_cast<double>(end - d.pools.begin());
      const double expected = c.growth * subsetShare(n, c.n, c.size);
      EXPECT_GE(lastDraw, std::floor(expected * (1 + 1e-12))) << "pool of " << n;
      EXPECT_LT(lastDraw, expected + (n - c.size + 2)) << "pool of " << n;
    }
  }
}

TEST(ProgressiveSampler, SameSeedSameSubsetsOtherSeedOthers) {
  const ProgressiveCase c{100, 4, 1000};
  EXPECT_EQ(drawProgressive(c, 21, 1500).subsets, drawProgressive(c, 21, 1500).subsets);
  EXPECT_NE(drawProgressive(c, 21, 1500).subsets, drawProgressive(c, 22, 1500).subsets);
}

TEST(OrderByScore, HighestFirstTiesInTheirOrder) {
  const double scores[] = {0.5, 2.0, -1.0, 2.0, 0.5, 7.0};
  EXPECT_EQ(orderByScore(scores, 6), (std::vector<int>{5, 1, 3, 0, 4, 2}));
  EXPECT_TRUE(orderByScore(scores, 0).empty());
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
