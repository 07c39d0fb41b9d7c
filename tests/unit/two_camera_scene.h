// Two pinhole cameras looking at a scene, for the two-view tests: the true
// fundamental matrix and plane homographies from the cameras, and matches
// projected from 3-D points (in a box, or on a plane) with optional noise,
// all from a seeded std::mt19937. Written from the camera model alone, apart
// from the estimators' code.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace robustfit {
namespace testing_support {

// Column-major 3 × 3 products.
inline void product3(const double* a, const double* b, double* c) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      c[i + 3 * j] = a[i] * b[3 * j] + a[i + 3] * b[1 + 3 * j] + a[i + 6] * b[2 + 3 * j];
}

inline void times3(const double* a, const double* x, double* y) {
  for (int i = 0; i < 3; ++i) y[i] = a[i] * x[0] + a[i + 3] * x[1] + a[i + 6] * x[2];
}

inline void unitFrobenius(double* m) {
  double s = 0.0;
  for (int e = 0; e < 9; ++e) s += m[e] * m[e];
  s = std::sqrt(s);
  for (int e = 0; e < 9; ++e) m[e] /= s;
}

// ‖a − b‖ or ‖a + b‖, the smaller, for unit-Frobenius a and b (3 × 3
// matrices known up to sign).
inline double distanceUpToSign(const double* a, const double* b) {
  double minus = 0.0, plus = 0.0;
  for (int e = 0; e < 9; ++e) {
    minus += (a[e] - b[e]) * (a[e] - b[e]);
    plus += (a[e] + b[e]) * (a[e] + b[e]);
  }
  return std::sqrt(std::fmin(minus, plus));
}

// Camera 1 is K·[I | 0], camera 2 is K·[R | t]: a point X of camera 1's
// frame is R·X + t in camera 2's.
struct TwoCameras {
  double k[9] = {800, 0, 0, 0, 800, 0, 320, 240, 1};
  double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {1, 0, 0};

  // K⁻¹ of K = [f 0 cx; 0 f cy; 0 0 1].
  void inverseK(double* ki) const {
    const double f = k[0], cx = k[6], cy = k[7];
    const double v[9] = {1 / f, 0, 0, 0, 1 / f, 0, -cx / f, -cy / f, 1};
    for (int e = 0; e < 9; ++e) ki[e] = v[e];
  }
  // F = K⁻ᵀ·[t]×·R·K⁻¹, unit Frobenius norm.
  void fundamental(double* f) const {
    const double tx[9] = {0, t[2], -t[1], -t[2], 0, t[0], t[1], -t[0], 0};
    double ki[9], kit[9], e[9], a[9];
    inverseK(ki);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) kit[i + 3 * j] = ki[j + 3 * i];
    product3(tx, r, e);
    product3(e, ki, a);
    product3(kit, a, f);
    unitFrobenius(f);
  }
  // The homography of the plane nᵀ·X = d (camera 1's frame):
  // K·(R + t·nᵀ/d)·K⁻¹, unit Frobenius norm.
  void planeHomography(const double* n, double d, double* h) const {
    double m[9], ki[9], a[9];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) m[i + 3 * j] = r[i + 3 * j] + t[i] * n[j] / d;
    inverseK(ki);
    product3(m, ki, a);
    product3(k, a, h);
    unitFrobenius(h);
  }
  // Pixels of X in both cameras; false when X is not in front of both.
  bool project(const double* x, double* p1, double* p2) const {
    double y[3], q1[3], q2[3];
    times3(r, x, y);
    for (int i = 0; i < 3; ++i) y[i] += t[i];
    if (!(x[2] > 0.0) || !(y[2] > 0.0)) return false;
    times3(k, x, q1);
    times3(k, y, q2);
    p1[0] = q1[0] / q1[2];
    p1[1] = q1[1] / q1[2];
    p2[0] = q2[0] / q2[2];
    p2[1] = q2[1] / q2[2];
    return true;
  }
};

// The rotation by `angle` about the unit `axis` (Rodrigues).
inline void rotation(const double* axis, double angle, double* r) {
  const double c = std::cos(angle), s = std::sin(angle), x = axis[0], y = axis[1], z = axis[2];
  const double m[9] = {c + x * x * (1 - c),     y * x * (1 - c) + z * s, z * x * (1 - c) - y * s,
                       x * y * (1 - c) - z * s, c + y * y * (1 - c),     z * y * (1 - c) + x * s,
                       x * z * (1 - c) + y * s, y * z * (1 - c) - x * s, c + z * z * (1 - c)};
  for (int e = 0; e < 9; ++e) r[e] = m[e];
}

// Cameras 1.5 units apart at most (a baseline of 0.3 to 1.5), the second
// turned by up to 15° about a random axis, both with focal length 600 to
// 1200 pixels and the principal point at (cx, cy).
inline TwoCameras randomCameras(std::mt19937& rng, double cx = 320, double cy = 240) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  TwoCameras c;
  const double f = 600 + 600 * uniform(rng);
  const double k[9] = {f, 0, 0, 0, f, 0, cx, cy, 1};
  for (int e = 0; e < 9; ++e) c.k[e] = k[e];
  double axis[3] = {gauss(rng), gauss(rng), gauss(rng)};
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (double& a : axis) a /= length;
  rotation(axis, (15.0 * uniform(rng)) * std::acos(-1.0) / 180.0, c.r);
  double t[3] = {gauss(rng), 0.3 * gauss(rng), 0.3 * gauss(rng)};
  const double tl = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  const double baseline = 0.3 + 1.2 * uniform(rng);
  for (int i = 0; i < 3; ++i) c.t[i] = baseline * t[i] / tl;
  return c;
}

// One match in pixels.
struct Row {
  double x1, y1, x2, y2;
};

// Matches as the estimators take them: x1, x2 n × 2 column-major.
struct Matches {
  int n = 0;
  std::vector<double> x1, x2;
  double x(int i) const { return x1[static_cast<std::size_t>(i)]; }
  double y(int i) const { return x1[static_cast<std::size_t>(i + n)]; }
  double u(int i) const { return x2[static_cast<std::size_t>(i)]; }
  double v(int i) const { return x2[static_cast<std::size_t>(i + n)]; }
};

inline Matches matchesOf(const std::vector<Row>& rows) {
  Matches m;
  m.n = static_cast<int>(rows.size());
  m.x1.resize(2 * rows.size());
  m.x2.resize(2 * rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    m.x1[i] = rows[i].x1;
    m.x1[i + rows.size()] = rows[i].y1;
    m.x2[i] = rows[i].x2;
    m.x2[i + rows.size()] = rows[i].y2;
  }
  return m;
}

// The match of X (camera 1's frame) with Gaussian pixel noise, when both
// cameras see it.
inline bool addProjected(const TwoCameras& c, const double* x, double sigma,
                         std::normal_distribution<double>& noise, std::mt19937& rng,
                         std::vector<Row>& rows) {
  double p1[2], p2[2];
  if (!c.project(x, p1, p2)) return false;
  if (sigma > 0.0)
    for (int i = 0; i < 2; ++i) {
      p1[i] += noise(rng);
      p2[i] += noise(rng);
    }
  rows.push_back({p1[0], p1[1], p2[0], p2[1]});
  return true;
}

// `count` points uniform in the box [−2, 2] × [−1.5, 1.5] × [4, 10] of
// camera 1's frame that both cameras see, with Gaussian pixel noise.
inline void addBoxPoints(const TwoCameras& c, int count, double sigma, std::mt19937& rng,
                         std::vector<Row>& rows) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int added = 0; added < count;) {
    const double x[3] = {4 * uniform(rng) - 2, 3 * uniform(rng) - 1.5, 4 + 6 * uniform(rng)};
    if (addProjected(c, x, sigma, noise, rng, rows)) ++added;
  }
}

// `count` points of the plane nᵀ·X = d within the box's x and y range.
inline void addPlanePoints(const TwoCameras& c, const double* normal, double d, int count,
                           double sigma, std::mt19937& rng, std::vector<Row>& rows) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, sigma);
  for (int added = 0; added < count;) {
    double x[3] = {4 * uniform(rng) - 2, 3 * uniform(rng) - 1.5, 0.0};
    x[2] = (d - normal[0] * x[0] - normal[1] * x[1]) / normal[2];
    if (addProjected(c, x, sigma, noise, rng, rows)) ++added;
  }
}

// |x2ᵀ·F·x1| over the length of its gradient in the four coordinates.
inline double epipolarSampson(const double* f, double x1, double y1, double x2, double y2) {
  const double p[3] = {x1, y1, 1.0}, q[3] = {x2, y2, 1.0};
  double fp[3], ftq[3];
  for (int r = 0; r < 3; ++r) {
    fp[r] = f[r] * p[0] + f[r + 3] * p[1] + f[r + 6] * p[2];
    ftq[r] = f[3 * r] * q[0] + f[3 * r + 1] * q[1] + f[3 * r + 2] * q[2];
  }
  const double e = q[0] * fp[0] + q[1] * fp[1] + q[2] * fp[2];
  return std::fabs(e) /
         std::sqrt(fp[0] * fp[0] + fp[1] * fp[1] + ftq[0] * ftq[0] + ftq[1] * ftq[1]);
}

// The distance in image 2 from x2 to H·x1.
inline double transferError(const double* h, double x1, double y1, double x2, double y2) {
  const double p[3] = {x1, y1, 1.0};
  double q[3];
  times3(h, p, q);
  return std::hypot(q[0] / q[2] - x2, q[1] / q[2] - y2);
}

}  // namespace testing_support
}  // namespace robustfit
