// Bracketing and Brent's method. Every comparison and update follows a fixed
// order, since the step lengths they produce are observable in the optimizer.
#include "fit/line_minimizer.h"

#include <cmath>
#include <utility>

namespace robustfit {

namespace {

// |a| with the sign of b, positive when b ≥ 0 (a NaN b counts as negative).
double withSignOf(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

bool bracketMinimum(LineCost cost, double& a, double& b, double& c, double& costA, double& costB,
                    double& costC) {
  costA = cost(a);
  costB = cost(b);
  if (costB > costA) {
    std::swap(a, b);
    std::swap(costA, costB);
  }
  c = b + BRACKET_GOLD * (b - a);
  costC = cost(c);
  // Bounded by BRACKET_MAX_STEPS expansion steps, whatever the costs do.
  for (int step = 0; costB > costC; ++step) {
    if (step == BRACKET_MAX_STEPS) return false;
    const double r = (b - a) * (costB - costC);
    const double q = (b - c) * (costB - costA);
    // The denominator's magnitude is rounded to single precision before the
    // floor is applied; the floor keeps u finite when a, b, c are collinear
    // in cost.
    float magnitude = static_cast<float>(std::fabs(q - r));
    if (!(magnitude > BRACKET_TINY)) magnitude = BRACKET_TINY;
    const double denominator = 2.0 * withSignOf(static_cast<double>(magnitude), q - r);
    double u = b - ((b - c) * q - (b - a) * r) / denominator;
    const double ulim = b + BRACKET_LIMIT * (c - b);
    double costU;
    if ((b - u) * (u - c) > 0.0) {
      // The parabola's vertex lies between b and c.
      costU = cost(u);
      if (costU < costC) {
        a = b;
        b = u;
        costA = costB;
        costB = costU;
        return true;
      }
      if (costU > costB) {
        c = u;
        costC = costU;
        return true;
      }
      u = c + BRACKET_GOLD * (c - b);
      costU = cost(u);
    } else if ((c - u) * (u - ulim) > 0.0) {
      // Between c and the extrapolation limit.
      costU = cost(u);
      if (costU < costC) {
        b = c;
        c = u;
        u = c + BRACKET_GOLD * (c - b);
        costB = costC;
        costC = costU;
        costU = cost(u);
      }
    } else if ((u - ulim) * (ulim - c) > 0.0) {
      // Beyond the limit: stop there.
      u = ulim;
      costU = cost(u);
    } else {
      u = c + BRACKET_GOLD * (c - b);
      costU = cost(u);
    }
    a = b;
    b = c;
    c = u;
    costA = costB;
    costB = costC;
    costC = costU;
  }
  return true;
}

double brentMinimize(LineCost cost, double a, double b, double c, double tol, double& tMin) {
  double lo = a < c ? a : c;
  double hi = a > c ? a : c;
  double x = b, w = b, v = b;
  double costX = cost(b);
  double costW = costX, costV = costX;
  double e = 0.0;  // the step before last
  double d = 0.0;  // the last step
  // Bounded by BRENT_MAX_ITERATIONS, converged or not (NaN costs included).
  for (int iteration = 1; iteration <= BRENT_MAX_ITERATIONS; ++iteration) {
    const double xm = (lo + hi) / 2.0;
    const double tol1 = tol * std::fabs(x) + BRENT_ZEPS;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - xm) <= tol2 - (hi - lo) / 2.0) {
      tMin = x;
      return costX;
    }
    bool golden = true;
    if (std::fabs(e) > tol1) {
      // Parabola through x, w and v.
      const double r = (x - w) * (costX - costV);
      double q = (x - v) * (costX - costW);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::fabs(q);
      const double etemp = e;
      e = d;
      // Accepted only when it moves less than half the step before last and
      // lands inside the interval.
      if (!(std::fabs(p) >= std::fabs(q * etemp / 2.0) || p <= q * (lo - x) || p >= q * (hi - x))) {
        golden = false;
        d = p / q;
        const double u = x + d;
        if (u - lo < tol2 || hi - u < tol2) d = withSignOf(tol1, xm - x);
      }
    }
    if (golden) {
      e = x >= xm ? lo - x : hi - x;
      d = BRENT_CGOLD * e;
    }
    // Never step by less than tol1.
    const double u = std::fabs(d) >= tol1 ? x + d : x + withSignOf(tol1, d);
    const double costU = cost(u);
    if (costU <= costX) {
      if (u >= x)
        lo = x;
      else
        hi = x;
      v = w;
      w = x;
      x = u;
      costV = costW;
      costW = costX;
      costX = costU;
    } else {
      if (u < x)
        lo = u;
      else
        hi = u;
      if (costU <= costW || w == x) {
        v = w;
        w = u;
        costV = costW;
        costW = costU;
      } else if (costU <= costV || v == x || v == w) {
        v = u;
        costV = costU;
      }
    }
  }
  tMin = x;
  return costX;
}

}  // namespace robustfit
