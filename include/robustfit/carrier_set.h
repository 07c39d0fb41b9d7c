// The data every low-level routine works on: n points, each represented by
// f carrier vectors of length m, optionally with an m × m covariance per
// carrier.
#pragma once

#include <cstddef>

namespace robustfit {

// Offsets and element counts are 64-bit; dimensions are ints.
using Index = std::ptrdiff_t;

// The carriers laid out for the projections (built inside the core); a
// CarrierSet may point to one or leave it null.
struct CarrierPanels;

// Borrowed view of the carriers; nothing is copied or owned.
struct CarrierSet {
  // m × (n·f), column-major; the f carriers of point j (0-based) are the
  // consecutive columns j·f … j·f + f − 1 (carrier number c = j·f + i).
  const double* carriers = nullptr;
  // One m × m block per carrier, in carrier order (m·m·n·f values); read only
  // when useCovariances is set, may be null otherwise.
  const double* carrierCovariances = nullptr;
  int carrierDim = 0;        // m ≥ 1
  int carriersPerPoint = 1;  // f ≥ 1
  int pointCount = 0;        // n ≥ 0
  bool useCovariances = false;
  // Optional: the carriers again as the core lays them out for the
  // projections of all carriers; null reads them from `carriers`. Results
  // are the same either way.
  const CarrierPanels* carrierPanels = nullptr;

  Index carrierCount() const { return Index{pointCount} * carriersPerPoint; }
};

}  // namespace robustfit
