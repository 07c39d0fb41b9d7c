// Synthetic data for the estimator tests: a known model, inliers with
// Gaussian noise of a known scale, uniform outliers, all from a seeded
// std::mt19937; and the tests' own residuals (distances, Sampson distances)
// to judge a fitted model by, written apart from the estimators' code.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace robustfit {
namespace testing_support {

// n points as rows of an n × columns column-major array (for matches the
// columns are x1, y1, x2, y2), which rows are inliers, and the truth.
struct Scene {
  int n = 0, columns = 0;
  std::vector<double> data;
  std::vector<unsigned char> inlier;
  double sigma = 0.0;  // noise standard deviation, in the model's units
  // Hyperplanes: normal then offset. Subspaces: normals (d × k), then a
  // point on the subspace (d). Two-view models: the 3 × 3 matrix.
  std::vector<double> truth;
  double& at(int row, int column) { return data[static_cast<std::size_t>(row + column * n)]; }
  double at(int row, int column) const { return data[static_cast<std::size_t>(row + column * n)]; }
  const double* x1() const { return data.data(); }
  const double* x2() const { return data.data() + 2 * static_cast<std::size_t>(n); }
};

inline double dot(const double* a, const double* b, int d) {
  double s = 0.0;
  for (int i = 0; i < d; ++i) s += a[i] * b[i];
  return s;
}

// Points near the hyperplane normalᵀ·x = offset (normal of unit length):
// uniform points of the unit cube projected onto it, then isotropic noise;
// the outliers are uniform in the unit cube and come first.
inline Scene hyperplaneScene(std::vector<double> normal, double offset, int inliers, int outliers,
                             double sigma, unsigned seed) {
  const int d = static_cast<int>(normal.size());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, sigma);
  Scene s;
  s.n = inliers + outliers;
  s.columns = d;
  s.data.assign(static_cast<std::size_t>(s.n) * d, 0.0);
  s.sigma = sigma;
  std::vector<double> x(static_cast<std::size_t>(d));
  for (int i = 0; i < s.n; ++i) {
    for (double& v : x) v = uniform(rng);
    const bool in = i >= outliers;
    if (in) {
      const double e = dot(x.data(), normal.data(), d) - offset;
      for (int j = 0; j < d; ++j)
        x[static_cast<std::size_t>(j)] += noise(rng) - e * normal[static_cast<std::size_t>(j)];
    }
    for (int j = 0; j < d; ++j) s.at(i, j) = x[static_cast<std::size_t>(j)];
    s.inlier.push_back(in);
  }
  s.truth = normal;
  s.truth.push_back(offset);
  return s;
}

// Orthonormal columns (d × count) by Gram–Schmidt of Gaussian vectors.
inline std::vector<double> randomOrthonormal(int d, int count, std::mt19937& rng) {
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> q(static_cast<std::size_t>(d) * count);
  for (int c = 0; c < count; ++c) {
    double* v = q.data() + static_cast<std::size_t>(c) * d;
    for (int r = 0; r < d; ++r) v[r] = gauss(rng);
    for (int pass = 0; pass < 2; ++pass)
      for (int p = 0; p < c; ++p) {
        const double* u = q.data() + static_cast<std::size_t>(p) * d;
        const double a = dot(u, v, d);
        for (int r = 0; r < d; ++r) v[r] -= a * u[r];
      }
    const double length = std::sqrt(dot(v, v, d));
    for (int r = 0; r < d; ++r) v[r] /= length;
  }
  return q;
}

// Points near a random dim-dimensional affine subspace of R^d through
// `point` (within ±0.5 of it along each basis direction) with isotropic noise
// in all d coordinates; uniform outliers in the unit cube come first.
// truth: the d × (d − dim) normals, then the point.
inline Scene subspaceScene(int d, int dim, int inliers, int outliers, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, sigma);
  const std::vector<double> q = randomOrthonormal(d, d, rng);  // basis, then normals
  std::vector<double> point(static_cast<std::size_t>(d));
  for (double& v : point) v = 0.3 + 0.4 * uniform(rng);
  Scene s;
  s.n = inliers + outliers;
  s.columns = d;
  s.data.assign(static_cast<std::size_t>(s.n) * d, 0.0);
  s.sigma = sigma;
  for (int i = 0; i < s.n; ++i) {
    const bool in = i >= outliers;
    for (int j = 0; j < d; ++j) s.at(i, j) = in ? point[static_cast<std::size_t>(j)] : uniform(rng);
    if (!in) {
      s.inlier.push_back(0);
      continue;
    }
    for (int b = 0; b < dim; ++b) {
      const double t = uniform(rng) - 0.5;
      for (int j = 0; j < d; ++j) s.at(i, j) += t * q[static_cast<std::size_t>(j + b * d)];
    }
    for (int j = 0; j < d; ++j) s.at(i, j) += noise(rng);
    s.inlier.push_back(1);
  }
  s.truth.assign(q.begin() + static_cast<std::ptrdiff_t>(dim) * d, q.end());
  s.truth.insert(s.truth.end(), point.begin(), point.end());
  return s;
}

// Column-major 3 × 3 helpers.
inline void apply3(const double* h, double x, double y, double& u, double& v) {
  const double w = h[2] * x + h[5] * y + h[8];
  u = (h[0] * x + h[3] * y + h[6]) / w;
  v = (h[1] * x + h[4] * y + h[7]) / w;
}

// Matches x2 ~ H·x1 of points uniform in a 1000 × 1000 image, with Gaussian
// noise of sigma pixels in both images; outliers (first) pair uniform points.
inline Scene homographyScene(int inliers, int outliers, double sigma, unsigned seed) {
  const std::vector<double> h = {0.9, -0.04, 1e-4, 0.05, 1.1, 2e-4, 30.0, -20.0, 1.0};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1000.0);
  std::normal_distribution<double> noise(0.0, sigma);
  Scene s;
  s.n = inliers + outliers;
  s.columns = 4;
  s.data.assign(4 * static_cast<std::size_t>(s.n), 0.0);
  s.sigma = sigma;
  for (int i = 0; i < s.n; ++i) {
    const bool in = i >= outliers;
    const double x = uniform(rng), y = uniform(rng);
    double u = uniform(rng), v = uniform(rng);
    if (in) apply3(h.data(), x, y, u, v);
    s.at(i, 0) = x + (in ? noise(rng) : 0.0);
    s.at(i, 1) = y + (in ? noise(rng) : 0.0);
    s.at(i, 2) = u + (in ? noise(rng) : 0.0);
    s.at(i, 3) = v + (in ? noise(rng) : 0.0);
    s.inlier.push_back(in);
  }
  s.truth = h;
  return s;
}

// Two views of scene points in front of both cameras (the second rotated by
// 5° and moved sideways), with Gaussian noise of sigma pixels in both
// images; outliers (first) have their second point uniform in the image.
// truth: the noise-free projections (n × 4, like data) instead of F.
inline Scene fundamentalScene(int inliers, int outliers, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, sigma);
  const double f = 800.0, c = 500.0, a = 5.0 * std::acos(-1.0) / 180.0;
  const double r[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
  const double t[3] = {-0.6, 0.0, 0.0};
  Scene s;
  s.n = inliers + outliers;
  s.columns = 4;
  s.data.assign(4 * static_cast<std::size_t>(s.n), 0.0);
  s.truth.assign(4 * static_cast<std::size_t>(s.n), 0.0);
  s.sigma = sigma;
  for (int i = 0; i < s.n; ++i) {
    const bool in = i >= outliers;
    const double X[3] = {4 * uniform(rng) - 2, 4 * uniform(rng) - 2, 6 + 4 * uniform(rng)};
    double Y[3];
    for (int k = 0; k < 3; ++k) Y[k] = r[k] * X[0] + r[k + 3] * X[1] + r[k + 6] * X[2] + t[k];
    const double p[4] = {f * X[0] / X[2] + c, f * X[1] / X[2] + c, f * Y[0] / Y[2] + c,
                         f * Y[1] / Y[2] + c};
    for (int k = 0; k < 4; ++k) {
      s.truth[static_cast<std::size_t>(i + k * s.n)] = p[k];
      s.at(i, k) = p[k] + noise(rng);
    }
    if (!in) {
      s.at(i, 2) = 1000 * uniform(rng);
      s.at(i, 3) = 1000 * uniform(rng);
    }
    s.inlier.push_back(in);
  }
  return s;
}

// The first-order distance of the match (x1, y1) ↔ (x2, y2), in the four
// coordinates, from the matches that H maps exactly: e = the two rows of
// [x2; 1] × H·[x1; 1] that do not vanish at w, J its derivative, eᵀ(JJᵀ)⁻¹e.
inline double homographySampson(const double* h, double x1, double y1, double x2, double y2) {
  const double p[3] = {x1, y1, 1.0};
  double hp[3];
  for (int r = 0; r < 3; ++r) hp[r] = h[r] * p[0] + h[r + 3] * p[1] + h[r + 6] * p[2];
  const double e[2] = {y2 * hp[2] - hp[1], hp[0] - x2 * hp[2]};
  // Rows of J over (x1, y1, x2, y2).
  const double j1[4] = {y2 * h[2] - h[1], y2 * h[5] - h[4], 0.0, hp[2]};
  const double j2[4] = {h[0] - x2 * h[2], h[3] - x2 * h[5], -hp[2], 0.0};
  const double a = dot(j1, j1, 4), b = dot(j1, j2, 4), d = dot(j2, j2, 4);
  const double det = a * d - b * b;
  return std::sqrt((d * e[0] * e[0] - 2 * b * e[0] * e[1] + a * e[1] * e[1]) / det);
}

// |x2ᵀ·F·x1| over the length of its gradient in the four coordinates.
inline double fundamentalSampson(const double* f, double x1, double y1, double x2, double y2) {
  const double p[3] = {x1, y1, 1.0}, q[3] = {x2, y2, 1.0};
  double fp[3], ftq[3];
  for (int r = 0; r < 3; ++r) {
    fp[r] = f[r] * p[0] + f[r + 3] * p[1] + f[r + 6] * p[2];
    ftq[r] = f[3 * r] * q[0] + f[3 * r + 1] * q[1] + f[3 * r + 2] * q[2];
  }
  const double e = dot(q, fp, 3);
  return std::fabs(e) /
         std::sqrt(fp[0] * fp[0] + fp[1] * fp[1] + ftq[0] * ftq[0] + ftq[1] * ftq[1]);
}

// Precision and recall of a mask against the truth.
struct Agreement {
  double precision = 0.0, recall = 0.0;
};

inline Agreement agreement(const std::vector<unsigned char>& mask,
                           const std::vector<unsigned char>& truth) {
  int both = 0, found = 0, real = 0;
  for (std::size_t i = 0; i < mask.size() && i < truth.size(); ++i) {
    found += mask[i] != 0;
    real += truth[i] != 0;
    both += mask[i] != 0 && truth[i] != 0;
  }
  Agreement a;
  a.precision = found > 0 ? static_cast<double>(both) / found : 0.0;
  a.recall = real > 0 ? static_cast<double>(both) / real : 0.0;
  return a;
}

}  // namespace testing_support
}  // namespace robustfit
