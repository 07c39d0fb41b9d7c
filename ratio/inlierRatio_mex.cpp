// inlierRatio_mex(carriers, carrierDim, constraintCount, hypotheses,
//                 carriersPerPoint, carrierCovariances, subsetSize,
//                 skipCentering, scoreOffset, useCovariances)
//   -> fractionScores (D × 40)
#include <cfloat>
#include <climits>

#include "common/mex_args.h"
#include "common/mex_carriers.h"
#include "ratio/score_fractions.h"

using robustfit::CarrierSet;
using robustfit::mex::Gateway;

// Inputs are read by position but not in order: the scalar sizes come first because the array
// readers take them as arguments.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("inlierRatio_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(10);
  gateway.requireOutputCountAtMost(1);

  const int m = gateway.readIntScalar(2, "carrierDim", 1, INT_MAX);
  // Reading m first lets it serve as the upper bound here, which keeps the 1 ≤ k ≤ m that
  // scoreFractions requires.
  const int k = gateway.readIntScalar(3, "constraintCount", 1, m);
  const int f = gateway.readIntScalar(5, "carriersPerPoint", 1, INT_MAX);
  const int h = gateway.readIntScalar(7, "subsetSize", 1, INT_MAX);
  CarrierSet data = robustfit::mex::readCarriers(gateway, 1, m, f);
  int hypothesisCount = 0;
  const double* hypotheses =
      robustfit::mex::readSubsets(gateway, 4, h, data.pointCount, hypothesisCount);
  const bool skipCentering = gateway.readFlag(8, "skipCentering");
  // The bounds admit every finite offset, negative ones included, while an infinity falls outside
  // them.
  const double scoreOffset = gateway.readRealScalar(9, "scoreOffset", -DBL_MAX, DBL_MAX);
  const bool useCovariances = gateway.readFlag(10, "useCovariances");
  robustfit::mex::readCovariances(gateway, 6, useCovariances, data);
  gateway.requireLapackSizes(m, k, f, h);
  robustfit::mex::warnSubsetShape(gateway, 4, h, hypothesisCount);
  robustfit::mex::warnRepeatedPoints(gateway, 4, "hypotheses", hypotheses, h, hypothesisCount);

  // One row per hypothesis, stored by column: with 3 hypotheses, row 1 at fraction 2 (both
  // 0-based) is out[1 + 2·3] = out[7].
  mxArray* scores = mxCreateDoubleMatrix(static_cast<mwSize>(hypothesisCount),
                                         static_cast<mwSize>(robustfit::FRACTION_COUNT), mxREAL);
  double* out = robustfit::mex::realData(scores);
  // numThreads is left at its default of 0, so the thread count follows from the size of the call.
  gateway.runCore([&] {
    robustfit::scoreFractions(data, k, hypotheses, h, hypothesisCount, skipCentering,
                              scoreOffset, out);
  });
  // MATLAB provides plhs[0] even when nlhs is 0, so this store needs no check.
  plhs[0] = scores;
}
