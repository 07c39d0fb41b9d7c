// inlierIndices = separateInliers_mex(carriers, theta, carrierCovariances,
//     alpha, bandwidths, carriersPerPoint, kernelName, useCovariances)
//   -> 1 × j row of the inliers' 1-based point numbers, increasing
#include <climits>
#include <cmath>

#include "common/mex_args.h"
#include "common/mex_carriers.h"
#include "separate/separate_inliers.h"

using robustfit::CarrierSet;
using robustfit::mex::Gateway;
using robustfit::mex::RealText;

namespace {

// carriers (input 1) as m × (n·f) with n = columns / f. Fewer columns than f
// give n = 0, a defined call that examines no point; the row count must be m
// whenever there is a point to read.
CarrierSet readSeparationCarriers(const Gateway& gateway, int carrierDim, int carriersPerPoint) {
  CarrierSet data;
  data.carriers = gateway.requireRealDouble(1, "carriers");
  const std::size_t rows = gateway.rows(1), columns = gateway.columns(1);
  const std::size_t points = columns / static_cast<std::size_t>(carriersPerPoint);
  if (points > 0 && rows != static_cast<std::size_t>(carrierDim))
    gateway.fail("badSize",
                 "carriers (input 1) must have as many rows as theta (%d); got %zu.",
                 carrierDim, rows);
  if (points * static_cast<std::size_t>(carriersPerPoint) > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "carriers (input 1) may have at most %d used columns; got %zu.",
                 INT_MAX, points * static_cast<std::size_t>(carriersPerPoint));
  data.carrierDim = carrierDim;
  data.carriersPerPoint = carriersPerPoint;
  data.pointCount = static_cast<int>(points);
  return data;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("separateInliers_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(8);
  gateway.requireOutputCountAtMost(1);

  const double* theta = gateway.requireRealDouble(2, "theta");
  const std::size_t thetaRows = gateway.rows(2), thetaColumns = gateway.columns(2);
  if (thetaRows == 0 || thetaColumns == 0)
    gateway.fail("badSize", "theta (input 2) must be a non-empty m x k basis; got %zux%zu.",
                 thetaRows, thetaColumns);
  if (thetaColumns > thetaRows)
    gateway.fail("badSize",
                 "theta (input 2) must have no more columns than rows (k <= m); got %zux%zu.",
                 thetaRows, thetaColumns);
  if (thetaRows > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "theta (input 2) may have at most %d rows; got %zu.", INT_MAX,
                 thetaRows);
  const int m = static_cast<int>(thetaRows), k = static_cast<int>(thetaColumns);

  const int f = gateway.readIntScalar(6, "carriersPerPoint", 1, INT_MAX);
  CarrierSet data = readSeparationCarriers(gateway, m, f);
  const double* alpha = gateway.requireElements(4, "alpha", thetaColumns);
  const double* bandwidths = gateway.requireElements(5, "bandwidths", thetaColumns);
  for (int i = 0; i < k; ++i)
    if (!std::isfinite(bandwidths[i]) || bandwidths[i] == 0.0)
      gateway.fail("badValue",
                   "bandwidths (input 5) must be finite and nonzero; element %d is %s.", i + 1,
                   RealText(bandwidths[i]).c_str());
  const robustfit::KernelType kernel = gateway.readKernelName(7, "kernelName");
  const bool useCovariances = gateway.readFlag(8, "useCovariances");
  robustfit::mex::readCovariances(gateway, 3, useCovariances, data);
  // LAPACK sees only k × k matrices here (pseudo-inverses and determinants).
  gateway.requireLapackSizes(m, k, 1, 1);

  // Room for every point; the row is cut to the inliers afterwards, without
  // a second allocation.
  mxArray* inliers = mxCreateDoubleMatrix(1, static_cast<mwSize>(data.pointCount), mxREAL);
  double* out = robustfit::mex::realData(inliers);
  int count = 0;
  gateway.runCore([&] {
    count = robustfit::separateInliers(data, theta, k, alpha, bandwidths, kernel, out);
  });
  mxSetN(inliers, static_cast<mwSize>(count));
  // plhs has room for one output even when none is requested.
  plhs[0] = inliers;
}
