// Turns a fuzzer's bytes into the sizes, flags and numbers of one call of the
// core. Bytes are read front to back; past the end every byte reads as 0, so
// every input, the empty one too, makes a call. fuzz/make_corpus.py writes
// seeds in this encoding.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "common/carrier_set.h"

namespace robustfit {
namespace fuzz {

// A broken postcondition ends the run as a crash, with the input saved.
inline void require(bool condition) {
  if (!condition) std::abort();
}

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }
  // A whole number in lo … hi (hi − lo < 256).
  int range(int lo, int hi) { return lo + byte() % (hi - lo + 1); }

  // One number; its first byte t chooses the kind:
  //   0 … 199    a multiple of 1/8 in −12.5 … 12.375: 0 → 0, 1 → −1/8, 2 → 1/8 …
  //   200 … 215  a special value (specialValue)
  //   216 … 231  such a multiple (next byte) times 10^(40·(t − 224)), 1e−320 … 1e280
  //   232 … 247  such a multiple plus (next byte − 128)·(t − 231)·2^−44: nearly
  //              degenerate data
  //   248 … 255  the next 8 bytes as the bits of a double (little-endian)
  double number() {
    const int t = byte();
    if (t < 200) return gridValue(t);
    if (t < 216) return specialValue(t - 200);
    if (t < 232) return gridValue(byte() % 200) * std::pow(10.0, 40.0 * (t - 224));
    if (t < 248) {
      const double base = gridValue(byte() % 200);
      return base + (byte() - 128) * (t - 231) * std::ldexp(1.0, -44);
    }
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  std::vector<double> numbers(Index count) {
    std::vector<double> values(static_cast<std::size_t>(count));
    for (double& v : values) v = number();
    return values;
  }

  // A finite, nonzero number (a bandwidth): any other reads as 1.
  double nonzeroFinite() {
    const double v = number();
    return std::isfinite(v) && v != 0.0 ? v : 1.0;
  }

  // A stored point number for n points: 1 … n plus a fraction (0, ¼, ½ or ¾)
  // that truncation drops. Bytes 248 … 255 give values the core must reject
  // (or, the last one, just accept): 0, n + 1, −1, NaN, ±1e300, 0.999…, and
  // n + 0.999… (stored as n after truncation).
  double pointNumber(int n) {
    const int t = byte();
    if (t >= 248) {
      const double hostile[] = {0.0,   n + 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                1e300, -1e300,  std::nextafter(1.0, 0.0),
                                std::nextafter(n + 1.0, 0.0)};
      return hostile[t - 248];
    }
    if (n < 1) return 1.0;
    return 1.0 + t % n + ((t / n) % 4) * 0.25;
  }

 private:
  static double gridValue(int t) { return (t % 2 == 0 ? t / 2 : -(t + 1) / 2) / 8.0; }

  static double specialValue(int i) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             HUGE_VAL,
                             -HUGE_VAL,
                             -0.0,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             1e300,
                             -1e300,
                             1e-300,
                             1e154,  // its square overflows
                             -1e154,
                             1e-160,  // its square underflows
                             DBL_EPSILON};
    return values[i];
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Carriers for n points of f carriers of length m, and (when the flag read
// first is set) their covariances, as the core takes them.
struct CarrierInput {
  std::vector<double> carriers, covariances;
  int m = 1, f = 1, n = 0;
  bool useCovariances = false;

  CarrierSet view() const {
    CarrierSet data;
    data.carriers = carriers.data();
    data.carrierCovariances = useCovariances ? covariances.data() : nullptr;
    data.carrierDim = m;
    data.carriersPerPoint = f;
    data.pointCount = n;
    data.useCovariances = useCovariances;
    return data;
  }
};

// The covariances (one m × m block per carrier) come in one of four forms,
// chosen by a byte: every entry read, s·I per carrier, one block read and
// shared by all carriers, or a diagonal read per carrier.
inline CarrierInput readCarriers(ByteReader& in, int m, int f, int n) {
  CarrierInput input;
  input.m = m;
  input.f = f;
  input.n = n;
  input.useCovariances = in.flag();
  const Index carrierCount = Index{n} * f, block = Index{m} * m;
  input.carriers = in.numbers(Index{m} * carrierCount);
  if (!input.useCovariances) return input;

  std::vector<double>& cov = input.covariances;
  cov.assign(static_cast<std::size_t>(block * carrierCount), 0.0);
  auto at = [&](Index c, Index i, Index j) -> double& {
    return cov[static_cast<std::size_t>(c * block + i + j * m)];
  };
  switch (in.byte() % 4) {
    case 0:
      for (double& v : cov) v = in.number();
      break;
    case 1:
      for (Index c = 0; c < carrierCount; ++c) {
        const double s = in.number();
        for (Index i = 0; i < m; ++i) at(c, i, i) = s;
      }
      break;
    case 2: {
      const std::vector<double> shared = in.numbers(block);
      for (Index c = 0; c < carrierCount; ++c)
        for (Index e = 0; e < block; ++e)
          cov[static_cast<std::size_t>(c * block + e)] = shared[static_cast<std::size_t>(e)];
      break;
    }
    default:
      for (Index c = 0; c < carrierCount; ++c)
        for (Index i = 0; i < m; ++i) at(c, i, i) = in.number();
      break;
  }
  return input;
}

// count subsets of h stored point numbers for n points, subset after subset.
inline std::vector<double> readSubsets(ByteReader& in, int h, int count, int n) {
  std::vector<double> subsets(static_cast<std::size_t>(Index{h} * count));
  for (double& v : subsets) v = in.pointNumber(n);
  return subsets;
}

// 1-based point numbers that increase strictly within 1 … n.
inline bool increasingPointNumbers(const double* numbers, Index count, int n) {
  for (Index i = 0; i < count; ++i) {
    const double v = numbers[i];
    if (!(v >= 1.0 && v <= n && v == std::floor(v))) return false;
    if (i > 0 && !(v > numbers[i - 1])) return false;
  }
  return true;
}

}  // namespace fuzz
}  // namespace robustfit
