// Small helpers shared by the unit tests: carriers held in a vector and the
// CarrierSet view of them.
#pragma once

#include <cstddef>
#include <vector>

#include "common/carrier_set.h"

namespace robustfit {
namespace testing_support {

using Values = std::vector<double>;

inline std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// n = carriers.size() / (m·f) points, f carriers of length m each.
inline CarrierSet makeData(const Values& carriers, int m, int f) {
  CarrierSet data;
  data.carriers = carriers.data();
  data.carrierDim = m;
  data.carriersPerPoint = f;
  data.pointCount = static_cast<int>(carriers.size() / at(Index{m} * f));
  return data;
}

}  // namespace testing_support
}  // namespace robustfit
