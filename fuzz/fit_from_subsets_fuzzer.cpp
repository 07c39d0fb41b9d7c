// fitFromSubsets on fuzzed data: sizes, kernel and the three options (centring,
// refinement, covariances) from the bytes, then carriers, covariances, subsets
// and bandwidths.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fit/fit_from_subsets.h"
#include "fuzz/byte_reader.h"

using robustfit::Index;
using robustfit::fuzz::ByteReader;
using robustfit::fuzz::require;

// Makes one fitFromSubsets call per input. The sizes come first because they decide how many
// numbers the later reads consume, so moving a read changes what a saved input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const int m = in.range(1, 6);
  // Drawn from 1 … m, so k ≤ m holds: with m = 3, byte 7 gives 1 + 7 % 3 = 2.
  const int k = in.range(1, m);
  const int f = in.range(1, 3);
  const int n = in.range(0, 24);
  const int h = in.range(1, 5);
  const int d = in.range(0, 6);
  robustfit::FitOptions options;
  options.kernel = static_cast<robustfit::KernelType>(in.range(0, 2));
  options.skipCentering = in.flag();
  options.refineHypotheses = in.flag();
  int reportLines = 0;
  if (in.flag())
    options.report = [&reportLines](const std::string& line) {
      require(!line.empty() && line.back() == '\n');
      ++reportLines;
    };
  const robustfit::fuzz::CarrierInput input = robustfit::fuzz::readCarriers(in, m, f, n);
  const std::vector<double> subsets = robustfit::fuzz::readSubsets(in, h, d, n);
  std::vector<double> bandwidths(static_cast<std::size_t>(k));
  for (double& b : bandwidths) b = in.nonzeroFinite();

  // Only std::invalid_argument counts as a proper refusal; another exception escapes and ends the
  // run.
  try {
    const robustfit::FitResult fit = robustfit::fitFromSubsets(
        input.view(), k, subsets.data(), h, d, bandwidths.data(), options);
    require(fit.theta.size() == static_cast<std::size_t>(Index{m} * k));
    require(fit.alpha.size() == static_cast<std::size_t>(k));
    require(fit.bestSubset.size() == static_cast<std::size_t>(h));
    // Report lines must come in pairs; without a sink the count stays 0 and passes.
    require(reportLines % 2 == 0);
    if (fit.accepted) {
      require(fit.score > robustfit::INITIAL_BEST_SCORE);
      require(robustfit::fuzz::increasingPointNumbers(
          fit.inlierIndices.data(), static_cast<Index>(fit.inlierIndices.size()), n));
      // Subset numbers may be read with a fraction, such as 3.75 for n = 3; the upper bound fails
      // unless that was truncated to 3.
      for (double p : fit.bestSubset) require(p >= 1.0 && p <= n);
    }
  } catch (const std::invalid_argument&) {
    // Sizes or point numbers outside the contract.
  }
  return 0;
}
