// Normalisation of matched points.
#include "estimators/two_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/matrix.h"
#include "estimators/dense_solvers.h"

namespace robustfit {

// Takes two passes: the first finds the weighted centroid, the second the weighted mean distance
// from it, which sets the scale. For example, (0, 0) and (2, 0) without weights have centroid (1,
// 0) and mean distance 1, so s = √2 and they map to (−√2, 0) and (√2, 0).
void normalisingTransform(const double* points, int n, const double* weights, double* t) {
  double cx = 0.0, cy = 0.0, total = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = weights ? weights[i] : 1.0;
    cx += w * points[i];
    cy += w * points[i + n];
    total += w;
  }
  // With weights that are all zero, the centroid stays at the origin and s at 1, so t becomes the
  // identity instead of a division by zero.
  if (total > 0.0) {
    cx /= total;
    cy /= total;
  }
  double distance = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = weights ? weights[i] : 1.0;
    if (w > 0.0) distance += w * std::hypot(points[i] - cx, points[i + n] - cy);
  }
  double s = 1.0;
  if (total > 0.0 && distance > 0.0 && std::isfinite(distance)) s = std::sqrt(2.0) * total / distance;
  // Column-major, so the translation sits in entries 6 and 7; it is multiplied by s because the
  // scaling is applied before it.
  const double transform[9] = {s, 0.0, 0.0, 0.0, s, 0.0, -s * cx, -s * cy, 1.0};
  for (int e = 0; e < 9; ++e) t[e] = transform[e];
}

TwoViewData::TwoViewData(const double* x1, const double* x2, int pointCount)
    : x1_(x1), x2_(x2), n_(pointCount), normalised_(4 * static_cast<std::size_t>(pointCount)) {
  if (pointCount < 1) throw std::invalid_argument("two-view data need at least one point");
  const Index coordinates = 2 * Index{pointCount};
  if (!allFinite(x1, coordinates) || !allFinite(x2, coordinates))
    throw std::invalid_argument("matched points must be finite");
  // At least one point and finite coordinates, both checked above, make the extremes below exist
  // and compare properly.
  for (PixelBox* box : {&box1_, &box2_}) {
    const double* x = box == &box1_ ? x1 : x2;
    const auto [xlo, xhi] = std::minmax_element(x, x + n_);
    const auto [ylo, yhi] = std::minmax_element(x + n_, x + 2 * n_);
    *box = {*xlo, *xhi, *ylo, *yhi};
  }
  normalisingTransform(x1, n_, nullptr, t1_);
  normalisingTransform(x2, n_, nullptr, t2_);
  for (int i = 0; i < n_; ++i) {
    double* q = normalised_.data() + 4 * static_cast<std::size_t>(i);
    q[0] = t1_[0] * x1_[i] + t1_[6];
    q[1] = t1_[4] * x1_[i + n_] + t1_[7];
    q[2] = t2_[0] * x2_[i] + t2_[6];
    q[3] = t2_[4] * x2_[i + n_] + t2_[7];
  }
}

bool TwoViewData::repeats(const int* subset, int size) const {
  for (int a = 0; a < size; ++a)
    for (int b = 0; b < a; ++b) {
      // Equality is exact, and a match in one image alone is enough.
      const int i = subset[a], j = subset[b];
      if ((x1(i) == x1(j) && y1(i) == y1(j)) || (x2(i) == x2(j) && y2(i) == y2(j))) return true;
    }
  return false;
}

bool refitFrame(const TwoViewData& points, const double* weights, int minimum, RefitFrame& frame) {
  const int n = points.pointCount();
  int count = 0;
  // A NaN weight fails this comparison and is not counted.
  for (int i = 0; i < n; ++i) count += weights[i] > 0.0 ? 1 : 0;
  if (count < minimum) return false;
  normalisingTransform(points.rawX1(), n, weights, frame.t1);
  normalisingTransform(points.rawX2(), n, weights, frame.t2);
  if (!invert3(frame.t1, frame.inverse1) || !invert3(frame.t2, frame.inverse2)) return false;
  // Scaling coordinates by s multiplies their variance by s²: s = 0.01 gives 0.0001.
  frame.variance1 = frame.t1[0] * frame.t1[0];
  frame.variance2 = frame.t2[0] * frame.t2[0];
  return true;
}

}  // namespace robustfit
