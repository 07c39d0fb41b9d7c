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

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("inlierRatio_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(10);
  gateway.requireOutputCountAtMost(1);

  const int m = gateway.readIntScalar(2, "carrierDim", 1, INT_MAX);
  const int k = gateway.readIntScalar(3, "constraintCount", 1, m);
  const int f = gateway.readIntScalar(5, "carriersPerPoint", 1, INT_MAX);
  const int h = gateway.readIntScalar(7, "subsetSize", 1, INT_MAX);
  CarrierSet data = robustfit::mex::readCarriers(gateway, 1, m, f);
  const double* hypotheses = gateway.requireRealDouble(4, "hypotheses");
  const std::size_t count = gateway.columns(4);
  if (count > static_cast<std::size_t>(INT_MAX))
    gateway.fail("tooLarge", "hypotheses (input 4) may have at most %d columns; got %zu.",
                 INT_MAX, count);
  std::size_t numbers = 0;
  if (!robustfit::mex::multiplyCount(count, static_cast<std::size_t>(h), numbers))
    gateway.fail("tooLarge", "hypotheses (input 4) is too large.");
  gateway.requireElements(4, "hypotheses", numbers);
  gateway.requirePointNumbers(4, "hypotheses", hypotheses, numbers, data.pointCount);
  const bool skipCentering = gateway.readFlag(8, "skipCentering");
  const double scoreOffset = gateway.readRealScalar(9, "scoreOffset", -DBL_MAX, DBL_MAX);
  const bool useCovariances = gateway.readFlag(10, "useCovariances");
  robustfit::mex::readCovariances(gateway, 6, useCovariances, data);
  gateway.requireLapackSizes(m, k, f, h);

  mxArray* scores =
      mxCreateDoubleMatrix(count, static_cast<std::size_t>(robustfit::FRACTION_COUNT), mxREAL);
  double* out = mxGetPr(scores);
  const int hypothesisCount = static_cast<int>(count);
  gateway.runCore([&] {
    robustfit::scoreFractions(data, k, hypotheses, h, hypothesisCount, skipCentering,
                              scoreOffset, out);
  });
  plhs[0] = scores;
}
