// Mean-shift steps of the inlier separation that visit only the
// representatives that can weigh, with the bits of a step over all of them.
//
// Without weight matrices, meanShiftStep sums b = Σ g_i·x_i (per coordinate,
// g·x + b) and Σ g_i (g + Σ) over the points in their order, from +0. Under
// the Epanechnikov and Tukey kernels a point weighs g = +0 unless 0 < t < 1,
// t = Σ_l u_l², u_l = (y_l − x_l) / h_l, summed from 0 in ascending l. Every
// term is ≥ 0 (or NaN) and rounding is monotone, so t ≥ fl(u_0²) ≥ 1 whenever
// |u_0| ≥ 1 (or t is NaN): such a point weighs +0. Its terms are then
// g·x_l = ±0 for finite coordinates and g = +0, and adding ±0 leaves every
// sum's bits as they are: the sums start at +0, and a sum of two
// floating-point numbers is −0 only when both are −0 (an exact cancellation
// rounds to +0, and a nonzero exact sum never rounds to 0), so no partial sum
// is ever −0, and s + (±0) = s for every other s, NaN included. A point with
// a non-finite coordinate adds 0·Inf or 0·NaN = NaN and is always visited.
//
// u_0 is a monotone function of x_0 (a rounded difference, then a rounded
// quotient by a fixed h_0), so the points with |u_0| < 1 are one contiguous
// run of the finite points sorted by x_0; two binary searches with u_0
// computed exactly as the step computes it find that run. Its points and the
// non-finite ones are visited in their original order and summed as
// meanShiftStep sums them, term by term, so the sums, and with them the
// shift, have the bits of the step over all n points (a NaN's sign and
// payload aside: which of two NaNs an addition returns depends on the order
// the compiler gives its operands, in meanShiftStep as here).
#pragma once

#include <cstdint>
#include <vector>

#include "common/matrix.h"
#include "common/mean_shift.h"

namespace robustfit {

class SeparationWorkspace;

// The representatives of one separation call, ordered by their first
// coordinate. Built once per call; read-only afterwards, so any number of
// threads may take steps over it at the same time, each with its own
// SeparationWorkspace.
class SeparationWindow {
 public:
  // Room for pointCount points of `dimension` coordinates (the only
  // allocation); build() fills it.
  SeparationWindow(int dimension, int pointCount);

  // Orders the points (dimension × pointCount, point p at p·dimension) for
  // steps with these bandwidths (dimension finite, nonzero values) and
  // kernel. The points and bandwidths are read again by every step and must
  // outlive those steps unchanged. Allocates nothing.
  void build(const double* points, const double* bandwidths, int kernel);

  int dimension() const { return dimension_; }
  int pointCount() const { return pointCount_; }

 private:
  friend Index separationStep(const SeparationWindow&, const double*, double*,
                              SeparationWorkspace&);
  int dimension_ = 0, pointCount_ = 0, kernel_ = Epanechnikov;
  bool boundedSupport_ = false;  // Epanechnikov or Tukey
  const double* points_ = nullptr;
  const double* bandwidths_ = nullptr;
  // The finite points' numbers (0-based) in increasing order of their first
  // coordinates, and those coordinates in the same order.
  std::vector<int> order_;
  std::vector<double> firsts_;
  Index finiteCount_ = 0;                 // entries of order_ and firsts_ in use
  std::vector<std::uint64_t> nonFinite_;  // one bit per point with a non-finite coordinate
  Index nonFiniteCount_ = 0;
};

// Scratch of one thread's steps over a window of the same size.
class SeparationWorkspace {
 public:
  SeparationWorkspace(int dimension, int pointCount);

 private:
  friend Index separationStep(const SeparationWindow&, const double*, double*,
                              SeparationWorkspace&);
  friend void separationRun(const SeparationWindow&, double*, SeparationWorkspace&);
  std::vector<std::uint64_t> marks_;  // one bit per point, all clear between steps
  std::vector<double> b_, accum_, inverse_, shift_;
  DeterminantWorkspace det_;
  PseudoInverseWorkspace pinv_;
  MeanShiftWorkspace meanShift_;  // for the steps over all points
};

// shift = the step meanShiftStep(points, nullptr, position, dimension,
// bandwidths, pointCount, kernel, false, shift, …) computes over all the
// window's points, bit for bit. Under the Epanechnikov and Tukey kernels it
// visits only the points whose first coordinate lies within one bandwidth of
// the position's, plus those with a non-finite coordinate; it calls
// meanShiftStep over all points when the kernel is another, the position's
// first coordinate is not finite, or the window holds so many points that a
// pass over all of them is faster. Returns the number of points visited
// (pointCount for a step over all).
Index separationStep(const SeparationWindow& window, const double* position, double* shift,
                     SeparationWorkspace& work);

// The run of the inlier separation from `position` (dimension values,
// overwritten with its end point): steps until one is not longer than
// SEPARATION_STEP_TOLERANCE (Euclidean norm) or SEPARATION_MAX_STEPS steps
// are made, a NaN step length ending it at once. The same end point, bit for
// bit, as the loop with meanShiftStep over all points.
void separationRun(const SeparationWindow& window, double* position, SeparationWorkspace& work);

}  // namespace robustfit
