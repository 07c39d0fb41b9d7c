// separateInliers on fuzzed data: sizes and kernel from the bytes, then
// carriers, covariances, a model (theta as read, or columns of the identity)
// and bandwidths.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/byte_reader.h"
#include "separate/separate_inliers.h"

using robustfit::Index;
using robustfit::fuzz::ByteReader;
using robustfit::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  ByteReader in(bytes, size);
  const int m = in.range(1, 6);
  const int k = in.range(1, m);
  const int f = in.range(1, 3);
  const int n = in.range(0, 24);
  const auto kernel = static_cast<robustfit::KernelType>(in.range(0, 2));
  const bool axisTheta = in.flag();
  const robustfit::fuzz::CarrierInput input = robustfit::fuzz::readCarriers(in, m, f, n);

  std::vector<double> theta(static_cast<std::size_t>(Index{m} * k), 0.0);
  if (axisTheta) {
    // Column j is the unit vector of the axis (first + j) mod m: orthonormal.
    const int first = in.range(0, m - 1);
    for (int j = 0; j < k; ++j)
      theta[static_cast<std::size_t>(Index{j} * m + (first + j) % m)] = 1.0;
  } else {
    for (double& v : theta) v = in.number();
  }
  const std::vector<double> alpha = in.numbers(k);
  std::vector<double> bandwidths(static_cast<std::size_t>(k));
  for (double& b : bandwidths) b = in.nonzeroFinite();

  // Exactly n places, so a write past them is an ASan report.
  std::vector<double> inliers(static_cast<std::size_t>(n));
  try {
    const int count = robustfit::separateInliers(input.view(), theta.data(), k, alpha.data(),
                                                 bandwidths.data(), kernel, inliers.data());
    require(count >= 0 && count <= n);
    require(robustfit::fuzz::increasingPointNumbers(inliers.data(), count, n));
  } catch (const std::invalid_argument&) {
    // Sizes outside the contract.
  }
  return 0;
}
