// What the generic estimator needs to know about one kind of model: its
// carriers, its minimal subsets and their degeneracies, and, in the model's
// own parametrisation, its residuals and its least-squares fit.
#pragma once

#include <cstdint>
#include <vector>

#include "common/carrier_set.h"
#include "estimators/a_contrario.h"

namespace robustfit {

class SubsetSampler;

// A pass of local optimisation draws `rounds` samples of `sampleFactor`
// minimal subsets' worth of the winner's inliers (at most half of them) and
// polishes the `polished` best-supported in turn. One polish suffices where
// the polish has one basin near the structure. Where outliers close to it
// hold up basins of their own, only a sample without them leaves such a
// basin, so more and smaller samples are drawn (more of them are then
// clean), and more are polished, since the clean one need not be the
// best-supported before its polish.
struct LocalSearch {
  int rounds = 10;
  int sampleFactor = 3;
  int polished = 1;
};

class EstimationProblem {
 public:
  virtual ~EstimationProblem() = default;

  // The carriers (and covariances) of the n points; they stay valid while the
  // problem lives.
  virtual const CarrierSet& carriers() const = 0;
  // k: constraints of the carrier-space model.
  virtual int constraintCount() const = 0;
  // h: points of a minimal subset.
  virtual int subsetSize() const = 0;
  // The subsets' carriers are not centred (homogeneous carriers).
  virtual bool skipCentering() const = 0;
  // Residuals (below) of inliers are σ times the length of a Gaussian vector
  // with this many components of unit variance.
  virtual int residualDof() const = 0;
  // The model's unit of distance in carrier units: a carrier-space residual
  // (with covariances, a residual in noise units) times this is a residual in
  // the model's units.
  virtual double carrierUnit() const = 0;

  // True when the h distinct points (0-based) cannot fix a model, or fix one
  // that the data cannot hold (a configuration no true model produces).
  virtual bool isDegenerate(const int* subset) const = 0;

  // The model in the problem's own parametrisation from the carrier-space
  // model: theta (m × k, orthonormal) and alpha (k).
  virtual std::vector<double> modelFromCarriers(const double* theta,
                                                const double* alpha) const = 0;
  // Non-negative residuals of all n points, in the model's units.
  void residuals(const std::vector<double>& model, double* residual) const {
    residualsOf(model, nullptr, carriers().pointCount, residual);
  }
  // The residuals of `count` points (0-based numbers in `points`, or the
  // first `count` points when it is null), in that order.
  virtual void residualsOf(const std::vector<double>& model, const int* points, int count,
                           double* residual) const = 0;
  // The weighted least-squares model of the points (weights in [0, 1], one
  // per point; those of outliers 0), started from `model` where the fit is
  // iterative. Returns false, leaving `model` alone, when the weighted points
  // do not fix a model.
  virtual bool polish(const double* weights, std::vector<double>& model) const = 0;
  // Whether the subsets are worth a quick look before they are ranked
  // (estimators/quick_ranking.h): when a subset's SVD is most of the cost of
  // ranking it and clean subsets are common enough for the quick look to see
  // them at once.
  virtual bool quickLook() const { return false; }
  // Where point i lies in an image (xy: 2 values), for subsets drawn from
  // neighbourhoods: matches of one rigid object or plane lie near one
  // another in the image. False (the default) when the points have no such
  // place.
  virtual bool imageLocation(int /*point*/, double* /*xy*/) const { return false; }
  // A rougher fit of the same kind for a few points (the local optimisation's
  // samples, which the polish refines afterwards): by default the polish.
  virtual bool sampleFit(const double* weights, std::vector<double>& model) const {
    return polish(weights, model);
  }
  // How the local optimisation searches about a winner (LocalSearch).
  virtual LocalSearch localSearch() const { return {}; }
  // The residuals the a contrario test (estimators/a_contrario.h) reads, of
  // `count` points as in residualsOf: by default the residuals themselves.
  // A point whose test residual is +∞ (one the model cannot hold, such as a
  // mirrored match) is no inlier.
  virtual void testResidualsOf(const std::vector<double>& model, const int* points, int count,
                               double* residual) const {
    residualsOf(model, points, count, residual);
  }
  // The background of that test for a model: a bound on the probability
  // that a point spread at random over the data's extent has a test
  // residual of at most r about it.
  virtual ChanceModel chance(const std::vector<double>& model) const = 0;
  // Why the model, though it may fit many points, is not one the data can
  // hold (a homography that folds the plane, say), or null when it is.
  virtual const char* degeneracy(const std::vector<double>&) const { return nullptr; }
  // Models one minimal subset gives.
  virtual int modelsPerSubset() const { return 1; }
  // The most meaningful model of a second hypothesis generator (a smaller
  // minimal solver), drawn from and tested against chance on `points` (the
  // distinct ones, 0-based) with at most maxSubsets subsets, its test in
  // `test`; empty (the default) when there is none. `floor` as in NfaTest.
  virtual std::vector<double> extraHypothesis(const std::vector<int>& /*points*/,
                                              int /*maxSubsets*/, double /*confidence*/,
                                              double /*floor*/, SubsetSampler& /*sampler*/,
                                              Meaningfulness& /*test*/) const {
    return {};
  }
  // A rival of the final model that the problem proposes (for a fundamental
  // matrix whose inliers a plane dominates, one from the plane and parallax),
  // tested against chance on `points`, its test in `test`; empty (the
  // default) when there is none. inliers: one entry per point; threshold:
  // their bound in the model's units.
  virtual std::vector<double> rivalOf(const std::vector<double>& /*model*/,
                                      const std::vector<unsigned char>& /*inliers*/,
                                      double /*threshold*/, const std::vector<int>& /*points*/,
                                      double /*floor*/, std::uint64_t /*seed*/,
                                      Meaningfulness& /*test*/) const {
    return {};
  }
};

}  // namespace robustfit
