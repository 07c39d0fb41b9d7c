#include "ratio/sort_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace robustfit {
namespace {

// Below this many values std::sort is as fast.
constexpr std::size_t RADIX_MIN = 64;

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

}  // namespace

void sortValues(double* values, std::size_t n, Buffer<std::uint64_t>& keys) {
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
