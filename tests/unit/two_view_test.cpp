// The nearest rank-2 matrix by one-sided Jacobi against the SVD route
// (dense_solvers' nearestRankTwo) on a table of 3 × 3 matrices: the same
// matrix to rounding where the smallest singular value is simple, and
// always a matrix of rank 2 at the smallest singular value's distance.
#include "estimators/two_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "estimators/dense_solvers.h"

namespace robustfit {
namespace {

double determinant(const double* m) {
  return m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
         m[6] * (m[1] * m[5] - m[4] * m[2]);
}

// The singular values of m, decreasing, by LAPACK.
std::vector<double> singularValues(const double* m) {
  double u[9], s[3];
  EXPECT_TRUE(leftSingularVectors(m, 3, 3, u, s));
  return {s[0], s[1], s[2]};
}

TEST(NearestRankTwoJacobi, AgreesWithTheSvdRoute) {
  const struct {
    const char* name;
    double m[9];  // column-major
    bool simple;  // the smallest singular value is simple: one nearest matrix
  } cases[] = {
      {"general", {0.3, -1.2, 0.7, 2.1, 0.4, -0.9, -0.5, 1.6, 0.8}, true},
      {"nearly rank 2", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0 + 1e-7}, true},
      {"rank 2", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 5.0, 7.0, 9.0}, true},
      {"rank 1", {1.0, 2.0, 3.0, 2.0, 4.0, 6.0, -1.0, -2.0, -3.0}, false},
      {"zero column", {0.0, 0.0, 0.0, 1.0, -2.0, 0.5, 3.0, 0.25, -1.0}, true},
      {"tiny entries", {3e-9, -1e-9, 2e-9, 1e-9, 4e-9, -2e-9, -2e-9, 1e-9, 5e-9}, true},
      {"two equal smallest", {3.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, false},
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double jacobi[9], svd[9];
    std::copy(c.m, c.m + 9, jacobi);
    std::copy(c.m, c.m + 9, svd);
    ASSERT_TRUE(nearestRankTwoJacobi(jacobi));
    ASSERT_TRUE(nearestRankTwo(svd));
    const std::vector<double> s = singularValues(c.m);
    const double scale = std::max(s[0], std::numeric_limits<double>::min());
    double distance = 0.0, gap = 0.0;
    for (int e = 0; e < 9; ++e) {
      distance += (jacobi[e] - c.m[e]) * (jacobi[e] - c.m[e]);
      gap = std::max(gap, std::fabs(jacobi[e] - svd[e]));
    }
    EXPECT_NEAR(std::sqrt(distance), s[2], 1e-13 * scale) << "distance from f";
    EXPECT_LE(std::fabs(determinant(jacobi)), 1e-13 * scale * scale * scale) << "rank 2";
    if (c.simple) {
      EXPECT_LE(gap, 1e-12 * scale) << "the SVD route's matrix";
    }
  }
}

TEST(NearestRankTwoJacobi, NonFiniteEntriesAreRefused) {
  for (const double bad : {std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    m[4] = bad;
    EXPECT_FALSE(nearestRankTwoJacobi(m));
    EXPECT_EQ(m[0], 1.0) << "left as it was";
  }
}

}  // namespace
}  // namespace robustfit
