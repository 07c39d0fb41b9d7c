// The sort of the fraction scores (by ranks for few values, else by radix)
// gives the bits std::sort gives, at every vector width, on every size
// around its switch-overs and the lane counts, and on the values that
// decide its correctness: signs, infinities, subnormals, ties, shared
// digits.
#include "ratio/sort_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/simd.h"

namespace robustfit {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct SortValuesCase {
  const char* name;
  // Fills n values from the generator.
  double (*value)(std::mt19937_64&, std::size_t i);
};

double positive(std::mt19937_64& g, std::size_t) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(g);
}
double signedWide(std::mt19937_64& g, std::size_t) {
  const double v = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(g),
                              std::uniform_int_distribution<int>(-1074, 1000)(g));
  return v == 0.0 ? 1.0 : v;
}
double ties(std::mt19937_64& g, std::size_t) {
  return static_cast<double>(std::uniform_int_distribution<int>(0, 3)(g));
}
double special(std::mt19937_64& g, std::size_t i) {
  const double pick[] = {kInf, -kInf, kTiny, -kTiny, 0.0, 1e-310, -1e300, 1e300};
  return i % 3 == 0 ? pick[i / 3 % 8] : signedWide(g, i);
}
// Keys that differ in their lowest bits only: most digits are shared.
double neighbours(std::mt19937_64& g, std::size_t) {
  return std::nextafter(1.0, 2.0) + std::uniform_int_distribution<int>(0, 1000)(g) * 0x1p-52;
}
double withNaN(std::mt19937_64& g, std::size_t i) { return i == 17 ? kNaN : positive(g, i); }
double withNegativeZero(std::mt19937_64& g, std::size_t i) {
  return i % 5 == 0 ? -0.0 : (i % 5 == 1 ? 0.0 : positive(g, i));
}

class SortValuesTest : public ::testing::TestWithParam<SortValuesCase> {};

TEST_P(SortValuesTest, SameBitsAsStdSort) {
  Buffer<std::uint64_t> keys;
  std::mt19937_64 g(7);
  const SimdTarget before = simdTarget();
  for (std::size_t n : {0, 1, 2, 3, 7, 8, 9, 17, 63, 64, 65, 127, 128, 129, 200, 500, 100000}) {
    std::vector<double> input(n);
    for (std::size_t i = 0; i < n; ++i) input[i] = GetParam().value(g, i);
    std::vector<double> expected = input;
    std::sort(expected.begin(), expected.end());
    for (SimdTarget target :
         {SimdTarget::Scalar, SimdTarget::Sse2, SimdTarget::Avx2, SimdTarget::Avx512}) {
      if (!setSimdTarget(target)) continue;
      std::vector<double> values = input;
      sortValues(values.data(), n, keys);
      EXPECT_EQ(0, n == 0 ? 0 : std::memcmp(values.data(), expected.data(), n * sizeof(double)))
          << "n = " << n << ", " << simdTargetName(target);
    }
  }
  setSimdTarget(before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortValuesTest,
    ::testing::Values(SortValuesCase{"Positive", positive},
                      SortValuesCase{"SignedWideRange", signedWide}, SortValuesCase{"Ties", ties},
                      SortValuesCase{"Special", special},
                      SortValuesCase{"SharedDigits", neighbours}, SortValuesCase{"NaN", withNaN},
                      SortValuesCase{"NegativeZero", withNegativeZero}),
    [](const ::testing::TestParamInfo<SortValuesCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace robustfit
