// Expectation–maximisation of the inlier/outlier residual model, and the
// threshold that maximises the expected F1 score under it.
#include "estimators/residual_mixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace robustfit {
namespace {

constexpr int EM_MAX_ITERATIONS = 200;
constexpr int WINDOW_MAX_PASSES = 6;
constexpr double EM_TOLERANCE = 1e-6;
// Threshold candidates: this many steps of σ/100 up to the window.
constexpr double THRESHOLD_STEP_SIGMAS = 0.02;
// At most this many steps (2000 σ): a scale that collapsed in the last pass
// leaves a window of more steps than an int holds.
constexpr int THRESHOLD_MAX_STEPS = 100000;

// log of the normalising constant of the χ density with `dof` degrees of
// freedom: 2^(dof/2 − 1)·Γ(dof/2).
double logChiNormaliser(int dof) {
  return (0.5 * dof - 1.0) * std::log(2.0) + std::lgamma(0.5 * dof);
}

}  // namespace

double chiCdf(double z, int dof) {
  if (!(z > 0.0)) return 0.0;
  // The regularised lower incomplete gamma P(dof/2, z²/2), by the recursion
  // P(a + 1, x) = P(a, x) − x^a·e^(−x) / Γ(a + 1) from a = 1/2 or 1.
  const double x = 0.5 * z * z;
  // Beyond any double's reach of the upper tail (z² overflowing included).
  if (!(x < 1e300)) return 1.0;
  double a = dof % 2 == 1 ? 0.5 : 1.0;
  double p = dof % 2 == 1 ? std::erf(std::sqrt(x)) : -std::expm1(-x);
  while (a + 0.5 < 0.5 * dof) {
    p -= std::exp(a * std::log(x) - x - std::lgamma(a + 1.0));
    a += 1.0;
  }
  return std::clamp(p, 0.0, 1.0);
}

double ResidualMixture::inlierWeight(double r) const {
  if (!(r < window) || !(sigma > 0.0)) return 0.0;
  const double logRatio = dof * std::log(window / sigma) - logChiNormaliser(dof) -
                          std::log(static_cast<double>(dof)) - 0.5 * (r / sigma) * (r / sigma);
  const double ratio = std::exp(logRatio);
  return inlierShare * ratio / (inlierShare * ratio + (1.0 - inlierShare));
}

ResidualMixture fitResidualMixture(const double* residuals, int n, int dof, double sigmaStart,
                                   bool sigmaFixed, double shareStart) {
  // The work is done in units of sigmaStart, so that the squares of the
  // residuals neither overflow nor underflow whatever their units.
  const double unit = sigmaStart;
  ResidualMixture mix;
  mix.dof = dof;
  mix.sigma = 1.0;
  mix.inlierShare = shareStart > 0.0 && shareStart < 1.0 ? shareStart : 0.5;
  const double logNormaliser = logChiNormaliser(dof) + std::log(static_cast<double>(dof));
  std::vector<double> squares;
  squares.reserve(static_cast<std::size_t>(n));
  double lastWindow = MIXTURE_WINDOW_SIGMAS;

  for (int pass = 0; pass < WINDOW_MAX_PASSES; ++pass) {
    const double window = MIXTURE_WINDOW_SIGMAS * mix.sigma;
    squares.clear();
    for (int i = 0; i < n; ++i) {
      const double r = residuals[i] / unit;
      if (r < window) squares.push_back(r * r);
    }
    const int count = static_cast<int>(squares.size());
    lastWindow = window;
    mix.windowCount = count;
    if (count < dof + 2) {
      mix.window = window * unit;
      mix.sigma = sigmaStart;
      mix.threshold = 3.0 * sigmaStart;
      return mix;
    }
    double share = mix.inlierShare, sigma = mix.sigma;
    for (int iteration = 0; iteration < EM_MAX_ITERATIONS; ++iteration) {
      // Posterior inlier weights: the r^(dof−1) factors of both densities cancel.
      const double logRatio0 = dof * std::log(window / sigma) - logNormaliser;
      const double halfInverseVariance = 0.5 / (sigma * sigma);
      const double odds = (1.0 - share) / share;
      double weightSum = 0.0, weightedSquares = 0.0;
      for (const double r2 : squares) {
        const double ratio = std::exp(logRatio0 - r2 * halfInverseVariance);
        const double w = ratio / (ratio + odds);
        weightSum += w;
        weightedSquares += w * r2;
      }
      const double newShare = weightSum / count;
      double newSigma = sigma;
      if (!sigmaFixed && weightSum > 0.0) newSigma = std::sqrt(weightedSquares / (dof * weightSum));
      // A collapsed inlier component (all weight on residuals of exactly 0)
      // keeps the previous scale; so does an empty one.
      if (!(newSigma > 0.0) || !std::isfinite(newSigma)) newSigma = sigma;
      if (!(newShare > 0.0)) break;
      const bool settled = std::fabs(newShare - share) < EM_TOLERANCE &&
                           std::fabs(newSigma - sigma) < EM_TOLERANCE * sigma;
      share = std::min(newShare, 1.0);
      sigma = newSigma;
      if (settled) break;
    }
    const bool windowSettled = std::fabs(sigma - mix.sigma) < 0.01 * mix.sigma;
    mix.inlierShare = share;
    mix.sigma = sigma;
    if (windowSettled || sigmaFixed) break;
  }
  const double window = lastWindow;

  // The threshold t maximising 2·TP / (TP + FP + inliers), with the expected
  // TP(t) = inliers·P(|g| ≤ t/σ) and FP(t) = outliers·(t/R)^dof.
  const double inliers = mix.inlierShare * mix.windowCount;
  const double outliers = (1.0 - mix.inlierShare) * mix.windowCount;
  double bestF1 = -1.0, bestT = window;
  const double span = window / (THRESHOLD_STEP_SIGMAS * mix.sigma);
  const int steps = span < THRESHOLD_MAX_STEPS ? static_cast<int>(span) : THRESHOLD_MAX_STEPS;
  for (int s = 1; s <= steps; ++s) {
    const double t = s * THRESHOLD_STEP_SIGMAS * mix.sigma;
    const double tp = inliers * chiCdf(t / mix.sigma, dof);
    const double fp = outliers * std::pow(t / window, dof);
    const double f1 = 2.0 * tp / (tp + fp + inliers);
    if (f1 > bestF1) {
      bestF1 = f1;
      bestT = t;
    }
    // With TP ≤ inliers, F1 ≤ 2·inliers / (2·inliers + FP), and FP only
    // grows with t: once that bound (with room for rounding) is below the
    // best, no larger t can beat it.
    if (2.0 * inliers / (2.0 * inliers + fp) * (1.0 + 1e-9) < bestF1) break;
  }
  mix.threshold = bestT * unit;
  mix.sigma *= unit;
  mix.window = window * unit;
  return mix;
}

double countedThreshold(const double* residuals, int n, const ResidualMixture& mix) {
  // The counts tell inliers' tails from outliers only where inliers are
  // most of the window; elsewhere the outliers' count decides.
  if (!(mix.inlierShare > 0.5)) return mix.threshold;
  std::vector<double> inside;
  for (int i = 0; i < n; ++i)
    if (residuals[i] < mix.window) inside.push_back(residuals[i]);
  if (inside.empty()) return mix.threshold;
  std::sort(inside.begin(), inside.end());
  const double count = static_cast<double>(inside.size());
  const double outliers = (1.0 - mix.inlierShare) * count, inliers = count - outliers;
  std::vector<double> f1(inside.size());
  double bestF1 = -1.0;
  for (std::size_t q = 0; q < inside.size(); ++q) {
    // Just above the q-th residual: q + 1 points below.
    const double fp = outliers * std::pow(inside[q] / mix.window, mix.dof);
    const double tp = std::max(0.0, (q + 1.0) - fp);
    f1[q] = 2.0 * tp / ((q + 1.0) + inliers);
    bestF1 = std::max(bestF1, f1[q]);
  }
  std::size_t chosen = 0;
  while (f1[chosen] < bestF1) ++chosen;
  const double best = inside[chosen];
  // Between the chosen residual and the next one (inside the window).
  const double edge = chosen + 1 < inside.size() ? 0.5 * (best + inside[chosen + 1])
                                                 : best * (1.0 + 1e-12);
  return std::max(mix.threshold, edge);
}

}  // namespace robustfit
