// scoreFractions on fuzzed data: sizes and options from the bytes, then
// carriers, covariances, subsets and the score offset.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/byte_reader.h"
#include "ratio/score_fractions.h"

using robustfit::Index;
using robustfit::fuzz::ByteReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const int m = in.range(1, 6);
  const int k = in.range(1, m);
  const int f = in.range(1, 3);
  const int n = in.range(0, 24);
  const int h = in.range(1, 5);
  const int d = in.range(0, 6);
  const bool skipCentering = in.flag();
  const robustfit::fuzz::CarrierInput input = robustfit::fuzz::readCarriers(in, m, f, n);
  const std::vector<double> subsets = robustfit::fuzz::readSubsets(in, h, d, n);
  const double scoreOffset = in.number();

  // Exactly D × 40 places, so a write past them is an ASan report.
  std::vector<double> scores(static_cast<std::size_t>(Index{d} * robustfit::FRACTION_COUNT));
  try {
    robustfit::scoreFractions(input.view(), k, subsets.data(), h, d, skipCentering, scoreOffset,
                              scores.data());
  } catch (const std::invalid_argument&) {
    // Sizes or point numbers outside the contract.
  }
  return 0;
}
