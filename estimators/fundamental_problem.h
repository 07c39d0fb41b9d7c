// Fundamental matrices between two images: [x2 1]·F·[x1; 1] = 0. Each match
// gives one carrier (the epipolar equation's monomials in normalised
// coordinates) with its covariance, so residuals in noise units are in
// pixels; k = 1 (f = F's nine entries, row by row), h = 8 matches (the
// eight-point solution, made rank 2 once a model is chosen), no centring.
#pragma once

#include <vector>

#include "estimators/two_view.h"

namespace robustfit {

class FundamentalProblem : public EstimationProblem {
 public:
  FundamentalProblem(const double* x1, const double* x2, int pointCount);

  const CarrierSet& carriers() const override { return data_; }
  int constraintCount() const override { return 1; }
  int subsetSize() const override { return 8; }
  bool skipCentering() const override { return true; }
  int residualDof() const override { return 1; }
  double carrierUnit() const override { return points_.noiseUnit(); }

  // Repeated points, or carriers of rank below 8 (the eight matches do not
  // fix F up to scale).
  bool isDegenerate(const int* subset) const override;
  // The model: F in pixels, 3 × 3 column-major, rank 2, unit Frobenius norm.
  std::vector<double> modelFromCarriers(const double* theta, const double* alpha) const override;
  // The Sampson distance of every match from its epipolar constraint.
  void residualsOf(const std::vector<double>& model, const int* points, int count,
                   double* residual) const override;
  // The normalised eight-point solution of the weighted points, every
  // equation weighted by its Sampson variance, repeated to a fixed point and
  // made rank 2 at each step.
  bool polish(const double* weights, std::vector<double>& model) const override;
  // The test's residual of a match: the larger of the distances of x2
  // from the epipolar line F·x1 and of x1 from Fᵀ·x2, in pixels. Whatever
  // x1, a match at random, x2 uniform in its box (area A2), lies within r
  // of the line with probability at most 2r·L2/A2, L2 the longest chord of
  // the box along a line through the epipole (at most its diagonal), and
  // alike from image 1: p(r) = 2r·min(L1/A1, L2/A2).
  void testResidualsOf(const std::vector<double>& model, const int* points, int count,
                       double* residual) const override;
  ChanceModel chance(const std::vector<double>& model) const override;
  // The match's point in the first image.
  bool imageLocation(int point, double* xy) const override {
    xy[0] = points_.x1(point);
    xy[1] = points_.y1(point);
    return true;
  }
  // Wrong matches that lie along their epipolar lines hold up basins a few
  // tenths of a pixel from the structure's, and among many outliers the
  // winner can start in one several pixels wide: 30 samples of 16 matches,
  // the best five of them polished (bench/README.md, "Design
  // measurements").
  LocalSearch localSearch() const override { return {30, 2, 5}; }
  // The seven-point search (estimators/seven_point_search.h).
  std::vector<double> extraHypothesis(const std::vector<int>& points, int maxSubsets,
                                      double confidence, double floor, SubsetSampler& sampler,
                                      Meaningfulness& test) const override;
  // The plane-and-parallax rival (estimators/plane_parallax.h).
  std::vector<double> rivalOf(const std::vector<double>& model,
                              const std::vector<unsigned char>& inliers, double threshold,
                              const std::vector<int>& points, double floor, std::uint64_t seed,
                              Meaningfulness& test) const override;

 private:
  TwoViewData points_;
  std::vector<double> carriers_, covariances_;
  CarrierSet data_;
};

// F scaled to unit Frobenius norm with its largest-magnitude entry positive.
void scaleFundamental(double* f);

}  // namespace robustfit
