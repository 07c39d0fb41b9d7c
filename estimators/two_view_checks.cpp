// The two-view models' checks: rank and orientation of a homography, the
// oriented epipolar constraint, the dominant-plane test and the
// plane-and-parallax solver.
#include "estimators/two_view_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/matrix.h"
#include "estimators/dense_solvers.h"
#include "estimators/fundamental_problem.h"
#include "estimators/subset_sampler.h"
#include "estimators/two_view.h"

namespace robustfit {
namespace {

// |x2 × e2|², in normalised coordinates (|x2| ≥ 1), at or below which a
// match sits on the epipole and says nothing about the plane.
constexpr double AT_EPIPOLE = 1e-12;
// |det| of three matches' normalised points [u v 1] (twice their
// triangle's area) at or below which they are collinear.
constexpr double COLLINEAR_TRIPLE = 1e-10;
// Draws of triples per trial allowed before collinear ones end the search.
constexpr int DRAWS_PER_TRIAL = 10;
// Least-squares re-fits of the plane after each new best.
constexpr int PLANE_REFITS = 5;
// sin of the angle between H·x1 and x2 (as 3-vectors) at or below which a
// match lies on the plane, and between the two matches' lines at or below
// which they coincide.
constexpr double NO_PARALLAX = 1e-12;

[[noreturn]] void fail(const char* function, const char* id, const std::string& message) {
  throw std::invalid_argument(std::string(function) + ":" + id + ": " + message);
}

void requireMatches(const char* function, const double* x1, const double* x2, int pointCount) {
  if (!x1 || !x2) fail(function, "nullInput", "x1 and x2 must be given");
  if (pointCount < 1)
    fail(function, "badSize",
         "pointCount must be at least 1; got " + std::to_string(pointCount) + ".");
  const Index coordinates = 2 * Index{pointCount};
  for (const double* x : {x1, x2}) {
    if (allFinite(x, coordinates)) continue;
    Index e = 0;
    while (std::isfinite(x[e])) ++e;
    fail(function, "notFinite",
         std::string(x == x1 ? "x1" : "x2") + " must be finite; got " + std::to_string(x[e]) +
             " in row " + std::to_string(e % pointCount) + ", column " +
             std::to_string(e / pointCount) + " (0-based).");
  }
}

void requireMatrix(const char* function, const char* name, const double* m) {
  if (!m) fail(function, "nullInput", std::string(name) + " must be given");
  if (!allFinite(m, 9)) fail(function, "notFinite", std::string(name) + " must be finite");
}

bool isInlier(const unsigned char* inliers, int i) { return !inliers || inliers[i] != 0; }

// The inliers' normalising similarities of both images and their inverses;
// every point's when there are no inliers.
struct Frames {
  double t1[9], t2[9], inverse1[9], inverse2[9];
};

Frames framesOf(const double* x1, const double* x2, int n, const unsigned char* inliers,
                int inlierCount) {
  std::vector<double> weights(static_cast<std::size_t>(n), 1.0);
  if (inlierCount > 0)
    for (int i = 0; i < n; ++i) weights[static_cast<std::size_t>(i)] = isInlier(inliers, i);
  Frames frames;
  normalisingTransform(x1, n, weights.data(), frames.t1);
  normalisingTransform(x2, n, weights.data(), frames.t2);
  // Similarities with a positive scale: always invertible.
  invert3(frames.t1, frames.inverse1);
  invert3(frames.t2, frames.inverse2);
  return frames;
}

// Variance ratio (smallest over largest) of the inliers of one image at or
// below which they lie on a line.
constexpr double COLLINEAR_SPREAD = 1e-12;

// The affine map [W, −W·c; 0 0 1] taking the inliers (every point when the
// mask is null) of one image to centroid 0 and unit covariance, W = Σ^(−1/2);
// false when they lie on a line or at one place.
bool whiteningFrame(const double* x, int n, const unsigned char* inliers, double* t) {
  double cx = 0.0, cy = 0.0, count = 0.0;
  for (int i = 0; i < n; ++i)
    if (isInlier(inliers, i)) {
      cx += x[i];
      cy += x[i + n];
      count += 1.0;
    }
  if (count == 0.0) return false;
  cx /= count;
  cy /= count;
  double sxx = 0.0, sxy = 0.0, syy = 0.0;
  for (int i = 0; i < n; ++i)
    if (isInlier(inliers, i)) {
      const double dx = x[i] - cx, dy = x[i + n] - cy;
      sxx += dx * dx;
      sxy += dx * dy;
      syy += dy * dy;
    }
  sxx /= count;
  sxy /= count;
  syy /= count;
  // Σ's eigenvalues l1 ≥ l2 and the unit eigenvector (ex, ey) of l1.
  const double mean = 0.5 * (sxx + syy), half = 0.5 * (sxx - syy);
  const double radius = std::hypot(half, sxy);
  const double l1 = mean + radius, l2 = mean - radius;
  if (!(l1 > 0.0) || !(l2 > COLLINEAR_SPREAD * l1)) return false;
  double ex = 1.0, ey = 0.0;
  if (radius > 0.0) {
    // The eigenvector at angle φ with tan 2φ = 2·sxy / (sxx − syy).
    const double phi = 0.5 * std::atan2(sxy, half);
    ex = std::cos(phi);
    ey = std::sin(phi);
  }
  // W = e·eᵀ/√l1 + e⊥·e⊥ᵀ/√l2.
  const double a1 = 1.0 / std::sqrt(l1), a2 = 1.0 / std::sqrt(l2);
  const double w00 = a1 * ex * ex + a2 * ey * ey, w11 = a1 * ey * ey + a2 * ex * ex;
  const double w01 = (a1 - a2) * ex * ey;
  const double frame[9] = {w00, w01, 0.0, w01, w11, 0.0, -(w00 * cx + w01 * cy),
                           -(w01 * cx + w11 * cy), 1.0};
  std::copy(frame, frame + 9, t);
  return true;
}

int countInliers(const unsigned char* inliers, int n) {
  if (!inliers) return n;
  int count = 0;
  for (int i = 0; i < n; ++i) count += inliers[i] != 0;
  return count;
}

void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void apply3(const double* m, const double* x, double* y) {
  for (int r = 0; r < 3; ++r) y[r] = m[r] * x[0] + m[r + 3] * x[1] + m[r + 6] * x[2];
}

// [e]× as a column-major matrix: [e]×·x = e × x.
void crossMatrix(const double* e, double* m) {
  const double v[9] = {0, e[2], -e[1], -e[2], 0, e[0], e[1], -e[0], 0};
  std::copy(v, v + 9, m);
}

// The left singular vector of the least singular value of the 3 × 3 m
// (any sign): the right one of mᵀ.
bool leftNullVector(const double* m, double* e) {
  double mt[9];
  transpose3(m, mt);
  return leastRightSingularVector3(mt, e);
}

// The Sampson distance of a match from H in the four coordinates (pixels):
// the first-order distance to the nearest match H maps exactly.
double homographySampson(const double* h, double x1, double y1, double x2, double y2) {
  const double a = h[0] * x1 + h[3] * y1 + h[6];
  const double b = h[1] * x1 + h[4] * y1 + h[7];
  const double c = h[2] * x1 + h[5] * y1 + h[8];
  const double e1 = y2 * c - b, e2 = a - x2 * c;
  // The residuals' gradients over (x1, y1, x2, y2): (j1x, j1y, 0, c) and
  // (j2x, j2y, −c, 0).
  const double j1x = y2 * h[2] - h[1], j1y = y2 * h[5] - h[4];
  const double j2x = h[0] - x2 * h[2], j2y = h[3] - x2 * h[5];
  const double s11 = j1x * j1x + j1y * j1y + c * c, s22 = j2x * j2x + j2y * j2y + c * c;
  const double s12 = j1x * j2x + j1y * j2y;
  const double det = s11 * s22 - s12 * s12;
  if (!(det > 0.0)) return std::numeric_limits<double>::infinity();
  return std::sqrt(std::max(0.0, (s22 * e1 * e1 - 2.0 * s12 * e1 * e2 + s11 * e2 * e2) / det));
}

// One inlier's equation in v, in normalised coordinates: point u1 of image
// 1, and |c|², c·d for c = u2 × e2, d = u2 × A·u1.
struct PlaneEquation {
  int index;
  double u1[3];
  double cc, cd;
};

}  // namespace

HomographyDegeneracy homographyDegeneracy(const double* h, const double* x1, const double* x2,
                                          int pointCount, const unsigned char* inliers) {
  const char* name = "homographyDegeneracy";
  requireMatrix(name, "h", h);
  requireMatches(name, x1, x2, pointCount);
  HomographyDegeneracy out;
  out.inlierCount = countInliers(inliers, pointCount);
  const unsigned char* frameMask = out.inlierCount > 0 ? inliers : nullptr;
  double w1[9], w2[9], inverse1[9];
  if (whiteningFrame(x1, pointCount, frameMask, w1) &&
      whiteningFrame(x2, pointCount, frameMask, w2) && invert3(w1, inverse1)) {
    double temp[9], hn[9], u[9], s[3];
    multiply3(h, inverse1, temp);
    multiply3(w2, temp, hn);
    if (leftSingularVectors(hn, 3, 3, u, s) && s[0] > 0.0) out.singularRatio = s[2] / s[0];
  }
  out.nearlySingular = !(out.singularRatio >= HOMOGRAPHY_MIN_SINGULAR_RATIO);
  int positive = 0, negative = 0, zero = 0;
  for (int i = 0; i < pointCount; ++i) {
    if (!isInlier(inliers, i)) continue;
    const double w = h[2] * x1[i] + h[5] * x1[i + pointCount] + h[8];
    positive += w > 0.0;
    negative += w < 0.0;
    zero += w == 0.0;
  }
  out.orientationViolations = std::min(positive, negative) + zero;
  return out;
}

bool homographyIsDegenerate(const double* h, const double* x1, const double* x2, int pointCount,
                            const unsigned char* inliers, int allowedViolations) {
  if (allowedViolations < 0)
    fail("homographyIsDegenerate", "badValue",
         "allowedViolations must be at least 0; got " + std::to_string(allowedViolations) + ".");
  const HomographyDegeneracy d = homographyDegeneracy(h, x1, x2, pointCount, inliers);
  return d.nearlySingular || d.orientationViolations > allowedViolations;
}

int orientedEpipolarViolations(const double* f, const double* x1, const double* x2,
                               int pointCount, const unsigned char* inliers) {
  const char* name = "orientedEpipolarViolations";
  requireMatrix(name, "f", f);
  requireMatches(name, x1, x2, pointCount);
  const Frames frames =
      framesOf(x1, x2, pointCount, inliers, countInliers(inliers, pointCount));
  // e2 from Fn = T2⁻ᵀ·F·T1⁻¹, whose entries are of one size: e2 = T2⁻¹·e2n.
  double temp[9], fn[9], inverse2t[9], e2n[3], e2[3];
  transpose3(frames.inverse2, inverse2t);
  multiply3(f, frames.inverse1, temp);
  multiply3(inverse2t, temp, fn);
  if (!leftNullVector(fn, e2n)) return 0;
  apply3(frames.inverse2, e2n, e2);
  int positive = 0, negative = 0;
  for (int i = 0; i < pointCount; ++i) {
    if (!isInlier(inliers, i)) continue;
    const double p1[3] = {x1[i], x1[i + pointCount], 1.0};
    const double p2[3] = {x2[i], x2[i + pointCount], 1.0};
    double line[3], side[3];
    apply3(f, p1, line);
    cross3(e2, p2, side);
    const double s = dot3(side, line);
    positive += s > 0.0;
    negative += s < 0.0;
  }
  return std::min(positive, negative);
}

DominantPlane planeDominates(const double* f, const double* x1, const double* x2, int pointCount,
                             const unsigned char* inliers, double threshold, double minShare,
                             std::uint64_t seed) {
  const char* name = "planeDominates";
  requireMatrix(name, "f", f);
  requireMatches(name, x1, x2, pointCount);
  if (!(threshold > 0.0) || !std::isfinite(threshold))
    fail(name, "badValue",
         "threshold must be a finite number of pixels above 0; got " + std::to_string(threshold) +
             ".");
  if (!(minShare > 0.0 && minShare <= 1.0))
    fail(name, "badValue",
         "minShare must lie in (0, 1]; got " + std::to_string(minShare) + ".");

  DominantPlane out;
  out.homography.assign(9, 0.0);
  out.planeInliers.assign(static_cast<std::size_t>(pointCount), 0);
  out.inlierCount = countInliers(inliers, pointCount);
  if (out.inlierCount < 3) return out;
  const Frames frames = framesOf(x1, x2, pointCount, inliers, out.inlierCount);

  // A = [e2n]×·Fn in the inliers' frames, Fn = T2⁻ᵀ·F·T1⁻¹.
  double temp[9], fn[9], inverse2t[9], e2[3], a[9], ex[9];
  transpose3(frames.inverse2, inverse2t);
  multiply3(f, frames.inverse1, temp);
  multiply3(inverse2t, temp, fn);
  if (!leftNullVector(fn, e2)) return out;
  crossMatrix(e2, ex);
  multiply3(ex, fn, a);

  std::vector<PlaneEquation> equations;
  equations.reserve(static_cast<std::size_t>(out.inlierCount));
  const double* t1 = frames.t1;
  const double* t2 = frames.t2;
  for (int i = 0; i < pointCount; ++i) {
    if (!isInlier(inliers, i)) continue;
    PlaneEquation q;
    q.index = i;
    q.u1[0] = t1[0] * x1[i] + t1[6];
    q.u1[1] = t1[4] * x1[i + pointCount] + t1[7];
    q.u1[2] = 1.0;
    const double u2[3] = {t2[0] * x2[i] + t2[6], t2[4] * x2[i + pointCount] + t2[7], 1.0};
    double c[3], au1[3], d[3];
    cross3(u2, e2, c);
    apply3(a, q.u1, au1);
    cross3(u2, au1, d);
    q.cc = dot3(c, c);
    q.cd = dot3(c, d);
    if (q.cc > AT_EPIPOLE * dot3(u2, u2)) equations.push_back(q);
  }
  const int usable = static_cast<int>(equations.size());
  if (usable < 3) return out;

  // H in pixels for the plane v: T2⁻¹·(A − e2n·vᵀ)·T1, unit Frobenius norm.
  const auto homographyOf = [&](const double* v, double* h) {
    double hn[9], product[9];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) hn[r + 3 * c] = a[r + 3 * c] - e2[r] * v[c];
    multiply3(hn, t1, product);
    multiply3(frames.inverse2, product, h);
    normaliseFrobenius(h);
  };
  std::vector<unsigned char> mask(static_cast<std::size_t>(pointCount), 0);
  const auto support = [&](const double* h, std::vector<unsigned char>& into) {
    int count = 0;
    for (int i = 0; i < pointCount; ++i) {
      const bool on = isInlier(inliers, i) &&
                      homographySampson(h, x1[i], x1[i + pointCount], x2[i],
                                        x2[i + pointCount]) <= threshold;
      into[static_cast<std::size_t>(i)] = on;
      count += on;
    }
    return count;
  };
  // v minimising Σ‖c·(u1ᵀ·v) − d‖² over the plane's usable inliers: the
  // normal equations Σ|c|²·u1·u1ᵀ·v = Σ(c·d)·u1.
  const auto refitPlane = [&](const std::vector<unsigned char>& on, double* v) {
    double normal[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, right[3] = {0, 0, 0}, inverse[9];
    for (const PlaneEquation& q : equations) {
      if (!on[static_cast<std::size_t>(q.index)]) continue;
      for (int c = 0; c < 3; ++c) {
        right[c] += q.cd * q.u1[c];
        for (int r = 0; r < 3; ++r) normal[r + 3 * c] += q.cc * q.u1[r] * q.u1[c];
      }
    }
    if (!invert3(normal, inverse)) return false;
    apply3(inverse, right, v);
    return allFinite(v, 3);
  };

  SubsetSampler sampler(seed);
  int needed = trialsNeeded(minShare, 3, PLANE_CONFIDENCE, PLANE_MAX_TRIALS);
  double bestH[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  int best = 0;
  for (int draws = 0; out.trials < needed && draws < DRAWS_PER_TRIAL * PLANE_MAX_TRIALS;
       ++draws) {
    int triple[3];
    sampler.draw(usable, 3, triple);
    // v = M⁻¹·b, M's rows the three points u1ᵀ, b = (c·d)/|c|².
    double m[9], b[3], inverse[9], v[3];
    for (int r = 0; r < 3; ++r) {
      const PlaneEquation& q = equations[static_cast<std::size_t>(triple[r])];
      for (int c = 0; c < 3; ++c) m[r + 3 * c] = q.u1[c];
      b[r] = q.cd / q.cc;
    }
    const double det = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
                       m[6] * (m[1] * m[5] - m[4] * m[2]);
    if (!(std::fabs(det) > COLLINEAR_TRIPLE) || !invert3(m, inverse)) continue;
    apply3(inverse, b, v);
    ++out.trials;
    double h[9];
    homographyOf(v, h);
    int count = support(h, mask);
    if (count <= best) continue;
    // Local optimisation: the plane re-fitted to its own inliers while that
    // does not lose any.
    for (int refit = 0; refit < PLANE_REFITS; ++refit) {
      double refined[3], hRefined[9];
      if (!refitPlane(mask, refined)) break;
      homographyOf(refined, hRefined);
      std::vector<unsigned char> refinedMask(mask.size());
      const int refinedCount = support(hRefined, refinedMask);
      if (refinedCount < count) break;
      const bool grew = refinedCount > count;
      std::copy(hRefined, hRefined + 9, h);
      mask.swap(refinedMask);
      count = refinedCount;
      if (!grew) break;
    }
    if (count <= best) continue;
    best = count;
    std::copy(h, h + 9, bestH);
    out.planeInliers = mask;
    needed = trialsNeeded(std::max(minShare, static_cast<double>(best) / out.inlierCount), 3,
                          PLANE_CONFIDENCE, PLANE_MAX_TRIALS);
  }
  if (best == 0) return out;
  // The sign that puts the plane's inliers in front of H: w > 0 for most.
  int positive = 0;
  for (int i = 0; i < pointCount; ++i)
    if (out.planeInliers[static_cast<std::size_t>(i)])
      positive += bestH[2] * x1[i] + bestH[5] * x1[i + pointCount] + bestH[8] > 0.0;
  if (2 * positive < best)
    for (double& e : bestH) e = -e;
  std::copy(bestH, bestH + 9, out.homography.begin());
  out.planeCount = best;
  out.share = static_cast<double>(best) / out.inlierCount;
  out.dominates = out.share >= minShare;
  return out;
}

bool fundamentalFromPlaneAndParallax(const double* h, const double* x1, const double* x2,
                                     int pointCount, int first, int second, double* f) {
  const char* name = "fundamentalFromPlaneAndParallax";
  requireMatrix(name, "h", h);
  if (!x1 || !x2 || !f) fail(name, "nullInput", "x1, x2 and f must be given");
  if (pointCount < 2)
    fail(name, "badSize",
         "pointCount must be at least 2; got " + std::to_string(pointCount) + ".");
  for (const int index : {first, second})
    if (index < 0 || index >= pointCount)
      fail(name, "badIndex",
           "first and second must lie in 0 ... " + std::to_string(pointCount - 1) + "; got " +
               std::to_string(index) + ".");
  if (first == second)
    fail(name, "badIndex", "first and second must differ; got " + std::to_string(first) +
                               " twice.");
  // The line through H·x1 and x2 of each match, of unit length.
  double lines[2][3];
  for (int k = 0; k < 2; ++k) {
    const int i = k == 0 ? first : second;
    const double p1[3] = {x1[i], x1[i + pointCount], 1.0};
    const double p2[3] = {x2[i], x2[i + pointCount], 1.0};
    if (!allFinite(p1, 3) || !allFinite(p2, 3)) return false;
    double mapped[3];
    apply3(h, p1, mapped);
    cross3(mapped, p2, lines[k]);
    const double length = std::sqrt(dot3(lines[k], lines[k]));
    if (!(length > NO_PARALLAX * std::sqrt(dot3(mapped, mapped) * dot3(p2, p2)))) return false;
    for (double& l : lines[k]) l /= length;
  }
  double e2[3], ex[9], candidate[9];
  cross3(lines[0], lines[1], e2);
  if (!(std::sqrt(dot3(e2, e2)) > NO_PARALLAX)) return false;
  crossMatrix(e2, ex);
  multiply3(ex, h, candidate);
  scaleFundamental(candidate);
  if (!allFinite(candidate, 9)) return false;
  std::copy(candidate, candidate + 9, f);
  return true;
}

}  // namespace robustfit
