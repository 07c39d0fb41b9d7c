// Inliers apart from outliers by a two-component model of the residuals about
// a model: inliers' residuals are σ times the length of a Gaussian vector of
// `dof` unit-variance components; outliers are spread evenly in residual space
// near the model, so within a window of radius R their residuals have density
// dof·r^(dof−1)/R^dof. Expectation–maximisation fits σ and the inliers' share
// of the window; the inlier threshold is the residual that maximises the
// expected F1 score of the separation under the fitted model.
#pragma once

#include "common/matrix.h"

namespace robustfit {

// Window radius in units of σ: wide enough to hold the outliers that set
// their density, narrow enough for that density to be even.
constexpr double MIXTURE_WINDOW_SIGMAS = 10.0;

struct ResidualMixture {
  double sigma = 0.0;        // the inliers' noise scale
  double inlierShare = 0.0;  // share of the window's points that are inliers
  double window = 0.0;       // R, the window's radius
  int windowCount = 0;       // points inside the window
  double threshold = 0.0;    // residuals below this are inliers
  int dof = 1;

  // The posterior probability that a point with residual r is an inlier
  // (0 outside the window).
  double inlierWeight(double r) const;
  // inlierWeight of r[0 … n − 1] into weights, bit for bit, on the threads
  // of ThreadRequest (common/parallel.h) for large n.
  void inlierWeights(const double* r, Index n, double* weights) const;
};

// Fits the model to n non-negative residuals, starting from sigmaStart > 0
// (kept as it is when sigmaFixed) and an inlier share shareStart in (0, 1). With fewer than dof + 2 residuals in the
// window the start is kept and the threshold is 3·sigmaStart.
ResidualMixture fitResidualMixture(const double* residuals, int n, int dof, double sigmaStart,
                                   bool sigmaFixed, double shareStart = 0.5);

// The threshold that maximises the F1 score of the separation counted on the
// n residuals themselves rather than under the Gaussian: within the
// mixture's window, the inliers below t are the residuals below t less the
// outliers the mixture expects there, (1 − share)·windowCount·(t/R)^dof.
// Inliers' residuals with heavier tails than a Gaussian's (matches of
// uneven accuracy) then keep their tail. Never below the mixture's own
// threshold, and that threshold itself unless inliers are most of the
// window's points (the counts of a window mostly of outliers would follow
// their scatter).
double countedThreshold(const double* residuals, int n, const ResidualMixture& mix);

// e^y to within 2 units in the last place for y in [−708, 709]; 0 below,
// +∞ above (and for y = NaN, NaN). The residual model's vector passes
// compute these bits lane by lane on every target.
double mixtureExp(double y);

// P(|g| ≤ z) for a Gaussian vector g of `dof` unit-variance components.
double chiCdf(double z, int dof);

}  // namespace robustfit
