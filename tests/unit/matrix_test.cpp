// The dense matrix helpers: the fixed summation order of the products, the
// in-place transpose, the determinant's pivot signs and the pseudo-inverse's
// absolute tolerance and empty-matrix rule.
#include "common/matrix.h"

#include "common/lapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>
#include <cstring>

namespace robustfit {
namespace {

using Matrix = std::vector<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reference product for invariants, written independently of the helpers.
Matrix product(const Matrix& a, const Matrix& b, int m, int k, int p) {
  Matrix c(static_cast<std::size_t>(m * p), 0.0);
  for (int j = 0; j < p; ++j)
    for (int l = 0; l < k; ++l)
      for (int i = 0; i < m; ++i)
        c[static_cast<std::size_t>(i + j * m)] +=
            a[static_cast<std::size_t>(i + l * m)] * b[static_cast<std::size_t>(l + j * k)];
  return c;
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t e = 0; e < actual.size(); ++e)
    EXPECT_NEAR(actual[e], expected[e], tolerance) << "element " << e;
}

// ---------------------------------------------------------------- determinant

struct DeterminantCase {
  const char* name;
  int n;
  Matrix a;  // column-major
  double expected;
  double tolerance;  // 0: bit-exact
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const DeterminantCase& c, std::ostream* os) { *os << c.name; }

class DeterminantTest : public ::testing::TestWithParam<DeterminantCase> {};

TEST_P(DeterminantTest, MatchesHandValue) {
  const DeterminantCase& c = GetParam();
  const Matrix before = c.a;
  const double det = determinant(c.a.data(), c.n);
  if (c.tolerance == 0.0)
    EXPECT_EQ(det, c.expected);
  else
    EXPECT_NEAR(det, c.expected, c.tolerance);
  EXPECT_EQ(c.a, before) << "the input must not be modified";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeterminantTest,
    ::testing::Values(
        DeterminantCase{"Empty", 0, {}, 1.0, 0.0},
        DeterminantCase{"OneByOneNegative", 1, {-3.0}, -3.0, 0.0},
        DeterminantCase{"Identity3", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0, 0.0},
        // Columns (0, 1) and (1, 0): one row exchange.
        DeterminantCase{"Swap2", 2, {0, 1, 1, 0}, -1.0, 0.0},
        // Cyclic permutation: two row exchanges, so the signs cancel.
        DeterminantCase{"Cycle3", 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}, 1.0, 0.0},
        // Upper triangular with dominant diagonal: no exchange, product 2·3·4.
        DeterminantCase{"UpperTriangular", 3, {2, 0, 0, 1, 3, 0, 1, 1, 4}, 24.0, 0.0},
        DeterminantCase{"ZeroColumn", 2, {1, 2, 0, 0}, 0.0, 0.0},
        // [1 2; 3 4]: partial pivoting exchanges the rows.
        DeterminantCase{"PivotedGeneral", 2, {1, 3, 2, 4}, -2.0, 1e-14},
        DeterminantCase{"Scaled4", 4, {2, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 8},
                        -8.0, 0.0}),
    [](const ::testing::TestParamInfo<DeterminantCase>& p) { return std::string(p.param.name); });

TEST(Determinant, ProductRuleAndWorkspaceReuse) {
  // det(A·B) = det A · det B on random matrices, with one workspace reused for
  // several orders; the reused workspace gives the same bits as a fresh one.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  DeterminantWorkspace work(2);
  for (int n : {1, 2, 3, 5, 4}) {
    Matrix a(static_cast<std::size_t>(n * n)), b(a.size());
    for (double& v : a) v = uniform(rng);
    for (double& v : b) v = uniform(rng);
    const Matrix ab = product(a, b, n, n, n);
    const double da = determinant(a.data(), n, work);
    const double db = determinant(b.data(), n, work);
    const double dab = determinant(ab.data(), n, work);
    EXPECT_NEAR(dab, da * db, 1e-12) << "n = " << n;
    EXPECT_EQ(da, determinant(a.data(), n)) << "n = " << n;
  }
}

// ------------------------------------------------------------------ transpose

TEST(TransposeMatrix, OutOfPlaceAndInPlace) {
  // A is 2 × 3 with rows (1 2 3) and (4 5 6).
  const Matrix a = {1, 4, 2, 5, 3, 6};
  const Matrix expected = {1, 2, 3, 4, 5, 6};  // 3 × 2, column-major
  Matrix at(6, kNaN);
  transposeMatrix(a.data(), at.data(), 2, 3);
  EXPECT_EQ(at, expected);

  Matrix same = a;
  transposeMatrix(same.data(), same.data(), 2, 3);
  EXPECT_EQ(same, expected);
}

// ------------------------------------------------------------------- products

struct MultiplyCase {
  const char* name;
  int m, k, p;
  Matrix a, b;
  Matrix expected;  // the whole output buffer, sentinels included
};

void PrintTo(const MultiplyCase& c, std::ostream* os) { *os << c.name; }

class MultiplyMatricesTest : public ::testing::TestWithParam<MultiplyCase> {};

TEST_P(MultiplyMatricesTest, ExactEntries) {
  const MultiplyCase& c = GetParam();
  Matrix out(c.expected.size(), -7.0);  // -7 marks entries that must stay untouched
  multiplyMatrices(c.a.data(), c.b.data(), out.data(), c.m, c.k, c.p);
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiplyMatricesTest,
    ::testing::Values(
        // [1 2; 3 4] · [1 0 2; 0 1 3] = [1 2 8; 3 4 18]
        MultiplyCase{"TwoByTwoTimesTwoByThree", 2, 2, 3, {1, 3, 2, 4}, {1, 0, 0, 1, 2, 3},
                     {1, 3, 2, 4, 8, 18}},
        // A d-vector passed as a 1 × d row: (1, 2)·[1 2; 3 4] = (7, 10).
        MultiplyCase{"RowTimesMatrix", 1, 2, 2, {1, 2}, {1, 3, 2, 4}, {7, 10}},
        // Ascending summation: 0.25 + 1e16 rounds to 1e16, then −1e16 gives 0
        // (summed the other way round it would be 0.25).
        MultiplyCase{"AscendingSummation", 1, 3, 1, {0.25, 1e16, -1e16}, {1, 1, 1}, {0.0}},
        MultiplyCase{"EmptyInnerGivesZeros", 2, 0, 2, {}, {}, {0, 0, 0, 0}},
        MultiplyCase{"NoRowsWritesNothing", 0, 2, 2, {}, {1, 2, 3, 4}, {-7, -7}},
        MultiplyCase{"NoColumnsWritesNothing", 2, 2, 0, {1, 2, 3, 4}, {}, {-7, -7}}),
    [](const ::testing::TestParamInfo<MultiplyCase>& p) { return std::string(p.param.name); });

struct TransposedCase {
  const char* name;
  Matrix a;
  MatrixShape shapeA;
  Matrix b;
  MatrixShape shapeB;
  Matrix expected;  // whole output buffer
};

void PrintTo(const TransposedCase& c, std::ostream* os) { *os << c.name; }

class MultiplyTransposedTest : public ::testing::TestWithParam<TransposedCase> {};

TEST_P(MultiplyTransposedTest, ExactEntries) {
  const TransposedCase& c = GetParam();
  Matrix out(c.expected.size(), -7.0);
  multiplyTransposed(c.a.data(), c.shapeA, c.b.data(), c.shapeB, out.data());
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiplyTransposedTest,
    ::testing::Values(
        TransposedCase{"DotProduct", {1, 2, 3}, {3, 1}, {4, 5, 6}, {3, 1}, {32}},
        // A = [1 0; 0 1; 1 1] (3 × 2), B = [1 2; 3 4; 5 6]: AᵀB = [6 8; 8 10].
        TransposedCase{"ThreeByTwoEach", {1, 0, 1, 0, 1, 1}, {3, 2}, {1, 3, 5, 2, 4, 6}, {3, 2},
                       {6, 8, 8, 10}},
        // shapeB.rows is not consulted: B is read with A's row count.
        TransposedCase{"IgnoresRowsOfB", {1, 2}, {2, 1}, {3, 4, 5, 6}, {99, 2}, {11, 17}},
        TransposedCase{"AscendingSummation", {0.25, 1e16, -1e16}, {3, 1}, {1, 1, 1}, {3, 1},
                       {0.0}},
        TransposedCase{"NoColumnsOfBWritesNothing", {1, 2}, {2, 1}, {}, {2, 0}, {-7}}),
    [](const ::testing::TestParamInfo<TransposedCase>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------- pseudo-inverse

struct PinvCase {
  const char* name;
  int m, n;
  Matrix a;
  Matrix expected;  // n × m
  double tolerance;
};

void PrintTo(const PinvCase& c, std::ostream* os) { *os << c.name; }

class PseudoInverseTest : public ::testing::TestWithParam<PinvCase> {};

TEST_P(PseudoInverseTest, MatchesHandValue) {
  const PinvCase& c = GetParam();
  Matrix x(c.expected.size(), kNaN);
  pseudoInverse(c.a.data(), x.data(), c.m, c.n);
  expectMatrixNear(x, c.expected, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PseudoInverseTest,
    ::testing::Values(
        PinvCase{"OneByOne", 1, 1, {-4.0}, {-0.25}, 1e-16},
        PinvCase{"DropsTinySingularValue", 2, 2, {2, 0, 0, 1e-16}, {0.5, 0, 0, 0}, 1e-15},
        PinvCase{"AllTinyGivesZero", 2, 2, {1e-16, 0, 0, 1e-16}, {0, 0, 0, 0}, 0.0},
        // Exactly at the tolerance is dropped; just above it is inverted.
        PinvCase{"AtToleranceDropped", 1, 1, {1e-15}, {0.0}, 0.0},
        PinvCase{"AboveToleranceInverted", 1, 1, {2e-15}, {5e14}, 1.0},
        // The tolerance is absolute: 1e-14 is kept beside 1e20 although it is
        // far below any tolerance relative to the largest singular value.
        PinvCase{"ToleranceIsAbsolute", 2, 2, {1e20, 0, 0, 1e-14}, {1e-20, 0, 0, 1e14}, 1e2},
        // Rank one: [1 2; 2 4] = v·vᵀ with v = (1, 2); pinv = A / 25.
        PinvCase{"RankOneSymmetric", 2, 2, {1, 2, 2, 4}, {0.04, 0.08, 0.08, 0.16}, 1e-15}),
    [](const ::testing::TestParamInfo<PinvCase>& p) { return std::string(p.param.name); });

TEST(PseudoInverse, EmptyDimensionsWriteNothing) {
  const Matrix a = {1, 2, 3};
  Matrix x(3, -7.0);
  pseudoInverse(a.data(), x.data(), 0, 3);
  pseudoInverse(a.data(), x.data(), 3, 0);
  EXPECT_EQ(x, Matrix(3, -7.0));
}

TEST(PseudoInverse, FullRowRankIsRightInverse) {
  // A is 2 × 3 of full rank; X is 3 × 2 and A·X = I.
  const Matrix a = {1, 0, 2, 1, 0, 3};  // rows (1 2 0) and (0 1 3)
  Matrix x(6, kNaN);
  pseudoInverse(a.data(), x.data(), 2, 3);
  expectMatrixNear(product(a, x, 2, 3, 2), {1, 0, 0, 1}, 1e-14);
}

TEST(PseudoInverse, FullColumnRankMatchesNormalEquations) {
  // Independent route: X = (AᵀA)⁻¹Aᵀ for A of full column rank (3 × 2).
  const Matrix a = {1, 2, 0, -1, 1, 3};
  Matrix x(6, kNaN);
  pseudoInverse(a.data(), x.data(), 3, 2);
  const double g00 = 1 + 4, g01 = -1 + 2, g11 = 1 + 1 + 9;  // AᵀA
  const double det = g00 * g11 - g01 * g01;
  const double i00 = g11 / det, i01 = -g01 / det, i11 = g00 / det;
  Matrix expected(6);
  for (int r = 0; r < 3; ++r) {
    const double a0 = a[static_cast<std::size_t>(r)], a1 = a[static_cast<std::size_t>(r + 3)];
    expected[static_cast<std::size_t>(0 + 2 * r)] = i00 * a0 + i01 * a1;
    expected[static_cast<std::size_t>(1 + 2 * r)] = i01 * a0 + i11 * a1;
  }
  expectMatrixNear(x, expected, 1e-14);
}

TEST(PseudoInverse, PenroseConditionsOnRankDeficientMatrix) {
  // 3 × 4 of rank 2: the third row is the sum of the first two.
  const int m = 3, n = 4;
  const Matrix a = {1, 0, 1, 2, 1, 3, -1, 2, 1, 0, 1, 1};
  Matrix x(static_cast<std::size_t>(n * m), kNaN);
  pseudoInverse(a.data(), x.data(), m, n);
  const Matrix ax = product(a, x, m, n, m), xa = product(x, a, n, m, n);
  expectMatrixNear(product(ax, a, m, m, n), a, 1e-13);  // A·X·A = A
  expectMatrixNear(product(xa, x, n, n, m), x, 1e-13);  // X·A·X = X
  for (int i = 0; i < m; ++i)                            // A·X symmetric
    for (int j = 0; j < m; ++j)
      EXPECT_NEAR(ax[static_cast<std::size_t>(i + j * m)], ax[static_cast<std::size_t>(j + i * m)],
                  1e-13);
  for (int i = 0; i < n; ++i)  // X·A symmetric
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(xa[static_cast<std::size_t>(i + j * n)], xa[static_cast<std::size_t>(j + i * n)],
                  1e-13);
}

TEST(PseudoInverse, ReusedWorkspaceGivesSameBits) {
  // A workspace sized for larger matrices must not change LWORK or results.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  PseudoInverseWorkspace work(6, 6);
  for (int m : {2, 3, 1})
    for (int n : {3, 1, 2}) {
      Matrix a(static_cast<std::size_t>(m * n));
      for (double& v : a) v = uniform(rng);
      Matrix reused(a.size(), kNaN), fresh(a.size(), kNaN);
      pseudoInverse(a.data(), reused.data(), m, n, work);
      pseudoInverse(a.data(), fresh.data(), m, n);
      EXPECT_EQ(reused, fresh) << m << " x " << n;
    }
}

// The 1 × 1 cases skip LAPACK; the factorisations they stand for must give
// the same bits, so they are checked against DGETRF and DGESVD themselves.
double lapackScalarDeterminant(double a) {
  LapackInt one = 1, pivot = 0, info = 0;
  lapack::dgetrf(&one, &one, &a, &one, &pivot, &info);
  double det = 1.0 * a;
  if (pivot != 1) det *= -1.0;
  return det;
}

double lapackScalarPseudoInverse(double a) {
  LapackInt one = 1, lwork = PINV_WORK_FACTOR, info = 0;
  double s = 0.0, u = 0.0, vt = 0.0;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  lapack::dgesvd("A", "A", &one, &one, &a, &one, &s, &u, &one, &vt, &one, work.data(), &lwork,
                 &info);
  const double sPlus = (s > SINGULAR_TOLERANCE || s < -SINGULAR_TOLERANCE) ? 1.0 / s : 0.0;
  return 0.0 + (0.0 + vt * sPlus) * u;
}

// A non-finite entry anywhere never reaches LAPACK (some builds loop for ever
// on one): the determinant is NaN and so is every entry of the
// pseudo-inverse, for each value and each kind of position.
TEST(NonFiniteEntries, GiveNaNWithoutLapack) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    int rows, columns;
    int entry;
  } positions[] = {{"FirstOf2x2", 2, 2, 0},       {"LastOf2x2", 2, 2, 3},
                   {"OffDiagonal2x2", 2, 2, 2},    {"DiagonalOf3x3", 3, 3, 4},
                   {"OffDiagonal3x3", 3, 3, 5},    {"FirstOf2x3", 2, 3, 0},
                   {"LastOf3x2", 3, 2, 5},         {"OffDiagonal3x2", 3, 2, 1},
                   {"MiddleOf4x4", 4, 4, 10}};
  for (const auto& p : positions) {
    for (const double value : {kInf, -kInf, kNaN}) {
      Matrix a(static_cast<std::size_t>(p.rows * p.columns));
      for (std::size_t e = 0; e < a.size(); ++e) a[e] = 1.0 + static_cast<double>((e % 3) * e);
      a[static_cast<std::size_t>(p.entry)] = value;
      const std::string label = std::string(p.name) + " holding " + std::to_string(value);
      if (p.rows == p.columns) {
        EXPECT_TRUE(std::isnan(determinant(a.data(), p.rows))) << label;
      }
      Matrix x(a.size(), 0.0);
      pseudoInverse(a.data(), x.data(), p.rows, p.columns);
      for (const double v : x) EXPECT_TRUE(std::isnan(v)) << label;
    }
  }
  // A 1 × 1 matrix never goes to LAPACK for its determinant: it is the entry.
  for (const double value : {kInf, -kInf}) {
    EXPECT_EQ(determinant(&value, 1), value);
    double x = 0.0;
    pseudoInverse(&value, &x, 1, 1);
    EXPECT_TRUE(std::isnan(x));
  }
}

TEST(ScalarShortcuts, MatchLapackBitForBit) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> exponent(-330.0, 330.0), mantissa(1.0, 10.0);
  std::vector<double> values{0.0, -0.0, 1.0, -1.0, 1e-100, -1e-100, 1e100, -1e100, 1e-101,
                             1e101, 3e-308, 1e-15, -1e-15, 1.0000000000000002e-15};
  for (int i = 0; i < 4000; ++i) {
    const double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    // Overflowed draws are infinities, which never reach LAPACK.
    if (std::isfinite(v)) values.push_back(i % 2 ? v : -v);
  }
  for (double a : values) {
    const double det = determinant(&a, 1), expectedDet = lapackScalarDeterminant(a);
    const double pinvExpected = lapackScalarPseudoInverse(a);
    double pinv = -7.0;
    pseudoInverse(&a, &pinv, 1, 1);
    if (std::isnan(expectedDet))
      EXPECT_TRUE(std::isnan(det)) << a;
    else
      EXPECT_EQ(std::memcmp(&det, &expectedDet, sizeof det), 0) << a;
    if (std::isnan(pinvExpected))
      EXPECT_TRUE(std::isnan(pinv)) << a;
    else
      EXPECT_EQ(std::memcmp(&pinv, &pinvExpected, sizeof pinv), 0) << a << " " << pinv << " "
                                                                     << pinvExpected;
  }
}

}  // namespace
}  // namespace robustfit
