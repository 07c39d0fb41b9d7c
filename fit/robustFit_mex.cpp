// [theta, alpha, score, inlierIndices, bestSubset] = robustFit_mex(carriers,
//     carrierDim, constraintCount, hypotheses, carrierCovariances, bandwidths,
//     kernelName, carriersPerPoint, subsetSize, skipCentering,
//     refineHypotheses, useCovariances)
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "common/mex_args.h"
#include "common/mex_carriers.h"
#include "fit/fit_from_subsets.h"

using robustfit::CarrierSet;
using robustfit::FitOptions;
using robustfit::FitResult;
using robustfit::mex::Gateway;
using robustfit::mex::RealText;

// Checks the twelve inputs, creates the requested output arrays, runs the fit inside runCore, then
// either publishes the arrays or destroys them and reports that no model was accepted. Nothing is
// written to plhs until acceptance is known.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const Gateway gateway("robustFit_mex", nlhs, nrhs, prhs);
  gateway.requireInputCount(12);
  gateway.requireOutputCountAtMost(5);

  // The scalars come first because later checks depend on them: m caps k, m and f shape the
  // carriers, and h with the point count governs the subsets.
  const int m = gateway.readIntScalar(2, "carrierDim", 1, INT_MAX);
  const int k = gateway.readIntScalar(3, "constraintCount", 1, m);
  const int f = gateway.readIntScalar(8, "carriersPerPoint", 1, INT_MAX);
  const int h = gateway.readIntScalar(9, "subsetSize", 1, INT_MAX);
  CarrierSet data = robustfit::mex::readCarriers(gateway, 1, m, f);
  int hypothesisCount = 0;
  const double* hypotheses =
      robustfit::mex::readSubsets(gateway, 4, h, data.pointCount, hypothesisCount);
  const double* bandwidths =
      gateway.requireElements(6, "bandwidths", static_cast<std::size_t>(k));
  // Scoring divides each coordinate by its bandwidth, so zero and non-finite values are stopped
  // here; negative ones pass.
  for (int i = 0; i < k; ++i) {
    const double b = bandwidths[i];
    if (!std::isfinite(b) || b == 0.0)
      gateway.fail("badValue", "bandwidths (input 6) element %d must be finite and nonzero; got %s.",
                   i + 1, RealText(b).c_str());
  }
  FitOptions options;
  options.kernel = gateway.readKernelName(7, "kernelName");
  options.skipCentering = gateway.readFlag(10, "skipCentering");
  options.refineHypotheses = gateway.readFlag(11, "refineHypotheses");
  // Read ahead of input 5, since this flag governs how the covariances are handled.
  const bool useCovariances = gateway.readFlag(12, "useCovariances");
  robustfit::mex::readCovariances(gateway, 5, useCovariances, data);
  gateway.requireLapackSizes(m, k, f, h);
  robustfit::mex::warnSubsetShape(gateway, 4, h, hypothesisCount);
  robustfit::mex::warnRepeatedPoints(gateway, 4, "hypotheses", hypotheses, h, hypothesisCount);
  // The line goes through "%s" so that a percent sign in it is not taken as a format; it carries
  // its own newline.
  options.report = [](const std::string& line) { mexPrintf("%s", line.c_str()); };

  // Only the requested outputs are made (slot 0 also when none is, for ans).
  // They all exist before the core runs, so nothing of the host can fail
  // while the core's result is alive; the inlier row is made 1 × n and cut
  // to the inlier count afterwards.
  const int wanted = nlhs < 1 ? 1 : nlhs;
  const mwSize sizes[5][2] = {{static_cast<mwSize>(m), static_cast<mwSize>(k)},
                              {static_cast<mwSize>(k), 1},
                              {1, 1},
                              {1, static_cast<mwSize>(data.pointCount)},
                              {static_cast<mwSize>(h), 1}};
  mxArray* outputs[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (int i = 0; i < wanted; ++i)
    outputs[i] = mxCreateDoubleMatrix(sizes[i][0], sizes[i][1], mxREAL);

  // Declared outside the lambda because the result is gone when runCore returns, and the code
  // below still needs these two.
  bool accepted = false;
  std::size_t inlierCount = 0;
  gateway.runCore([&] {
    const FitResult result =
        robustfit::fitFromSubsets(data, k, hypotheses, h, hypothesisCount, bandwidths, options);
    accepted = result.accepted;
    // Leaves only the lambda; the error is raised further down, once the result has been
    // destroyed.
    if (!accepted) return;
    // Same order as plhs. Slot 2 is null because the score is a plain double, handled by its own
    // branch below.
    const std::vector<double>* values[5] = {&result.theta, &result.alpha, nullptr,
                                            &result.inlierIndices, &result.bestSubset};
    for (int i = 0; i < wanted; ++i) {
      double* out = robustfit::mex::realData(outputs[i]);
      if (i == 2)
        out[0] = result.score;
      else
        std::copy(values[i]->begin(), values[i]->end(), out);
    }
    inlierCount = result.inlierIndices.size();
  });

  // Slots beyond the requested outputs are still null, hence the test before destroying.
  if (!accepted) {
    for (mxArray* array : outputs)
      if (array) mxDestroyArray(array);
    // A call without outputs ends quietly here, leaving ans unset; only a caller expecting a value
    // gets an error.
    if (nlhs < 1) return;
    if (hypothesisCount == 0)
      gateway.fail("noHypothesisAccepted",
                   "no hypothesis was accepted: hypotheses (input 4) holds no subsets, so there "
                   "is no model to return.");
    gateway.fail("noHypothesisAccepted",
                 "no hypothesis was accepted: not one of the %d subsets in hypotheses (input 4) "
                 "scored above %s (every score was NaN), so there is no model to return.",
                 hypothesisCount, RealText(robustfit::INITIAL_BEST_SCORE).c_str());
  }
  // Only the column count changes: with 5 points and 3 inliers, 1 × 5 becomes 1 × 3 and the first
  // three values stay in place.
  if (outputs[3]) mxSetN(outputs[3], static_cast<mwSize>(inlierCount));
  for (int i = 0; i < wanted; ++i) plhs[i] = outputs[i];
}
