#include "ratio/sort_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>  // the vector helpers' index sequences

#include "common/matrix.h"  // Index
#include "common/simd_dispatch.h"

namespace robustfit {
namespace {

// Below this many values the radix sort is slower than a sort by ranks
// (quadratic, but W comparisons per instruction and no branch on the
// data), and std::sort, whose comparisons a processor mispredicts, is
// slower still; with 8 lanes the ranks win below RANKS_BELOW_WIDE.
constexpr std::size_t RADIX_MIN = 64;
constexpr std::size_t RANKS_BELOW_WIDE = 128;

// Without a vector target the ranks are not used.
void rankValuesScalar(const double*, Index, std::uint64_t*) {}

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
constexpr int DIGITS = 8;
constexpr int BUCKETS = 256;

// The bits of v as an unsigned number that orders as v does: a negative v
// has all bits flipped, a positive one its sign bit set.
std::uint64_t orderedBits(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & SIGN) ? ~u : (u | SIGN);
}

double fromOrderedBits(std::uint64_t u) {
  u = (u & SIGN) ? (u & ~SIGN) : ~u;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Whether every value is plain: neither a NaN nor a −0, whose place among
// equal values std::sort alone decides.
bool allPlain(const double* values, std::size_t n) {
  bool plain = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    plain &= !(v != v) && !(v == 0.0 && std::signbit(v));
  }
  return plain;
}

}  // namespace
}  // namespace robustfit

#define ROBUSTFIT_SIMD_BODY "ratio/sort_values_simd-inl.h"
#include "common/simd_for_each_target.h"

namespace robustfit {

void sortValues(double* values, std::size_t n, Buffer<std::uint64_t>& keys) {
  const SimdTarget target = simdTarget();
  const std::size_t ranksBelow = target == SimdTarget::Avx512 ? RANKS_BELOW_WIDE : RADIX_MIN;
  if (n >= 2 && n < ranksBelow && target != SimdTarget::Scalar && allPlain(values, n)) {
    keys.resize(n);
    ROBUSTFIT_SIMD_CALL(rankValues, rankValuesScalar)(values, static_cast<Index>(n), keys.data());
    std::memcpy(values, keys.data(), n * sizeof(double));
    return;
  }
  if (n < RADIX_MIN) {
    std::sort(values, values + n);
    return;
  }
  keys.resize(2 * n);
  std::uint64_t* from = keys.data();
  std::uint64_t* to = from + n;
  // One pass for the keys and every digit's histogram; a NaN or a −0
  // (whose place among equal values std::sort alone decides) sends the
  // values to std::sort.
  std::array<std::array<std::size_t, BUCKETS>, DIGITS> count{};
  bool plain = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    plain &= !(v != v) && !(v == 0.0 && std::signbit(v));
    const std::uint64_t u = orderedBits(v);
    from[i] = u;
    for (int d = 0; d < DIGITS; ++d) ++count[d][(u >> (8 * d)) & 0xff];
  }
  if (!plain) {
    std::sort(values, values + n);
    return;
  }
  for (int d = 0; d < DIGITS; ++d) {
    std::array<std::size_t, BUCKETS>& c = count[d];
    // A digit that every key shares moves nothing.
    if (c[(from[0] >> (8 * d)) & 0xff] == n) continue;
    std::size_t offset = 0;
    for (std::size_t& b : c) {
      const std::size_t size = b;
      b = offset;
      offset += size;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i] >> (8 * d)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  for (std::size_t i = 0; i < n; ++i) values[i] = fromOrderedBits(from[i]);
}

}  // namespace robustfit
