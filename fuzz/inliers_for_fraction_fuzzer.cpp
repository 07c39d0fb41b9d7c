// inliersForFraction on fuzzed data: sizes and options from the bytes, then
// carriers, covariances, one subset and the inlier fraction.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fraction/inliers_for_fraction.h"
#include "fuzz/byte_reader.h"

using robustfit::Index;
using robustfit::fuzz::ByteReader;
using robustfit::fuzz::require;

namespace {

// Mostly b / 200 (0 … 1.275, past 1 too); bytes 0xF0 … 0xFF give the edges:
// exactly 1, the doubles beside it, the last running sum of the fraction
// table, (n + 1) / n and beside it, −0, the least positive value, and values
// to reject (negative, NaN, ±Inf, huge); 0xFF reads a number.
double readFraction(ByteReader& in, int n) {
  const int b = in.byte();
  if (b < 0xF0) return b / 200.0;
  if (b == 0xFF) return in.number();
  const double perPoint = n > 0 ? (n + 1.0) / n : 2.0;
  const double edges[] = {1.0,
                          std::nextafter(1.0, 2.0),
                          std::nextafter(1.0, 0.0),
                          1.0000000000000004,
                          perPoint,
                          std::nextafter(perPoint, 0.0),
                          std::nextafter(perPoint, 3.0),
                          -0.0,
                          std::numeric_limits<double>::denorm_min(),
                          -0.025,
                          std::numeric_limits<double>::quiet_NaN(),
                          HUGE_VAL,
                          -HUGE_VAL,
                          1e300,
                          0.5};
  return edges[b - 0xF0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const int m = in.range(1, 6);
  const int k = in.range(1, m);
  const int f = in.range(1, 3);
  const int n = in.range(0, 24);
  const int h = in.range(1, 5);
  const bool skipCentering = in.flag();
  const robustfit::fuzz::CarrierInput input = robustfit::fuzz::readCarriers(in, m, f, n);
  const std::vector<double> subset = robustfit::fuzz::readSubsets(in, h, 1, n);
  const double phi = readFraction(in, n);

  // Exactly ⌊n·φ⌋ places for a fraction that covers at most n points (none
  // otherwise: the call must then throw before it writes), and m × k for theta.
  const double product = n * phi;
  const bool covered = phi >= 0.0 && product < n + 1.0;
  const int count = covered ? static_cast<int>(product) : 0;
  std::vector<double> inliers(static_cast<std::size_t>(count));
  std::vector<double> theta(static_cast<std::size_t>(Index{m} * k));
  try {
    robustfit::inliersForFraction(input.view(), k, subset.data(), h, skipCentering, phi,
                                  inliers.data(), theta.data());
    require(covered);
    // Distinct point numbers in 1 … n.
    std::vector<bool> seen(static_cast<std::size_t>(n), false);
    for (double p : inliers) {
      require(p >= 1.0 && p <= n && p == std::floor(p));
      const auto j = static_cast<std::size_t>(p) - 1;
      require(!seen[j]);
      seen[j] = true;
    }
  } catch (const std::invalid_argument&) {
    // Sizes, point numbers or a fraction outside the contract.
  }
  return 0;
}
