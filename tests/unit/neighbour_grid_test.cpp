// The grid's nearest neighbours against sorting every candidate by
// (squared distance, number), on point sets that strain a grid: spread,
// clustered, repeated places, a line, one place, points that are not
// candidates or lie outside the candidates' box, and places so far apart
// that their distances overflow.
#include "estimators/neighbour_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace robustfit {
namespace {

std::vector<int> bruteForce(const std::vector<double>& xy, const std::vector<int>& candidates,
                            int p, int count) {
  std::vector<std::pair<double, int>> all;
  for (const int c : candidates) {
    if (c == p) continue;
    const double dx = xy[2 * c] - xy[2 * p], dy = xy[2 * c + 1] - xy[2 * p + 1];
    all.emplace_back(dx * dx + dy * dy, c);
  }
  std::sort(all.begin(), all.end());
  std::vector<int> out;
  for (int q = 0; q < count; ++q) out.push_back(all[q].second);
  return out;
}

struct GridCase {
  const char* name;
  std::vector<double> xy;
  std::vector<int> candidates;  // empty: every point
};

std::vector<GridCase> cases() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> uniform(0.0, 640.0);
  std::normal_distribution<double> normal(0.0, 3.0);
  std::vector<GridCase> out;
  GridCase spread{"spread", {}, {}};
  for (int i = 0; i < 300; ++i) spread.xy.push_back(uniform(rng)), spread.xy.push_back(uniform(rng));
  out.push_back(spread);
  GridCase clustered{"clustered", {}, {}};
  for (int i = 0; i < 200; ++i) {
    const double cx = i < 150 ? 100.0 : 500.0, cy = i < 150 ? 50.0 : 400.0;
    clustered.xy.push_back(cx + normal(rng)), clustered.xy.push_back(cy + normal(rng));
  }
  out.push_back(clustered);
  GridCase repeated{"repeated places on integer pixels", {}, {}};
  for (int i = 0; i < 120; ++i)
    repeated.xy.push_back(static_cast<int>(uniform(rng) / 40.0)),
        repeated.xy.push_back(static_cast<int>(uniform(rng) / 40.0));
  out.push_back(repeated);
  GridCase line{"a line", {}, {}};
  for (int i = 0; i < 80; ++i) line.xy.push_back(uniform(rng)), line.xy.push_back(7.0);
  out.push_back(line);
  GridCase place{"one place", std::vector<double>(2 * 40, 3.0), {}};
  out.push_back(place);
  // Every third point is no candidate, and the last lies far outside the
  // candidates' box.
  GridCase partial{"points that are no candidates", spread.xy, {}};
  partial.xy.push_back(5000.0), partial.xy.push_back(-300.0);
  for (int i = 0; i < 300; ++i)
    if (i % 3 != 0) partial.candidates.push_back(i);
  out.push_back(partial);
  // Places spread over nearly all of the doubles: the box's sides and many
  // distances overflow to infinity.
  GridCase huge{"places near plus and minus the largest double", {}, {}};
  std::uniform_real_distribution<double> sign(-1.0, 1.0);
  for (int i = 0; i < 60; ++i)
    huge.xy.push_back(sign(rng) * 1.7e308), huge.xy.push_back(i % 2 ? 1e308 : -3.0);
  out.push_back(huge);
  return out;
}

TEST(NeighbourGrid, SameAsSortingEveryCandidate) {
  for (GridCase c : cases()) {
    const int n = static_cast<int>(c.xy.size() / 2);
    if (c.candidates.empty())
      for (int i = 0; i < n; ++i) c.candidates.push_back(i);
    for (const int count : {1, 7, 32}) {
      NeighbourGrid grid(c.xy, c.candidates, count);
      for (int p = 0; p < n; ++p) {
        const std::vector<int> expected = bruteForce(c.xy, c.candidates, p, count);
        const int* found = grid.of(p);
        ASSERT_EQ(std::vector<int>(found, found + count), expected)
            << c.name << ", count " << count << ", point " << p;
        ASSERT_EQ(grid.of(p), found) << c.name << ": kept";
      }
    }
  }
}

TEST(NeighbourGrid, RefusesWhatItCannotAnswer) {
  const std::vector<double> xy = {0, 0, 1, 1, 2, 2};
  EXPECT_THROW(NeighbourGrid(xy, {0, 1, 2}, 3), std::invalid_argument);  // count > candidates − 1
  EXPECT_THROW(NeighbourGrid(xy, {0, 1, 2}, 0), std::invalid_argument);
  EXPECT_THROW(NeighbourGrid(xy, {0, 1, 5}, 1), std::invalid_argument);
  EXPECT_THROW(NeighbourGrid({0, 0, 1, 1.0 / 0.0}, {0, 1}, 1), std::invalid_argument);
  NeighbourGrid grid(xy, {0, 1, 2}, 1);
  EXPECT_THROW(grid.of(3), std::invalid_argument);
  EXPECT_THROW(grid.of(-1), std::invalid_argument);
}

}  // namespace
}  // namespace robustfit
