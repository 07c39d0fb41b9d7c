// The generic estimator over an EstimationProblem: subsets, the noise scale
// from the fraction scores, the kernel fit, and the separation and polish of
// the model in its own parametrisation.
#pragma once

#include <vector>

#include "estimators/estimation_problem.h"
#include "estimators/estimators.h"

namespace robustfit {

struct RobustFit {
  std::vector<double> model;  // in the problem's parametrisation
  std::vector<unsigned char> inliers;
  EstimateInfo info;
};

// Subsets drawn per round of fraction scoring, between two looks at how many
// are needed.
constexpr int SUBSET_BATCH = 50;
// Subsets are ranked on at most this many points (a random sample of them).
constexpr int RANKING_SAMPLE = 500;
// For a problem that asks for a quick look and at least QUICK_MIN_POINTS
// ranking points, each batch is first looked at on a sample of QUICK_SAMPLE
// of them (estimators/quick_ranking.h), and only its QUICK_KEEP
// best-looking subsets are ranked.
constexpr int QUICK_MIN_POINTS = 300;
constexpr int QUICK_SAMPLE = 64;
constexpr int QUICK_KEEP = 5;
// ... and of those, only the ones that look at least this well beside the
// best-looking subset so far.
constexpr double QUICK_RATIO = 0.5;
// The kernel fit runs over this many of the best-ranked subsets.
constexpr int FIT_SUBSETS = 5;
// Best-ranked subsets whose models are polished beside the fit's.
constexpr int RUNNER_UP_CANDIDATES = 2;
// The smallest noise scale, in carrier units (the carriers' spread is about
// 1): data without noise have residuals of rounding size, far below it.
constexpr double CARRIER_SCALE_FLOOR = 1e-9;
// Passes of local optimisation, at most: another follows while the winner's
// noise scale shrinks below LOCAL_SHRINK times that of the pass before.
constexpr int LOCAL_PASSES = 3;
constexpr double LOCAL_SHRINK = 0.8;
// Rounds of separation and polish, at most.
constexpr int POLISH_MAX_ITERATIONS = 30;

// Validates options (std::invalid_argument naming the field) and runs the
// estimator. Throws EstimationError when the data hold no model.
RobustFit estimateRobust(const EstimationProblem& problem, const EstimatorOptions& options);

// std::invalid_argument unless the options are usable: noiseSigma, bandwidth
// and maxDistance finite and ≥ 0, finite matchScores, maxTrials ≥ 1,
// 0 < confidence < 1, a known kernel. (The number of matchScores is checked
// against the points by the estimator.)
void checkEstimatorOptions(const EstimatorOptions& options);

}  // namespace robustfit
