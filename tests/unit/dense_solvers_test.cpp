// The two-view fits' small dense solvers against the SVD routes through
// LAPACK: the nearest rank-2 matrix and the least right singular
// vector by one-sided Jacobi (the same to rounding where the smallest
// singular value is simple; always a matrix of rank 2 at the smallest
// singular value's distance, and a unit vector that m shrinks to it), and
// the least eigenvector of a 9 × 9 scatter by inverse iteration (the least
// singular vector to rounding, or a refusal).
#include "estimators/dense_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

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

TEST(Jacobi3, AgreesWithTheSvdRoute) {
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
    // The least right singular vector: ‖m·v‖ is the least singular value,
    // and it is the SVD's (of mᵀ, whose left vectors are m's right ones)
    // where that value is simple.
    double v[3], mv[3], mt[9], u[9], ts[3];
    ASSERT_TRUE(leastRightSingularVector3(c.m, v));
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-14);
    for (int r = 0; r < 3; ++r) mv[r] = c.m[r] * v[0] + c.m[r + 3] * v[1] + c.m[r + 6] * v[2];
    EXPECT_NEAR(std::sqrt(mv[0] * mv[0] + mv[1] * mv[1] + mv[2] * mv[2]), s[2], 1e-13 * scale);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) mt[col + 3 * r] = c.m[r + 3 * col];
    ASSERT_TRUE(leftSingularVectors(mt, 3, 3, u, ts));
    if (c.simple) {
      EXPECT_NEAR(std::fabs(v[0] * u[6] + v[1] * u[7] + v[2] * u[8]), 1.0, 1e-12)
          << "the SVD's least right singular vector";
    }
  }
}

TEST(Jacobi3, NonFiniteEntriesAreRefused) {
  for (const double bad : {std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    m[4] = bad;
    EXPECT_FALSE(nearestRankTwoJacobi(m));
    EXPECT_EQ(m[0], 1.0) << "left as it was";
    double v[3];
    EXPECT_FALSE(leastRightSingularVector3(m, v));
  }
}

// Σ rᵢ·rᵢᵀ of `rows` random rows, each with the part along `normal` scaled
// by `along` (0: every row orthogonal to it, which is then a null vector).
std::vector<double> scatterAbout(const double* normal, int rows, double along, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss;
  double length = 0.0;
  for (int k = 0; k < 9; ++k) length += normal[k] * normal[k];
  std::vector<double> s(81, 0.0);
  for (int i = 0; i < rows; ++i) {
    double r[9], dot = 0.0;
    for (double& x : r) x = gauss(rng);
    for (int k = 0; k < 9; ++k) dot += r[k] * normal[k];
    for (int k = 0; k < 9; ++k) r[k] -= (1.0 - along) * dot / length * normal[k];
    for (int q = 0; q < 9; ++q)
      for (int p = 0; p < 9; ++p) s[p + 9 * q] += r[p] * r[q];
  }
  return s;
}

// |cos| of the angle between two 9-vectors.
double alignment(const double* a, const double* b) {
  double dot = 0.0, aa = 0.0, bb = 0.0;
  for (int k = 0; k < 9; ++k) dot += a[k] * b[k], aa += a[k] * a[k], bb += b[k] * b[k];
  return std::fabs(dot) / std::sqrt(aa * bb);
}

TEST(LeastEigenvector9, IsTheLeastSingularVector) {
  const double normal[9] = {0.3, -0.1, 0.7, 0.2, 0.5, -0.4, 0.1, 0.6, -0.2};
  const struct {
    const char* name;
    int rows;
    double along;  // 0: normal is an exact null vector
    double offset;  // of the start from normal
  } cases[] = {
      {"noisy rows", 60, 1e-2, 0.1},
      {"nearly exact rows", 30, 1e-7, 0.3},
      {"exact rows: singular", 20, 0.0, 0.05},
      {"eight exact rows: singular", 8, 0.0, 0.5},
      {"far start", 40, 1e-3, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> s = scatterAbout(normal, c.rows, c.along, 7);
    double start[9], v[9], u[81], singular[9];
    for (int k = 0; k < 9; ++k) start[k] = normal[k] + c.offset * ((k % 3) - 1.0);
    ASSERT_TRUE(leastEigenvector9(s.data(), start, v));
    ASSERT_TRUE(leftSingularVectors(s.data(), 9, 9, u, singular));
    EXPECT_NEAR(alignment(v, u + 72), 1.0, 1e-12) << "the SVD's least singular vector";
    double length = 0.0;
    for (const double x : v) length += x * x;
    EXPECT_NEAR(length, 1.0, 1e-14);
  }
}

// Inverse iteration from an eigenvector of another eigenvalue stays on it,
// and two least eigenvalues that are equal leave it no vector to settle on:
// both are refused (the caller takes the SVD), as is a non-finite matrix.
TEST(LeastEigenvector9, RefusesWhatItCannotTell) {
  double diagonal[81] = {}, start[9] = {}, v[9];
  for (int i = 0; i < 9; ++i) diagonal[i + 9 * i] = 1.0 + i;
  start[4] = 1.0;  // the eigenvector of eigenvalue 5
  EXPECT_FALSE(leastEigenvector9(diagonal, start, v)) << "settled on eigenvalue 5";
  double pair[81] = {};
  for (int i = 0; i < 9; ++i) pair[i + 9 * i] = i < 2 ? 1.0 : 4.0 + i;
  const double mixed[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(leastEigenvector9(pair, mixed, v)) << "two equal least eigenvalues";
  double bad[81];
  std::copy(diagonal, diagonal + 81, bad);
  bad[10] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(leastEigenvector9(bad, mixed, v));
}

}  // namespace
}  // namespace robustfit
