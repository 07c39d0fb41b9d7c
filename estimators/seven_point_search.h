// A second hypothesis generator for fundamental matrices: minimal subsets of
// seven matches (one to three models each, estimators/seven_point.h), every
// model whose seven matches orient their epipolar lines alike tested against
// chance (estimators/a_contrario.h), the most meaningful kept and refitted
// to its group while that makes it stand out more. Seven matches are clean
// 1/ε times as often as eight at an inlier share ε.
#pragma once

#include <vector>

#include "estimators/a_contrario.h"
#include "estimators/estimation_problem.h"
#include "estimators/subset_sampler.h"

namespace robustfit {

struct SevenPointSearch {
  // F in pixels, 3 × 3 column-major (the problem's model); empty when no
  // subset drawn gave a model.
  std::vector<double> model;
  Meaningfulness test;  // its test on the points searched
  int subsets = 0;      // subsets drawn that gave at least one model
};

// problem: the fundamental problem of x1, x2 (pointCount × 2 pixel
//   coordinates, column-major), whose test residuals, chance model and
//   sampleFit the search uses.
// points: the 0-based points the subsets come from and the test reads (the
//   distinct ones), at least 8.
// At most maxSubsets (≥ 0) subsets yield models, fewer once the share of the
// best model's group says enough have been drawn at `confidence`
// (0 < confidence < 1); degenerate draws are bounded by ten times that.
// floor (finite, ≥ 0): residuals below it count as it in the test.
// Throws std::invalid_argument for a null pointer, too few points, a point
// outside 0 … pointCount − 1 or an option out of range.
SevenPointSearch sevenPointSearch(const EstimationProblem& problem, const double* x1,
                                  const double* x2, int pointCount,
                                  const std::vector<int>& points, int maxSubsets,
                                  double confidence, double floor, SubsetSampler& sampler);

}  // namespace robustfit
