// The seven-point search: draws, the oriented check of each model on its own
// seven matches, the test against chance and the refit of the best model.
#include "estimators/seven_point_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "estimators/seven_point.h"
#include "estimators/two_view_checks.h"

namespace robustfit {
namespace {

// Refits of a new best model to its group, each kept while it lowers the NFA.
constexpr int REFIT_PASSES = 3;
// Draws per subset that yields a model, at most: repeated or collinear
// matches give none.
constexpr int DRAWS_PER_SUBSET = 10;

}  // namespace

SevenPointSearch sevenPointSearch(const EstimationProblem& problem, const double* x1,
                                  const double* x2, int pointCount,
                                  const std::vector<int>& points, int maxSubsets,
                                  double confidence, double floor, SubsetSampler& sampler) {
  if (!x1 || !x2) throw std::invalid_argument("sevenPointSearch: x1 and x2 must be given");
  const int m = static_cast<int>(points.size());
  if (m < SEVEN_POINT_SIZE + 1)
    throw std::invalid_argument("sevenPointSearch: points must hold at least 8 entries; got " +
                                std::to_string(m));
  for (const int p : points)
    if (p < 0 || p >= pointCount)
      throw std::invalid_argument("sevenPointSearch: point " + std::to_string(p) +
                                  " lies outside 0 … " + std::to_string(pointCount - 1));
  if (maxSubsets < 0) throw std::invalid_argument("sevenPointSearch: maxSubsets must be >= 0");
  if (!(confidence > 0.0 && confidence < 1.0))
    throw std::invalid_argument("sevenPointSearch: confidence must lie in (0, 1)");
  if (!(floor >= 0.0) || !std::isfinite(floor))
    throw std::invalid_argument("sevenPointSearch: floor must be finite and >= 0");

  const NfaTest test(m, SEVEN_POINT_SIZE, SEVEN_POINT_MAX_SOLUTIONS);
  std::vector<double> residual(static_cast<std::size_t>(m));
  std::vector<double> weights(static_cast<std::size_t>(pointCount), 0.0);
  std::vector<double> model(9);
  int drawn[SEVEN_POINT_SIZE], subset[SEVEN_POINT_SIZE];
  double f[9 * SEVEN_POINT_MAX_SOLUTIONS], s1[2 * SEVEN_POINT_SIZE], s2[2 * SEVEN_POINT_SIZE];
  SevenPointSearch best;
  int needed = maxSubsets;
  long long draws = 0;
  const long long maxDraws = static_cast<long long>(DRAWS_PER_SUBSET) * maxSubsets;
  while (best.subsets < needed && draws < maxDraws) {
    sampler.draw(m, SEVEN_POINT_SIZE, drawn);
    ++draws;
    for (int q = 0; q < SEVEN_POINT_SIZE; ++q) {
      const int i = points[static_cast<std::size_t>(drawn[q])];
      subset[q] = i;
      s1[q] = x1[i], s1[q + SEVEN_POINT_SIZE] = x1[i + pointCount];
      s2[q] = x2[i], s2[q + SEVEN_POINT_SIZE] = x2[i + pointCount];
    }
    const int solutions = sevenPointFundamental(x1, x2, pointCount, subset, f);
    if (solutions == 0) continue;
    ++best.subsets;
    for (int s = 0; s < solutions; ++s) {
      const double* candidate = f + 9 * s;
      // Matches in front of both cameras orient their epipolar lines alike;
      // a model that its own subset breaks is no camera pair's.
      if (orientedEpipolarViolations(candidate, s1, s2, SEVEN_POINT_SIZE, nullptr) > 0) continue;
      model.assign(candidate, candidate + 9);
      problem.testResidualsOf(model, points.data(), m, residual.data());
      Meaningfulness value =
          testAgainstBest(test, residual.data(), problem.chance(model), floor, best.test);
      if (!(value.log10Nfa < best.test.log10Nfa)) continue;
      // The refit to the group: a subset of inliers near an outlier or two
      // gathers part of the structure, the refit the rest.
      refitToGroup(problem, test, points, floor, SEVEN_POINT_SIZE + 2, REFIT_PASSES, model, value,
                   residual, weights);
      best.model = model;
      best.test = value;
      if (value.log10Nfa < 0.0)
        needed = trialsNeeded(static_cast<double>(value.count) / m, SEVEN_POINT_SIZE, confidence,
                              maxSubsets);
    }
  }
  return best;
}

}  // namespace robustfit
