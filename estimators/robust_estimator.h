// The generic estimator over an EstimationProblem: subsets, the noise scale
// from the fraction scores, the kernel fit, and the separation and polish of
// the model in its own parametrisation.
#pragma once

#include <vector>

#include "estimators/estimation_problem.h"
#include "robustfit/estimators.h"

namespace robustfit {

struct RobustFit {
  std::vector<double> model;  // in the problem's parametrisation
  std::vector<unsigned char> inliers;
  EstimateInfo info;
};

// Subsets drawn per round of fraction scoring, between two looks at how many
// are needed.
constexpr int SUBSET_BATCH = 50;
// The best-scored subsets of each batch whose hypotheses are tested against
// chance (estimators/a_contrario.h) for the scale and the stopping rule.
constexpr int TESTED_PER_BATCH = 50;
// ... or only this many, once a subset stands out and the subsets are
// ranked on at least QUICK_MIN_POINTS points.
constexpr int TESTED_PER_BATCH_MANY = 10;
// ... in full only when their NFA at a few radii about the most meaningful
// group's edge comes within this many decades of its NFA.
constexpr double QUICK_TEST_MARGIN = 2.0;
// A tested subset whose NFA comes within LOCAL_TEST_MARGIN decades of the
// best so far (and of standing out: of 1) is refitted to the points within LOCAL_TEST_WIDEN times its
// group's edge, up to LOCAL_TEST_PASSES times while it stands out more.
constexpr double LOCAL_TEST_MARGIN = 3.0;
constexpr double LOCAL_TEST_WIDEN = 1.5;
constexpr int LOCAL_TEST_PASSES = 3;
// When a batch makes a model stand out more, this many minimal subsets are
// drawn from its group alone (a group of at least INNER_MIN_GROUP × h
// points), from a stream of their own (INNER_STREAM).
constexpr int INNER_DRAWS = 50;
constexpr int INNER_MIN_GROUP = 2;
// ... and one replaces the model whose group they came from when it stands
// out more with a group edge below INNER_TIGHTER times that group's.
constexpr double INNER_TIGHTER = 0.5;
// Subsets drawn from a neighbourhood take their points among this many
// times h nearest neighbours of a point.
constexpr int LOCAL_NEIGHBOURS = 4;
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
// A residual model whose threshold lies beyond this many times the edge of
// the most meaningful group of residuals (estimators/a_contrario.h) has been
// swamped by outliers.
constexpr double MIXTURE_GUARD = 3.0;
// ... or collapsed onto a core of it, when it holds fewer than this many
// minimal subsets' worth of inliers.
constexpr int CORE_SUBSETS = 3;
// Below this many minimal subsets' worth of inliers, the scale after a
// polish is corrected for the degrees of freedom the fit spent.
constexpr int FITTED_SUBSETS = 10;
// Passes of local optimisation, at most: another follows while the winner's
// noise scale shrinks below LOCAL_SHRINK times that of the pass before.
constexpr int LOCAL_PASSES = 3;
constexpr double LOCAL_SHRINK = 0.8;
// A polished winner whose inliers hold at least this share of the distinct
// points, at a noise scale within LOCAL_SHRINK of the one it started from,
// is kept without runners-up or local optimisation; when the fit's model is
// such a winner, the most meaningful model is not polished either.
constexpr double CLEAR_SHARE = 0.8;
// Rounds of separation and polish, at most.
constexpr int POLISH_MAX_ITERATIONS = 30;
// ... or until this many separations in a row give the set of two
// separations before (two sets in turn).
constexpr int POLISH_ALTERNATIONS = 6;

// What lies about the structure sought: outliers spread evenly (a single
// structure), or also other structures (one extraction of several), whose
// points near it are not the evenly spread outliers that the counted
// threshold (estimators/residual_mixture.h) assumes; there the final
// separation keeps the Gaussian's threshold.
enum class Surroundings { Outliers, Structures };

// Validates options (std::invalid_argument naming the field) and runs the
// estimator. Throws EstimationError when the data hold no model.
RobustFit estimateRobust(const EstimationProblem& problem, const EstimatorOptions& options,
                         Surroundings surroundings = Surroundings::Outliers);

// std::invalid_argument unless the options are usable: noiseSigma, bandwidth
// and maxDistance finite and ≥ 0, finite matchScores, maxTrials ≥ 1,
// 0 < confidence < 1, a known kernel. (The number of matchScores is checked
// against the points by the estimator.)
void checkEstimatorOptions(const EstimatorOptions& options);

}  // namespace robustfit
