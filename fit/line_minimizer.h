// One-dimensional minimization of a cost φ(t) of the step length: a downhill
// walk that brackets a minimum (golden-ratio steps, parabolic extrapolation),
// then Brent's method inside the bracket. Neither keeps state between calls.
#pragma once

#include <memory>
#include <type_traits>

namespace robustfit {

// A non-owning reference to any callable double(double). It stores two
// pointers and never allocates; the referenced callable must outlive it
// (passing a temporary lambda straight to one of the functions below is fine).
class LineCost {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, LineCost>>>
  LineCost(F&& cost)  // NOLINT(google-explicit-constructor): a function reference
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(cost)))),
        call_(&invoke<std::remove_reference_t<F>>) {}

  double operator()(double t) const { return call_(object_, t); }

 private:
  template <typename F>
  static double invoke(void* object, double t) {
    return (*static_cast<F*>(object))(t);
  }

  void* object_;
  double (*call_)(void*, double);
};

// Growth factor of the bracket's expansion steps: the golden ratio.
constexpr double BRACKET_GOLD = 1.618034;
// A parabolic extrapolation may reach at most this many times the last
// bracket width beyond its outer end.
constexpr double BRACKET_LIMIT = 100.0;
// Floor under the magnitude of the parabola's denominator (taken in single
// precision).
constexpr float BRACKET_TINY = 1e-10f;
// Safeguard: expansion steps after which bracketMinimum gives up and returns
// the points it holds. The width grows at least 1.618-fold per step, so a cost
// that is still falling after this many steps falls for ever (or is NaN from
// some point on); the bounded costs of the optimizer never come near it.
constexpr int BRACKET_MAX_STEPS = 1000;

// Golden-section fraction, absolute tolerance floor and iteration cap of
// brentMinimize.
constexpr double BRENT_CGOLD = 0.381966;
constexpr double BRENT_ZEPS = 1e-10;
constexpr int BRENT_MAX_ITERATIONS = 100;

// Starting from two distinct step lengths a and b, walks downhill until
// φ(b) > φ(c) no longer holds, i.e. until b's cost is not above c's; with
// φ(a) ≥ φ(b) that makes (a, b, c) a bracket of a minimum. On return a, b, c
// are the three step lengths (b between a and c, in either order) and costA,
// costB, costC their costs. If φ(b) > φ(a) at the start the walk turns round
// (a and b are swapped), so it may run towards negative step lengths. Returns
// false when BRACKET_MAX_STEPS expansion steps did not find a bracket; the
// last three points are returned all the same.
bool bracketMinimum(LineCost cost, double& a, double& b, double& c, double& costA, double& costB,
                    double& costC);

// Brent's method on the bracket (a, b, c) (b between a and c, its cost below
// theirs): parabolic interpolation through the three best points, safeguarded
// by golden-section steps. Stops when the best point x lies within
// 2·(tol·|x| + BRENT_ZEPS) of the interval's middle (less half the interval),
// or silently after BRENT_MAX_ITERATIONS. Writes the best step length to
// tMin and returns its cost, the lowest cost evaluated.
double brentMinimize(LineCost cost, double a, double b, double c, double tol, double& tMin);

}  // namespace robustfit
