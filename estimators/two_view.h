// What the two-view problems (homography, fundamental matrix) share: matched
// points in two images, each image's points normalised (centroid at the
// origin, mean distance √2 from it) so that the carriers are well scaled, and
// the carriers' covariances from the same noise in every coordinate (of
// noiseUnit() pixels), so that residuals in noise units are in pixels once
// multiplied by it.
#pragma once

#include <cmath>
#include <vector>

#include "estimators/estimation_problem.h"

namespace robustfit {

// The similarity T (3 × 3, column-major) taking the points (n × 2, column-
// major, weighted by `weights`, or all alike when it is null) to centroid 0
// and mean distance √2. Points all at one place give the translation alone.
void normalisingTransform(const double* points, int n, const double* weights, double* t);

// Matched points and their normalised coordinates.
class TwoViewData {
 public:
  // x1, x2: n × 2 pixel coordinates, column-major; borrowed.
  TwoViewData(const double* x1, const double* x2, int pointCount);

  int pointCount() const { return n_; }
  // Pixel coordinates of point i in image 1 and 2.
  double x1(int i) const { return x1_[i]; }
  double y1(int i) const { return x1_[i + n_]; }
  double x2(int i) const { return x2_[i]; }
  double y2(int i) const { return x2_[i + n_]; }
  // Normalised coordinates (T1·x1, T2·x2).
  double u1(int i) const { return normalised_[4 * static_cast<std::size_t>(i)]; }
  double v1(int i) const { return normalised_[4 * static_cast<std::size_t>(i) + 1]; }
  double u2(int i) const { return normalised_[4 * static_cast<std::size_t>(i) + 2]; }
  double v2(int i) const { return normalised_[4 * static_cast<std::size_t>(i) + 3]; }
  // The normalising transforms' scales: one pixel is this much in
  // normalised coordinates.
  double scale1() const { return t1_[0]; }
  double scale2() const { return t2_[0]; }
  // The pixel noise the carriers' covariances are built for: about one
  // pixel for images of about a thousand pixels, and in proportion to the
  // points' spread for any other units (so that the covariances, in
  // normalised coordinates, are the same whatever the units: 1/256 of the
  // normalised spread).
  double noiseUnit() const { return 1.0 / (256.0 * std::sqrt(t1_[0] * t2_[0])); }
  const double* t1() const { return t1_; }
  const double* t2() const { return t2_; }
  const double* rawX1() const { return x1_; }
  const double* rawX2() const { return x2_; }

  // True when two of the points (0-based) coincide in either image.
  bool repeats(const int* subset, int size) const;

 private:
  const double* x1_;
  const double* x2_;
  int n_;
  double t1_[9], t2_[9];
  std::vector<double> normalised_;  // u1, v1, u2, v2 per point
};

}  // namespace robustfit
