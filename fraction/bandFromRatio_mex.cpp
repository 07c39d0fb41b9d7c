// [inlierIndices, theta] = bandFromRatio_mex(carriers, carrierDim,
//     constraintCount, inlierFraction, subset, carriersPerPoint,
//     carrierCovariances, subsetSize, skipCentering, useCovariances)
#include <cfloat>
#include <climits>

#include "common/mex_args.h"
#include "common/mex_carriers.h"
#include "fraction/inliers_for_fraction.h"

using robustfit::CarrierSet;
using robustfit::mex::Gateway;
using robustfit::mex::RealText;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("bandFromRatio_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(10);
  gateway.requireOutputCountAtMost(2);

  const int m = gateway.readIntScalar(2, "carrierDim", 1, INT_MAX);
  const int k = gateway.readIntScalar(3, "constraintCount", 1, m);
  // Finite here; its range depends on n and is checked once the carriers are.
  const double fraction = gateway.readRealScalar(4, "inlierFraction", -DBL_MAX, DBL_MAX);
  const int f = gateway.readIntScalar(6, "carriersPerPoint", 1, INT_MAX);
  const int h = gateway.readIntScalar(8, "subsetSize", 1, INT_MAX);
  CarrierSet data = robustfit::mex::readCarriers(gateway, 1, m, f);
  // [0, 1] and the values just above 1 that still cover at most all n points,
  // such as the last fraction inlierRatio_mex scores.
  if (!robustfit::fractionFits(data.pointCount, fraction))
    gateway.fail("badValue",
                 "inlierFraction (input 4) must lie in [0, 1], or above 1 only as far as "
                 "floor(n*phi) <= n (at most %s for n = %d points); got %s.",
                 RealText(robustfit::largestFraction(data.pointCount)).c_str(), data.pointCount,
                 RealText(fraction).c_str());
  const double* subset = gateway.requireElements(5, "subset", static_cast<std::size_t>(h));
  gateway.requirePointNumbers(5, "subset", subset, static_cast<std::size_t>(h), data.pointCount);
  const bool skipCentering = gateway.readFlag(9, "skipCentering");
  const bool useCovariances = gateway.readFlag(10, "useCovariances");
  robustfit::mex::readCovariances(gateway, 7, useCovariances, data);
  gateway.requireLapackSizes(m, k, f, h);

  // Only the first h elements of subset are read. A matrix with more (the
  // whole hypotheses matrix, say) is likely a mistake; a longer vector is not
  // flagged, since one subset may well be cut from a longer list.
  const std::size_t subsetRows = gateway.rows(5), subsetColumns = gateway.columns(5);
  if (subsetRows > 1 && subsetColumns > 1 &&
      subsetRows * subsetColumns > static_cast<std::size_t>(h))
    gateway.warn("subsetShape",
                 "subset (input 5) is a %zux%zu matrix but holds one subset: only its first %d "
                 "elements are read (subsetSize = %d). Pass one column, e.g. hypotheses(:, j).",
                 subsetRows, subsetColumns, h, h);
  robustfit::mex::warnRepeatedPoints(gateway, 5, "subset", subset, h, 1);

  const int count = robustfit::fractionCount(data.pointCount, fraction);
  mxArray* inliers = mxCreateDoubleMatrix(1, static_cast<mwSize>(count), mxREAL);
  mxArray* theta = mxCreateDoubleMatrix(static_cast<mwSize>(m), static_cast<mwSize>(k), mxREAL);
  double* inlierOut = robustfit::mex::realData(inliers);
  double* thetaOut = robustfit::mex::realData(theta);
  gateway.runCore([&] {
    robustfit::inliersForFraction(data, k, subset, h, skipCentering, fraction, inlierOut,
                                  thetaOut);
  });
  plhs[0] = inliers;
  // plhs has room for one output even when none is requested, and for
  // nlhs outputs otherwise.
  if (nlhs >= 2)
    plhs[1] = theta;
  else
    mxDestroyArray(theta);
}
