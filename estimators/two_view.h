// What the two-view problems (homography, fundamental matrix) share: matched
// points in two images, each image's points normalised (centroid at the
// origin, mean distance √2 from it) so that the carriers are well scaled, and
// the carriers' covariances from the same noise in every coordinate (of
// noiseUnit() pixels), so that residuals in noise units are in pixels once
// multiplied by it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimators/dense_solvers.h"
#include "estimators/estimation_problem.h"

namespace robustfit {

// The similarity T (3 × 3, column-major) taking the points (n × 2, column-
// major, weighted by `weights`, or all alike when it is null) to centroid 0
// and mean distance √2. Points all at one place give the translation alone.
void normalisingTransform(const double* points, int n, const double* weights, double* t);

// An axis-aligned box of pixels: x0 ≤ x ≤ x1, y0 ≤ y ≤ y1.
struct PixelBox {
  double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
  double area() const { return (x1 - x0) * (y1 - y0); }
  bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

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

  // The bounding boxes of the points in image 1 and image 2, in pixels.
  const PixelBox& box1() const { return box1_; }
  const PixelBox& box2() const { return box2_; }
  // True when two of the points (0-based) coincide in either image.
  bool repeats(const int* subset, int size) const;
  // The pixel coordinates of matches points[start … start + size − 1] (of
  // matches start … start + size − 1 when points is null), gathered into
  // x1[q], y1[q], x2[q], y2[q]: a block for a pass without branches.
  void gather(const int* points, int start, int size, double* x1, double* y1, double* x2,
              double* y2) const {
    for (int q = 0; q < size; ++q) {
      const int i = points ? points[start + q] : start + q;
      x1[q] = this->x1(i), y1[q] = this->y1(i), x2[q] = this->x2(i), y2[q] = this->y2(i);
    }
  }

 private:
  const double* x1_;
  const double* x2_;
  int n_;
  double t1_[9], t2_[9];
  PixelBox box1_, box2_;
  std::vector<double> normalised_;  // u1, v1, u2, v2 per point
};

// The normalisation of the points with positive weight, for a re-fit in
// their own frame: T1 and T2 of the weighted points, their inverses, and the
// coordinates' variances in it for noise of one input unit.
struct RefitFrame {
  double t1[9], t2[9], inverse1[9], inverse2[9];
  double variance1 = 1.0, variance2 = 1.0;
};

// False when fewer than `minimum` points have positive weight or the frame
// cannot be inverted.
bool refitFrame(const TwoViewData& points, const double* weights, int minimum, RefitFrame& frame);

// Re-weighted algebraic least squares in the frame: h (9 values, a 3 × 3
// matrix column-major, in normalised coordinates; in: the start, out: the
// fit) is the unit vector that minimises the weighted points' equations,
// each match's equations weighted by the inverse of their covariance at the
// previous h, solved again until h settles (or `passes` times).
// accumulate(h, u1, v1, u2, v2, weight, scatter) adds one match's weighted
// equations at h to the upper triangle (p ≤ q) of the 9 × 9 scatter (row by
// row in the matrix's entries), which is symmetric;
// constrain(h) projects each solution (false: give up). Returns false when a
// solve fails.
constexpr int REFIT_PASSES = 8;
constexpr double REFIT_SETTLED = 1e-12;

template <typename Accumulate, typename Constrain>
bool reweightedFit(const TwoViewData& points, const double* weights, const RefitFrame& frame,
                   double* h, Accumulate accumulate, Constrain constrain,
                   int passes = REFIT_PASSES) {
  const int n = points.pointCount();
  const double* t1 = frame.t1;
  const double* t2 = frame.t2;
  std::vector<double> scatter(81), u(81), singular(9);
  double previous[9];
  for (int pass = 0; pass < passes; ++pass) {
    std::fill(scatter.begin(), scatter.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      if (!(weights[i] > 0.0)) continue;
      const double u1 = t1[0] * points.x1(i) + t1[6], v1 = t1[4] * points.y1(i) + t1[7];
      const double u2 = t2[0] * points.x2(i) + t2[6], v2 = t2[4] * points.y2(i) + t2[7];
      accumulate(h, u1, v1, u2, v2, weights[i], scatter.data());
    }
    for (int q = 0; q < 9; ++q)
      for (int p = q + 1; p < 9; ++p)
        scatter[static_cast<std::size_t>(p + 9 * q)] = scatter[static_cast<std::size_t>(q + 9 * p)];
    std::copy(h, h + 9, previous);
    // The least singular vector holds the matrix row by row; the previous h
    // starts the iteration that finds it.
    double start[9], least[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) start[3 * r + c] = h[r + 3 * c];
    if (!leastEigenvector9(scatter.data(), start, least)) {
      if (!leftSingularVectors(scatter.data(), 9, 9, u.data(), singular.data())) return false;
      std::copy(u.begin() + 72, u.end(), least);
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h[r + 3 * c] = least[3 * r + c];
    if (!constrain(h)) return false;
    // With the previous sign, to compare.
    double dot = 0.0, previousSquares = 0.0;
    for (int e = 0; e < 9; ++e) {
      dot += h[e] * previous[e];
      previousSquares += previous[e] * previous[e];
    }
    if (dot < 0.0)
      for (int e = 0; e < 9; ++e) h[e] = -h[e];
    double change = 0.0;
    const double scale = 1.0 / std::sqrt(previousSquares);
    for (int e = 0; e < 9; ++e) change = std::max(change, std::fabs(h[e] - previous[e] * scale));
    if (change < REFIT_SETTLED) break;
  }
  return true;
}

}  // namespace robustfit
