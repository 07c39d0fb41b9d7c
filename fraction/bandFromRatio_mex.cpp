// [inlierIndices, theta] = bandFromRatio_mex(carriers, carrierDim,
//     constraintCount, inlierFraction, subset, carriersPerPoint,
//     carrierCovariances, subsetSize, skipCentering, useCovariances)
#include <climits>

#include "common/mex_args.h"
#include "common/mex_carriers.h"
#include "fraction/inliers_for_fraction.h"

using robustfit::CarrierSet;
using robustfit::mex::Gateway;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("bandFromRatio_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(10);
  gateway.requireOutputCountAtMost(2);

  const int m = gateway.readIntScalar(2, "carrierDim", 1, INT_MAX);
  const int k = gateway.readIntScalar(3, "constraintCount", 1, m);
  const double fraction = gateway.readRealScalar(4, "inlierFraction", 0.0, 1.0);
  const int f = gateway.readIntScalar(6, "carriersPerPoint", 1, INT_MAX);
  const int h = gateway.readIntScalar(8, "subsetSize", 1, INT_MAX);
  CarrierSet data = robustfit::mex::readCarriers(gateway, 1, m, f);
  const double* subset = gateway.requireElements(5, "subset", static_cast<std::size_t>(h));
  gateway.requirePointNumbers(5, "subset", subset, static_cast<std::size_t>(h), data.pointCount);
  const bool skipCentering = gateway.readFlag(9, "skipCentering");
  const bool useCovariances = gateway.readFlag(10, "useCovariances");
  robustfit::mex::readCovariances(gateway, 7, useCovariances, data);
  gateway.requireLapackSizes(m, k, f, h);

  const int count = robustfit::fractionCount(data.pointCount, fraction);
  mxArray* inliers = mxCreateDoubleMatrix(1, static_cast<std::size_t>(count), mxREAL);
  mxArray* theta =
      mxCreateDoubleMatrix(static_cast<std::size_t>(m), static_cast<std::size_t>(k), mxREAL);
  double* inlierOut = mxGetPr(inliers);
  double* thetaOut = mxGetPr(theta);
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
