// The index-carrying sort: values ascend, and the companion indices follow
// the exact exchange sequence, which fixes their order among equal values.
#include "ratio/sort_with_index.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace robustfit {
namespace {

// One input array with the exact outcome expected of it. An entry of indices is the starting
// position of the value that ends up at that place, so {3, 1, 2} sorted to {1, 2, 3} gives {1, 2,
// 0}.
struct SortCase {
  const char* name;
  std::vector<double> values;
  std::vector<double> sorted;
  std::vector<int> indices;
};

class SortWithIndexTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortWithIndexTest, ValuesAscendAndIndicesFollowTheExchanges) {
  const SortCase& c = GetParam();
  std::vector<double> values = c.values;
  std::vector<int> indices(values.size());
  std::iota(indices.begin(), indices.end(), 0);
  // Both bounds are inclusive, so the empty case passes right = -1 and must leave both arrays
  // empty.
  sortWithIndex(values.data(), indices.data(), 0, static_cast<int>(values.size()) - 1);
  EXPECT_EQ(values, c.sorted);
  EXPECT_EQ(indices, c.indices);
}

// The tied rows pin the exchange order. For four equal values the first pass swaps the ends and
// then the middle, giving 3, 2, 1, 0; each half then swaps once more, giving 2, 3, 0, 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortWithIndexTest,
    ::testing::Values(SortCase{"ThreeDistinct", {3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
                      SortCase{"TwoEqual", {5, 5}, {5, 5}, {1, 0}},
                      SortCase{"ThreeEqual", {5, 5, 5}, {5, 5, 5}, {2, 1, 0}},
                      SortCase{"FourEqual", {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 3, 0, 1}},
                      SortCase{"TwoPairs", {2, 1, 2, 1}, {1, 1, 2, 2}, {3, 1, 0, 2}},
                      SortCase{"RunOfThreeAmongOthers",
                               {0.5, 0.2, 0.2, 0.9, 0.2},
                               {0.2, 0.2, 0.2, 0.5, 0.9},
                               {2, 4, 1, 0, 3}},
                      SortCase{"OneElement", {7}, {7}, {0}},
                      SortCase{"Empty", {}, {}, {}}),
    [](const ::testing::TestParamInfo<SortCase>& p) { return p.param.name; });

// The reference procedure as designed: recursion on the first part, loop on
// the second. Sorting the smaller part first must not change one exchange.
void referenceSort(double* values, int* indices, int left, int right) {
  for (;;) {
    int i = left, j = right;
    // The pivot is copied because the exchanges below can move its element. It also stops both
    // inner scans on the first pass, which is why they carry no bounds check.
    const double pivot = values[(left + right) / 2];
    while (i <= j) {
      while (values[i] < pivot) ++i;
      while (values[j] > pivot) --j;
      // Equality counts here: when i and j meet, the self-exchange changes nothing, but the two
      // steps after it make them cross and end the loop.
      if (i <= j) {
        std::swap(values[i], values[j]);
        std::swap(indices[i], indices[j]);
        ++i;
        --j;
      }
    }
    // Here j < i. Any element between them equals the pivot and is already in place, so it belongs
    // to neither part.
    if (left < j) referenceSort(values, indices, left, j);
    if (i < right)
      left = i;
    else
      return;
  }
}

TEST(SortWithIndex, MatchesTheReferenceExchangeOrderOnManyTies) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    // At least one element, since the reference reads its pivot before checking the range.
    const int n = 1 + static_cast<int>(rng() % 300);
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double& v : values) v = static_cast<double>(rng() % 6);  // heavy ties
    std::vector<double> expected = values;
    std::vector<int> indices(values.size()), expectedIndices(values.size());
    std::iota(indices.begin(), indices.end(), 0);
    std::iota(expectedIndices.begin(), expectedIndices.end(), 0);
    referenceSort(expected.data(), expectedIndices.data(), 0, n - 1);
    sortWithIndex(values.data(), indices.data(), 0, n - 1);
    ASSERT_EQ(values, expected);
    ASSERT_EQ(indices, expectedIndices);
  }
}

struct OrganPipe {
  std::vector<double> values;
  std::vector<int> indices;
};

void* sortOrganPipe(void* arg) {
  auto* data = static_cast<OrganPipe*>(arg);
  sortWithIndex(data->values.data(), data->indices.data(), 0,
                static_cast<int>(data->values.size()) - 1);
  return nullptr;
}

TEST(SortWithIndex, UnbalancedPartitionsRunInASmallStack) {
  // On an "organ pipe" (0, 1, …, n/2, n/2 − 1, …, 1) every middle pivot
  // splits off a tiny second part, so recursing on every first part would
  // nest n/2 = 10000 calls deep. The sort runs on a thread with a 256 KiB
  // stack, far too small for that.
  const int n = 20000;
  OrganPipe data;
  // The values climb to 10000 at index 10000 and fall to 1 at index 19999, so all but 0 and 10000
  // occur twice.
  for (int i = 0; i < n; ++i) data.values.push_back(i < n / 2 ? i : n - i);
  data.indices.resize(data.values.size());
  std::iota(data.indices.begin(), data.indices.end(), 0);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, sortOrganPipe, &data), 0);
  // The arrays belong to this function and the thread works on them through a pointer, so they are
  // read only after the join.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  EXPECT_TRUE(std::is_sorted(data.values.begin(), data.values.end()));
  for (std::size_t i = 0; i < data.values.size(); ++i) {
    const int from = data.indices[i];
    // Recomputes the input value at the recorded starting position, which shows that each index
    // travelled with its value.
    ASSERT_EQ(data.values[i], from < n / 2 ? from : n - from);
  }
}

// Comparisons with NaN are false, so no ascending order is expected here, only that the pairs
// survive.
TEST(SortWithIndex, NaNsLeaveTheRangeIntact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values{3, nan, 1, nan, 2};
  std::vector<int> indices{0, 1, 2, 3, 4};
  sortWithIndex(values.data(), indices.data(), 0, 4);
  // Sorting a copy of the indices shows that none was lost or repeated.
  std::vector<int> seen = indices;
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double original[] = {3, nan, 1, nan, 2};
    const double expected = original[indices[i]];
    // NaN never equals itself, so those places need isnan instead of an equality check.
    if (std::isnan(expected))
      EXPECT_TRUE(std::isnan(values[i]));
    else
      EXPECT_EQ(values[i], expected);
  }
}

}  // namespace
}  // namespace robustfit
