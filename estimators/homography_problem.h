// Homographies between two images: x2 ~ H·x1. Each match gives two carriers
// (the two rows of the direct linear transform, in normalised coordinates)
// with their covariances, so residuals in noise units are in pixels; k = 1
// (h = H's nine entries, row by row), h = 4 matches, no centring.
#pragma once

#include <vector>

#include "estimators/two_view.h"

namespace robustfit {

// A homography whose singular values in the normalised coordinates are
// further apart than this (smallest / largest) is degenerate: it squeezes
// one direction of the plane a hundred times more than another, a view at
// under a degree from the plane, where no matching finds points (the
// homographies of real pairs are at 0.4–0.8).
constexpr double HOMOGRAPHY_SINGULAR = 1e-2;

class HomographyProblem : public EstimationProblem {
 public:
  HomographyProblem(const double* x1, const double* x2, int pointCount);

  const CarrierSet& carriers() const override { return data_; }
  int constraintCount() const override { return 1; }
  int subsetSize() const override { return 4; }
  bool skipCentering() const override { return true; }
  int residualDof() const override { return 2; }
  double carrierUnit() const override { return points_.noiseUnit(); }

  // Repeated points, three collinear points in either image, or an order
  // around the quadrilateral that no homography of a plane seen from the
  // front produces (triangles flipped in one image and not the other).
  bool isDegenerate(const int* subset) const override;
  // Four matches make a clean subset often, and their 9 × 8 carriers' SVD is
  // most of the cost of ranking them.
  bool quickLook() const override { return true; }
  // The model: H in pixels, 3 × 3 column-major, unit Frobenius norm.
  std::vector<double> modelFromCarriers(const double* theta, const double* alpha) const override;
  // The Sampson distance: the first-order distance, in the four coordinates
  // of a match, from the match to the nearest one H maps exactly.
  void residualsOf(const std::vector<double>& model, const int* points, int count,
                   double* residual) const override;
  // The normalised direct linear transform of the weighted points, each
  // match's equations weighted by their Sampson covariance, repeated to a
  // fixed point.
  bool polish(const double* weights, std::vector<double>& model) const override;
  // The test's residual of a match: the larger of its transfer errors
  // |x2 − H·x1| and |x1 − H⁻¹·x2| in pixels; +∞ where H reverses the
  // orientation about x1 (det H·(h₃ᵀ·x1) ≤ 0), since both views see the
  // plane from the same side and no true match is mirrored (such a match
  // is no inlier).
  // Whatever H, a match at random, x2 uniform in its box (area A2)
  // whatever x1, has |x2 − H·x1| ≤ r with probability at most π·r²/A2, and
  // alike from image 2: p(r) = π·r²/max(A1, A2).
  void testResidualsOf(const std::vector<double>& model, const int* points, int count,
                       double* residual) const override;
  ChanceModel chance(const std::vector<double>& model) const override;
  // The match's point in the first image.
  bool imageLocation(int point, double* xy) const override {
    xy[0] = points_.x1(point);
    xy[1] = points_.y1(point);
    return true;
  }
  // Nearly singular: the least singular value of H in the normalised
  // coordinates below HOMOGRAPHY_SINGULAR times the largest, so that H
  // flattens the points' extent to a line.
  const char* degeneracy(const std::vector<double>& model) const override;
  // One pass of the polish: the local optimisation's samples need no more.
  bool sampleFit(const double* weights, std::vector<double>& model) const override;

 private:
  bool refit(const double* weights, std::vector<double>& model, int passes) const;
  TwoViewData points_;
  std::vector<double> carriers_, covariances_;
  CarrierSet data_;
};

// H scaled so that H(3,3) = 1 unless it is near 0 (then left at unit
// Frobenius norm).
void scaleHomography(double* h);

}  // namespace robustfit
