// The plane-and-parallax rival: the plane test, the off-plane pools, the
// pairs drawn from them, the test of each candidate and the refit of the best.
#include "estimators/plane_parallax.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "estimators/subset_sampler.h"
#include "estimators/two_view_checks.h"

namespace robustfit {
namespace {

constexpr int REFIT_PASSES = 3;

// The distance in image 2 of x2 from H·x1 (+∞ when H maps x1 to infinity).
double transferDistance(const double* h, double u1, double v1, double u2, double v2) {
  const double w = h[2] * u1 + h[5] * v1 + h[8];
  if (!(std::fabs(w) > 0.0)) return HUGE_VAL;
  const double x = (h[0] * u1 + h[3] * v1 + h[6]) / w, y = (h[1] * u1 + h[4] * v1 + h[7]) / w;
  return std::hypot(x - u2, y - v2);
}

}  // namespace

ParallaxRival planeParallaxRival(const EstimationProblem& problem, const double* x1,
                                 const double* x2, int pointCount, const double* f,
                                 const unsigned char* inliers, double threshold,
                                 const std::vector<int>& points, double floor,
                                 std::uint64_t seed) {
  if (!x1 || !x2 || !f || !inliers)
    throw std::invalid_argument("planeParallaxRival: x1, x2, f and inliers must be given");
  if (!(threshold > 0.0) || !std::isfinite(threshold))
    throw std::invalid_argument("planeParallaxRival: threshold must be finite and > 0");
  for (const int p : points)
    if (p < 0 || p >= pointCount)
      throw std::invalid_argument("planeParallaxRival: point " + std::to_string(p) +
                                  " lies outside 0 … " + std::to_string(pointCount - 1));
  ParallaxRival rival;
  const int m = static_cast<int>(points.size());
  if (m < 10) return rival;
  const DominantPlane plane = planeDominates(f, x1, x2, pointCount, inliers, threshold,
                                             PARALLAX_MIN_PLANE_SHARE, seed);
  rival.planeShare = plane.share;
  if (!plane.dominates) return rival;
  const double* h = plane.homography.data();
  // Off the plane: F's own inliers first (the matches F's off-plane part
  // rests on, right or wrong), then every other distinct match off it (the
  // off-plane matches a wrong F lost).
  std::vector<int> own, other;
  for (const int p : points) {
    const double d = transferDistance(h, x1[p], x1[p + pointCount], x2[p], x2[p + pointCount]);
    if (!(d > 2.0 * threshold)) continue;
    (inliers[p] ? own : other).push_back(p);
  }
  const int a = static_cast<int>(own.size()), b = static_cast<int>(other.size());
  if (a + b < 2) return rival;
  const NfaTest test(m, 2, 1);
  std::vector<double> residual(static_cast<std::size_t>(m));
  std::vector<double> weights(static_cast<std::size_t>(pointCount), 0.0);
  std::vector<double> model(9);
  SubsetSampler sampler(seed);
  const auto tryPair = [&](int first, int second) {
    ++rival.pairs;
    double candidate[9];
    if (!fundamentalFromPlaneAndParallax(h, x1, x2, pointCount, first, second, candidate)) return;
    model.assign(candidate, candidate + 9);
    problem.testResidualsOf(model, points.data(), m, residual.data());
    Meaningfulness value =
        testAgainstBest(test, residual.data(), problem.chance(model), floor, rival.test);
    if (!(value.log10Nfa < rival.test.log10Nfa)) return;
    refitToGroup(problem, test, points, floor, 10, REFIT_PASSES, model, value, residual, weights);
    rival.model = model;
    rival.test = value;
  };
  // A third of the pairs from F's off-plane inliers (all of their pairs if
  // they have fewer), a third pairing one of them with another off-plane
  // match, the rest from the other off-plane matches, which is all there is
  // when F holds none off the plane; unused shares pass on.
  int pair[2];
  const long long ownPairs = static_cast<long long>(a) * (a - 1) / 2;
  if (ownPairs <= PARALLAX_MAX_PAIRS / 3) {
    for (int i = 0; i < a; ++i)
      for (int j = i + 1; j < a; ++j)
        tryPair(own[static_cast<std::size_t>(i)], own[static_cast<std::size_t>(j)]);
  } else {
    for (int t = 0; t < PARALLAX_MAX_PAIRS / 3; ++t) {
      sampler.draw(a, 2, pair);
      tryPair(own[static_cast<std::size_t>(pair[0])], own[static_cast<std::size_t>(pair[1])]);
    }
  }
  if (a > 0 && b > 0) {
    const long long cross = std::min<long long>(static_cast<long long>(a) * b,
                                                2 * PARALLAX_MAX_PAIRS / 3 - rival.pairs);
    for (long long t = 0; t < cross; ++t)
      tryPair(own[static_cast<std::size_t>(sampler.uniformIndex(a))],
              other[static_cast<std::size_t>(sampler.uniformIndex(b))]);
  }
  if (b >= 2)
    while (rival.pairs < PARALLAX_MAX_PAIRS) {
      sampler.draw(b, 2, pair);
      tryPair(other[static_cast<std::size_t>(pair[0])], other[static_cast<std::size_t>(pair[1])]);
    }
  return rival;
}

}  // namespace robustfit
