// Windowed mean-shift steps of the inlier separation (see the header for why
// they give the bits of a step over all points).
#include "separate/separation_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "separate/separate_inliers.h"

namespace robustfit {
namespace {

constexpr Index WORD_BITS = 64;

std::size_t size(Index count) { return static_cast<std::size_t>(count); }
Index words(int pointCount) { return (Index{pointCount} + WORD_BITS - 1) / WORD_BITS; }

// Above these shares of the points in the window, a step over all of them
// (meanShiftStep's vector pass) costs less than finding and visiting the
// window's points one by one: with one coordinate and the Epanechnikov
// kernel, where a visit is an addition, and otherwise, where it is a
// division and a kernel weight besides. Each share is about the cost of
// the pass per point over that of a visit (bench/README.md gives both).
constexpr double UNIT_WEIGHT_WINDOW_SHARE = 0.4;
constexpr double WINDOW_SHARE = 0.2;

// sqrt(Σ v_i²), summed in ascending order, as the separation measures a step.
double euclideanNorm(const double* v, Index d) {
  double sum = 0.0;
  for (Index i = 0; i < d; ++i) sum += v[i] * v[i];
  return std::sqrt(sum);
}

// kernelWeight(Kernel, t) for the Epanechnikov and Tukey kernels, the value
// kept or replaced by +0 through a mask: points inside and outside the
// support come in no predictable order.
template <int Kernel>
inline double weightWithoutBranch(double t) {
  const double inside = Kernel == Tukey ? 3.0 * ((1.0 - t) * (1.0 - t)) : 1.0;
  std::uint64_t bits;
  std::memcpy(&bits, &inside, sizeof bits);
  bits &= -static_cast<std::uint64_t>((t > 0.0) & (t < 1.0));
  double g;
  std::memcpy(&g, &bits, sizeof g);
  return g;
}

// The unweighted pass of meanShiftStep over the points marked in `marks` or
// `nonFinite` (one bit per point), in increasing point order, clearing
// `marks`: b += g·x_i, returning Σ g, with t, g and both sums formed as that
// pass forms them, term by term. Dims is the dimension when known at compile
// time (the sums then stay in registers), else 0 (b must then be zero).
template <int Kernel, int Dims>
double accumulateMarked(const double* points, const double* position, const double* bandwidths,
                        Index n, Index d, const std::uint64_t* nonFinite, std::uint64_t* marks,
                        double* b) {
  constexpr int kLocal = Dims > 0 ? Dims : 1;
  const Index dim = Dims > 0 ? Index{Dims} : d;
  double local[kLocal] = {};
  double* sums = Dims > 0 ? local : b;
  double weightSum = 0.0;
  const Index wordCount = (n + WORD_BITS - 1) / WORD_BITS;
  for (Index w = 0; w < wordCount; ++w) {
    std::uint64_t bits = marks[w] | nonFinite[w];
    marks[w] = 0;
    while (bits != 0) {
      const double* x = points + (w * WORD_BITS + __builtin_ctzll(bits)) * dim;
      bits &= bits - 1;
      double t = 0.0;
      for (Index l = 0; l < dim; ++l) {
        const double scaled = (position[l] - x[l]) / bandwidths[l];
        t += scaled * scaled;
      }
      const double g = weightWithoutBranch<Kernel>(t);
      for (Index l = 0; l < dim; ++l) sums[l] = g * x[l] + sums[l];
      weightSum = g + weightSum;
    }
  }
  if (Dims > 0) std::copy(local, local + dim, b);
  return weightSum;
}

// The same pass with one coordinate under the Epanechnikov kernel, where
// every point of the run weighs exactly 1 (see separationStep) and a
// non-finite point 0, so that g·x is x or NaN and no division is needed.
double accumulateMarkedUnitWeights(const double* points, Index n, const std::uint64_t* nonFinite,
                                   std::uint64_t* marks, double* b) {
  double sum = 0.0, weightSum = 0.0;
  const Index wordCount = (n + WORD_BITS - 1) / WORD_BITS;
  for (Index w = 0; w < wordCount; ++w) {
    const std::uint64_t notFinite = nonFinite[w];
    std::uint64_t bits = marks[w] | notFinite;
    marks[w] = 0;
    while (bits != 0) {
      const int bit = __builtin_ctzll(bits);
      bits &= bits - 1;
      const double g = 1.0 - static_cast<double>((notFinite >> bit) & 1u);
      sum = g * points[w * WORD_BITS + bit] + sum;
      weightSum = g + weightSum;
    }
  }
  b[0] = sum;
  return weightSum;
}

template <int Kernel>
double accumulateMarked(const double* points, const double* position, const double* bandwidths,
                        Index n, Index d, const std::uint64_t* nonFinite, std::uint64_t* marks,
                        double* b) {
  const auto pass = [&](auto dims) {
    return accumulateMarked<Kernel, decltype(dims)::value>(points, position, bandwidths, n, d,
                                                           nonFinite, marks, b);
  };
  switch (d) {
    case 1: return pass(std::integral_constant<int, 1>{});
    case 2: return pass(std::integral_constant<int, 2>{});
    case 3: return pass(std::integral_constant<int, 3>{});
    default: return pass(std::integral_constant<int, 0>{});
  }
}

}  // namespace

SeparationWindow::SeparationWindow(int dimension, int pointCount)
    : dimension_(dimension),
      pointCount_(pointCount),
      order_(size(pointCount)),
      firsts_(size(pointCount)),
      nonFinite_(size(words(pointCount))) {}

void SeparationWindow::build(const double* points, const double* bandwidths, int kernel) {
  points_ = points;
  bandwidths_ = bandwidths;
  kernel_ = kernel;
  boundedSupport_ = kernel == Epanechnikov || kernel == Tukey;
  std::fill(nonFinite_.begin(), nonFinite_.end(), 0);
  finiteCount_ = 0;
  nonFiniteCount_ = 0;
  if (!boundedSupport_) return;  // every step goes over all points
  const Index d = dimension_, n = pointCount_;
  for (Index p = 0; p < n; ++p) {
    if (allFinite(points + p * d, d)) {
      order_[size(finiteCount_++)] = static_cast<int>(p);
    } else {
      nonFinite_[size(p / WORD_BITS)] |= std::uint64_t{1} << (p % WORD_BITS);
      ++nonFiniteCount_;
    }
  }
  // Ties in any order: a window takes all of them or none.
  std::sort(order_.begin(), order_.begin() + finiteCount_,
            [points, d](int a, int b) { return points[a * d] < points[b * d]; });
  for (Index i = 0; i < finiteCount_; ++i) firsts_[size(i)] = points[order_[size(i)] * d];
}

SeparationWorkspace::SeparationWorkspace(int dimension, int pointCount)
    : marks_(size(words(pointCount))),
      b_(size(dimension)),
      accum_(size(Index{dimension} * dimension)),
      inverse_(size(Index{dimension} * dimension)),
      shift_(size(dimension)),
      det_(dimension),
      pinv_(dimension, dimension),
      meanShift_(dimension) {}

Index separationStep(const SeparationWindow& window, const double* position, double* shift,
                     SeparationWorkspace& work) {
  const int d = window.dimension_, n = window.pointCount_;
  const double* bandwidths = window.bandwidths_;
  const double y = position[0], h = bandwidths[0];
  const double* first = window.firsts_.data();
  const double* last = first + window.finiteCount_;
  const double* begin = first;
  const double* end = first;
  const bool windowed = window.boundedSupport_ && std::isfinite(y);
  if (windowed) {
    // u_0 exactly as meanShiftStep forms it: nonincreasing in x_0 for h > 0,
    // nondecreasing for h < 0. The run with −1 < u_0 < 1 lies between the
    // prefix beyond one end of the support and the suffix beyond the other.
    const auto u = [y, h](double x0) { return (y - x0) / h; };
    if (h > 0.0) {
      begin = std::partition_point(first, last, [&](double x0) { return u(x0) >= 1.0; });
      end = std::partition_point(begin, last, [&](double x0) { return u(x0) > -1.0; });
    } else {
      begin = std::partition_point(first, last, [&](double x0) { return u(x0) <= -1.0; });
      end = std::partition_point(begin, last, [&](double x0) { return u(x0) < 1.0; });
    }
  }
  // With one coordinate t = fl(u_0²), and |u_0| ≤ 1 − 2⁻⁵³ gives
  // u_0² < 1 − 2⁻⁵³, so t < 1 on the whole run: under the Epanechnikov kernel
  // its points weigh exactly 1, except the contiguous part of it where
  // u_0² rounds to 0 (|u_0| below about 1.5e-162, u_0 = ±0 included), which
  // weighs 0 and is left out.
  const bool unitWeights = windowed && d == 1 && window.kernel_ == Epanechnikov;
  const double* zeroBegin = end;
  const double* zeroEnd = end;
  if (unitWeights) {
    const auto u = [y, h](double x0) { return (y - x0) / h; };
    // Before the zero part u_0 has the sign of h.
    zeroBegin = std::partition_point(begin, end, [&](double x0) {
      const double v = u(x0);
      return v * v != 0.0 && (h > 0.0 ? v > 0.0 : v < 0.0);
    });
    zeroEnd = std::partition_point(zeroBegin, end, [&](double x0) {
      const double v = u(x0);
      return v * v == 0.0;
    });
  }
  const Index visited = (end - begin) - (zeroEnd - zeroBegin) + window.nonFiniteCount_;
  if (!windowed ||
      static_cast<double>(visited) > (unitWeights ? UNIT_WEIGHT_WINDOW_SHARE : WINDOW_SHARE) * n) {
    meanShiftStep(window.points_, nullptr, position, d, bandwidths, n, window.kernel_, false,
                  shift, work.meanShift_);
    return n;
  }

  std::uint64_t* marks = work.marks_.data();
  const int* order = window.order_.data();
  const auto mark = [marks, order, first](const double* from, const double* to) {
    for (Index i = from - first, stop = to - first; i < stop; ++i) {
      // Unsigned: the word and bit of a point number are a shift and a mask.
      const auto p = static_cast<std::uint32_t>(order[i]);
      marks[p / 64u] |= std::uint64_t{1} << (p % 64u);
    }
  };
  mark(begin, zeroBegin);
  mark(zeroEnd, end);
  double* b = work.b_.data();
  std::fill(b, b + d, 0.0);
  const double* points = window.points_;
  const std::uint64_t* nonFinite = window.nonFinite_.data();
  const double weightSum =
      unitWeights ? accumulateMarkedUnitWeights(points, n, nonFinite, marks, b)
      : window.kernel_ == Epanechnikov
          ? accumulateMarked<Epanechnikov>(points, position, bandwidths, n, d, nonFinite, marks, b)
          : accumulateMarked<Tukey>(points, position, bandwidths, n, d, nonFinite, marks, b);

  // The rest of meanShiftStep without weight matrices: M = (Σ g)·I, then
  // pinv(M)·b − y, or zero when |det M| is not above SINGULAR_TOLERANCE. The
  // weights are +0 or finite and positive, so Σ g is never NaN and M's
  // off-diagonal entries are +0, as meanShiftStep makes them.
  const Index dim = d;
  double* accum = work.accum_.data();
  std::fill(accum, accum + dim * dim, 0.0);
  for (Index l = 0; l < dim; ++l) accum[l * (dim + 1)] = weightSum;
  const double det = determinant(accum, d, work.det_);
  if (std::fabs(det) > SINGULAR_TOLERANCE) {
    pseudoInverse(accum, work.inverse_.data(), d, d, work.pinv_);
    multiplyMatrices(work.inverse_.data(), b, shift, d, d, 1);
    for (Index l = 0; l < dim; ++l) shift[l] = shift[l] - position[l];
  } else {
    std::fill(shift, shift + dim, 0.0);
  }
  return visited;
}

void separationRun(const SeparationWindow& window, double* position, SeparationWorkspace& work) {
  const Index dim = window.dimension();
  double* s = work.shift_.data();
  int steps = 0;
  double stepLength = 0.0;
  do {
    separationStep(window, position, s, work);
    for (Index i = 0; i < dim; ++i) position[i] = position[i] + s[i];
    ++steps;
    stepLength = euclideanNorm(s, dim);
  } while (stepLength > SEPARATION_STEP_TOLERANCE && steps < SEPARATION_MAX_STEPS);
}

}  // namespace robustfit
