// Affine subspaces of dimension `dim` among points of dimension d (hyperplanes
// for dim = d − 1): the carriers are the points themselves, centred on their
// mean and scaled to unit RMS spread so that the fit's tolerances are
// independent of the data's units; k = d − dim constraints, h = dim + 1.
#pragma once

#include <vector>

#include "estimators/estimation_problem.h"

namespace robustfit {

class SubspaceProblem : public EstimationProblem {
 public:
  // points: n × d, column-major (point i's coordinate j at i + j·n); borrowed.
  SubspaceProblem(const double* points, int pointCount, int dimension, int subspaceDim);

  const CarrierSet& carriers() const override { return data_; }
  int constraintCount() const override { return k_; }
  int subsetSize() const override { return dim_ + 1; }
  bool skipCentering() const override { return false; }
  int residualDof() const override { return k_; }
  double carrierUnit() const override { return scale_; }

  bool isDegenerate(const int* subset) const override;
  // The model: the normals (d × k, orthonormal) then the offsets (k), with
  // normalsᵀ·x = offsets on the subspace, in the points' own coordinates.
  std::vector<double> modelFromCarriers(const double* theta, const double* alpha) const override;
  // Euclidean distance of every point from the subspace.
  void residualsOf(const std::vector<double>& model, const int* points, int count,
                   double* residual) const override;
  // Weighted total least squares: the subspace through the weighted centroid
  // spanned by the dim directions of largest weighted spread.
  bool polish(const double* weights, std::vector<double>& model) const override;
  // Points at random in a cube of half-width a about the points' median, a
  // from their median distance from it (√(d/3)·a for a uniform cube). For a
  // hyperplane (d ≤ 8), p(r) = 2r·f(0), f the density of the cube's points'
  // offsets along the normal, whose largest value is at 0 (the hyperplane
  // through the cube's centre); otherwise a bound: a section of the cube by
  // the subspace has at most c·(2a)^(d−k) of volume (c = min(2^(k/2),
  // (d/(d−k))^((d−k)/2)), the bounds on sections of cubes), so
  // p(r) = c·V_k·r^k/(2a)^k, V_k the volume of the unit k-ball.
  ChanceModel chance(const std::vector<double>& model) const override;

  // The basis (d × dim, orthonormal, by decreasing spread of the inliers
  // within the subspace) and the inliers' centroid projected onto it, for a
  // model in the layout above.
  void describe(const std::vector<double>& model, const double* weights,
                std::vector<double>& basis, std::vector<double>& point) const;

  int dimension() const { return d_; }

 private:
  // Weighted centroid and scatter (d × d) about it, in the carriers'
  // normalised coordinates; returns the number of points of positive weight.
  int scatterOf(const double* weights, std::vector<double>& centroid,
                std::vector<double>& scatter) const;

  const double* points_;
  int n_, d_, dim_, k_;
  std::vector<double> centre_;  // d: mean of all points
  double scale_ = 1.0;          // RMS distance of the points from centre_
  double halfWidth_ = 0.0;      // a of the background's cube (chance)
  std::vector<double> normalised_;  // d × n carriers
  CarrierSet data_;
};

// Flips the sign of each column (rows × columns) so that its entry of largest
// magnitude is positive; returns, per column, the sign applied (±1).
std::vector<double> canonicalSigns(double* columns, int rows, int count);

}  // namespace robustfit
