// Hyperplanes and affine subspaces: the problem for the generic estimator and
// the two public estimators over it.
#include "estimators/subspace_problem.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/matrix.h"
#include "common/parallel.h"
#include "estimators/dense_solvers.h"
#include "estimators/robust_estimator.h"

namespace robustfit {
namespace {

// A subset's difference vectors whose Gram–Schmidt residual is below this
// (relative to the vector's length, or absolutely in the normalised
// coordinates) span too little to fix a subspace.
constexpr double DEGENERACY_TOLERANCE = 1e-9;
// Hyperplanes of up to this many dimensions get the background's exact
// density (2^d corners); beyond, and for subspaces, a bound.
constexpr int EXACT_SECTION_DIMENSIONS = 8;
// The weighted sums of the polish run over chunks of this many points (on
// threads for many points); the chunks are the order of the sums.
constexpr Index SCATTER_CHUNK = 16384;

// Only for non-negative values: the cast would wrap a negative Index round to a huge subscript.
std::size_t at(Index i) { return static_cast<std::size_t>(i); }

}  // namespace

// Flips each column in place so that its entry of largest magnitude is positive, and returns the
// factor applied to each (1 or −1), so a caller can flip what belongs to the column, such as an
// offset. For example (0.6, −0.8) becomes (−0.6, 0.8) with sign −1. On a tie in magnitude the
// first entry decides, and a zero column keeps sign 1.
std::vector<double> canonicalSigns(double* columns, int rows, int count) {
  std::vector<double> signs(at(count), 1.0);
  for (int c = 0; c < count; ++c) {
    double* column = columns + Index{c} * rows;
    int largest = 0;
    for (int r = 1; r < rows; ++r)
      if (std::fabs(column[r]) > std::fabs(column[largest])) largest = r;
    if (column[largest] < 0.0) {
      signs[at(c)] = -1.0;
      for (int r = 0; r < rows; ++r) column[r] = -column[r];
    }
  }
  return signs;
}

SubspaceProblem::SubspaceProblem(const double* points, int pointCount, int dimension,
                                 int subspaceDim)
    : points_(points), n_(pointCount), d_(dimension), dim_(subspaceDim), k_(dimension - subspaceDim) {
  if (d_ < 2 || dim_ < 1 || dim_ >= d_ || n_ < dim_ + 1)
    throw std::invalid_argument("subspace sizes need 1 <= dim < d and n >= dim + 1");
  const Index n = n_, d = d_;
  if (!allFinite(points_, n * d)) throw std::invalid_argument("points must be finite");
  // Centre and spread are taken in units of the largest coordinate, so that
  // neither overflows nor underflows whatever the points' units.
  double largest = 0.0;
  for (Index e = 0; e < n * d; ++e) largest = std::max(largest, std::fabs(points_[e]));
  if (!(largest > 0.0) || !std::isfinite(largest)) largest = 1.0;
  centre_.assign(at(d), 0.0);
  for (Index j = 0; j < d; ++j) {
    double sum = 0.0;
    for (Index i = 0; i < n; ++i) sum += points_[i + j * n] / largest;
    centre_[at(j)] = sum / static_cast<double>(n) * largest;
  }
  double squares = 0.0;
  for (Index j = 0; j < d; ++j)
    for (Index i = 0; i < n; ++i) {
      const double v = (points_[i + j * n] - centre_[at(j)]) / largest;
      squares += v * v;
    }
  scale_ = std::sqrt(squares / static_cast<double>(n)) * largest;
  // All points equal: every subset is degenerate, which the estimator reports.
  if (!(scale_ > 0.0) || !std::isfinite(scale_)) scale_ = largest;
  // The background cube's half-width, from the points' median distance from
  // their coordinate-wise median: as robust to outliers far off as a median.
  // The columns' medians, the distances and the normalised carriers are
  // each computed on their own, on threads for many points.
  const int threads = ThreadRequest::current();
  const double perPoint = static_cast<double>(n);
  {
    std::vector<double> middle(at(d)), distance(at(n), 0.0);
    parallelFor(d, threadsForPass(threads, 20.0 * perPoint * static_cast<double>(d), d),
                [&](Index first, Index last, int) {
                  std::vector<double> column(at(n));
                  for (Index j = first; j < last; ++j) {
                    for (Index i = 0; i < n; ++i) column[at(i)] = points_[i + j * n] / largest;
                    std::nth_element(column.begin(), column.begin() + n / 2, column.end());
                    middle[at(j)] = column[at(n / 2)];
                  }
                });
    parallelFor(n, threadsForPass(threads, perPoint * static_cast<double>(d), n),
                [&](Index first, Index last, int) {
                  for (Index i = first; i < last; ++i) {
                    double sum = 0.0;
                    for (Index j = 0; j < d; ++j) {
                      const double v = points_[i + j * n] / largest - middle[at(j)];
                      sum += v * v;
                    }
                    distance[at(i)] = std::sqrt(sum);
                  }
                });
    std::nth_element(distance.begin(), distance.begin() + n / 2, distance.end());
    halfWidth_ = distance[at(n / 2)] * largest / std::sqrt(d / 3.0);
  }
  normalised_.resize(at(d * n));
  parallelFor(n, threadsForPass(threads, perPoint * static_cast<double>(d), n),
              [&](Index first, Index last, int) {
                for (Index i = first; i < last; ++i)
                  for (Index j = 0; j < d; ++j)
                    normalised_[at(j + i * d)] = (points_[i + j * n] - centre_[at(j)]) / scale_;
              });
  data_.carriers = normalised_.data();
  data_.carrierDim = d_;
  data_.carriersPerPoint = 1;
  data_.pointCount = n_;
}

// Reads dim + 1 point indices from subset, the first serving as origin. A repeated point gives a
// zero difference and so counts as degenerate.
bool SubspaceProblem::isDegenerate(const int* subset) const {
  // Gram–Schmidt on x_q − x_0: the dim differences must be independent.
  const Index d = d_;
  std::vector<double> basis(at(d * dim_));
  const double* origin = normalised_.data() + Index{subset[0]} * d;
  for (int q = 1; q <= dim_; ++q) {
    double* v = basis.data() + Index{q - 1} * d;
    const double* x = normalised_.data() + Index{subset[q]} * d;
    double length = 0.0;
    for (Index r = 0; r < d; ++r) {
      v[r] = x[r] - origin[r];
      length += v[r] * v[r];
    }
    length = std::sqrt(length);
    // The dot product is taken with v as already reduced by the earlier directions, which loses
    // less to rounding than projecting the original difference. It relies on those directions
    // having unit length.
    for (int p = 0; p < q - 1; ++p) {
      const double* u = basis.data() + Index{p} * d;
      double dot = 0.0;
      for (Index r = 0; r < d; ++r) dot += u[r] * v[r];
      for (Index r = 0; r < d; ++r) v[r] -= dot * u[r];
    }
    double norm = 0.0;
    for (Index r = 0; r < d; ++r) norm += v[r] * v[r];
    norm = std::sqrt(norm);
    // A difference of length 5 must keep more than 5e-9, one of length 0.001 more than 1e-9. The
    // negated comparison also rejects a NaN norm.
    if (!(norm > DEGENERACY_TOLERANCE * std::max(1.0, length))) return true;
    for (Index r = 0; r < d; ++r) v[r] /= norm;
  }
  return false;
}

// Turns normals and offsets of the normalised space into a model: the d·k entries of the normals
// column by column, then the k offsets. With s = 4, c = (3, 1), θ = (1, 0) and α = 0.5 the offset
// is 4·0.5 + 3 = 5.
std::vector<double> SubspaceProblem::modelFromCarriers(const double* theta,
                                                       const double* alpha) const {
  // θᵀ·(x − c)/s = α  ⇔  θᵀ·x = s·α + θᵀ·c.
  const Index d = d_, k = k_;
  std::vector<double> model(theta, theta + d * k);
  for (Index l = 0; l < k; ++l) {
    double offset = scale_ * alpha[l];
    for (Index r = 0; r < d; ++r) offset += theta[r + l * d] * centre_[at(r)];
    model.push_back(offset);
  }
  return model;
}

ChanceModel SubspaceProblem::chance(const std::vector<double>& model) const {
  const double d = d_, k = k_, pi = 3.14159265358979323846;
  ChanceModel chance;
  chance.power = k;
  if (k_ == 1 && d_ <= EXACT_SECTION_DIMENSIONS) {
    // A hyperplane: the density at 0 of the projection of a point of the
    // cube on the unit normal ν, a sum of uniforms on [−a|ν_j|, a|ν_j|]
    // (the largest of a symmetric log-concave density), by inclusion–
    // exclusion over the cube's corners; components too thin to matter
    // are left out.
    std::vector<double> half;
    double largest = 0.0;
    for (int j = 0; j < d_; ++j) largest = std::max(largest, std::fabs(model[at(j)]));
    for (int j = 0; j < d_; ++j)
      if (std::fabs(model[at(j)]) > 1e-4 * largest) half.push_back(std::fabs(model[at(j)]));
    const int m = static_cast<int>(half.size());
    double sum = 0.0, product = 1.0, factorial = 1.0;
    for (int j = 0; j < m; ++j) product *= 2.0 * half[at(j)];
    for (int j = 2; j < m; ++j) factorial *= j;
    for (int corner = 0; corner < (1 << m); ++corner) {
      double edge = 0.0;
      int sign = 1;
      for (int j = 0; j < m; ++j) {
        const bool minus = (corner >> j) & 1;
        edge += minus ? -half[at(j)] : half[at(j)];
        if (minus) sign = -sign;
      }
      if (edge > 0.0) sum += sign * std::pow(edge, m - 1);
    }
    const double density = sum / (factorial * product * halfWidth_);
    chance.logFactor = std::log(2.0 * density);
  } else {
    // Bounds on the volume of a section of the unit cube by a subspace of
    // dimension d − k, and the unit k-ball's volume.
    const double section =
        std::min(std::pow(2.0, 0.5 * k), std::pow(d / (d - k), 0.5 * (d - k)));
    const double ball = std::pow(pi, 0.5 * k) / std::tgamma(0.5 * k + 1.0);
    chance.logFactor = std::log(section * ball) - k * std::log(2.0 * halfWidth_);
  }
  if (!(halfWidth_ > 0.0) || !std::isfinite(chance.logFactor)) chance.logFactor = HUGE_VAL;
  return chance;
}

void SubspaceProblem::residualsOf(const std::vector<double>& model, const int* points,
                                  int count, double* residual) const {
  // In the normalised coordinates, then scaled back: the squares neither
  // overflow nor underflow whatever the points' units.
  const Index d = d_, k = k_;
  const double* normals = model.data();
  const double* offsets = model.data() + d * k;
  std::vector<double> shifted(at(k));
  for (Index l = 0; l < k; ++l) {
    double e = offsets[l];
    for (Index r = 0; r < d; ++r) e -= normals[r + l * d] * centre_[at(r)];
    shifted[at(l)] = e / scale_;
  }
  const auto body = [&](Index begin, Index end, int) {
    for (Index q = begin; q < end; ++q) {
      const Index i = points ? points[q] : q;
      const double* x = normalised_.data() + i * d;
      double squares = 0.0;
      for (Index l = 0; l < k; ++l) {
        double e = -shifted[at(l)];
        for (Index r = 0; r < d; ++r) e += normals[r + l * d] * x[r];
        squares += e * e;
      }
      residual[q] = std::sqrt(squares) * scale_;
    }
  };
  const double nanoseconds = static_cast<double>(count) * static_cast<double>(1 + d * k) * 0.5;
  parallelFor(count, threadsForPass(ThreadRequest::current(), nanoseconds, count), body);
}

namespace {

// The sums of scatterOf over the points [begin, end) of one chunk: with
// Centroid, the count, the total weight and the weighted sum of the points
// (d + 2 sums); otherwise Σ w·(x − c)(x − c)ᵀ (d × d). D is d when it is
// a compile-time constant (the sums then stay in registers), 0 otherwise.
template <int D, bool Centroid>
void chunkSums(const double* points, const double* weights, const double* centroid, Index d,
               Index begin, Index end, double* out) {
  constexpr Index LOCAL = D > 0 ? (Centroid ? D + 2 : D * D) : 1;
  double local[LOCAL] = {};
  double* sums = D > 0 ? local : out;
  const Index dims = D > 0 ? D : d;
  double u[D > 0 ? D : 1];
  for (Index i = begin; i < end; ++i) {
    const double* x = points + i * dims;
    if (D > 0) {
      // Without a branch on the weight: a point of weight 0 (or of no
      // positive weight) adds ±0 to each sum, which leaves it as it is (a
      // sum from +0 is never −0).
      const bool counted = weights[i] > 0.0;
      const double w = counted ? weights[i] : 0.0;
      if (Centroid) {
        sums[0] += counted ? 1.0 : 0.0;
        sums[1] += w;
        for (Index r = 0; r < dims; ++r) sums[2 + r] += w * x[r];
      } else {
        for (Index a = 0; a < dims; ++a) u[a] = x[a] - centroid[a];
        for (Index b = 0; b < dims; ++b)
          for (Index a = 0; a < dims; ++a) sums[a + b * dims] += w * u[a] * u[b];
      }
      continue;
    }
    const double w = weights[i];
    if (!(w > 0.0)) continue;
    if (Centroid) {
      sums[0] += 1.0;
      sums[1] += w;
      for (Index r = 0; r < dims; ++r) sums[2 + r] += w * x[r];
    } else {
      for (Index b = 0; b < dims; ++b)
        for (Index a = 0; a < dims; ++a)
          sums[a + b * dims] += w * (x[a] - centroid[a]) * (x[b] - centroid[b]);
    }
  }
  if (D > 0) std::copy(local, local + LOCAL, out);
}

template <bool Centroid>
void chunkSumsFor(const double* points, const double* weights, const double* centroid, Index d,
                  Index begin, Index end, double* out) {
  switch (d) {
    case 2: return chunkSums<2, Centroid>(points, weights, centroid, d, begin, end, out);
    case 3: return chunkSums<3, Centroid>(points, weights, centroid, d, begin, end, out);
    case 4: return chunkSums<4, Centroid>(points, weights, centroid, d, begin, end, out);
    default: return chunkSums<0, Centroid>(points, weights, centroid, d, begin, end, out);
  }
}

}  // namespace

int SubspaceProblem::scatterOf(const double* weights, std::vector<double>& centroid,
                               std::vector<double>& scatter) const {
  const Index n = n_, d = d_;
  // About 1.5 ns per point for d = 3 on one thread, in each of the two passes.
  const int threads = threadsForPass(ThreadRequest::current(),
                                     static_cast<double>(n) * static_cast<double>(1 + d * d) * 0.15,
                                     (n + SCATTER_CHUNK - 1) / SCATTER_CHUNK);
  const double* points = normalised_.data();
  std::vector<double> first(at(d + 2));
  chunkedSums(n, SCATTER_CHUNK, threads, static_cast<int>(d + 2),
              [&](Index begin, Index end, double* sums) {
                chunkSumsFor<true>(points, weights, nullptr, d, begin, end, sums);
              },
              first.data());
  const int count = static_cast<int>(first[0]);
  centroid.assign(first.begin() + 2, first.end());
  scatter.assign(at(d * d), 0.0);
  if (count == 0) return 0;
  for (double& v : centroid) v /= first[1];
  const double* c = centroid.data();
  chunkedSums(n, SCATTER_CHUNK, threads, static_cast<int>(d * d),
              [&](Index begin, Index end, double* sums) {
                chunkSumsFor<false>(points, weights, c, d, begin, end, sums);
              },
              scatter.data());
  return count;
}

// Weighted total least squares: the refitted subspace passes through the weighted centroid and
// leaves out the directions of least spread. On false the model is untouched, either because fewer
// than dim + 1 points carry weight or because the decomposition failed.
bool SubspaceProblem::polish(const double* weights, std::vector<double>& model) const {
  std::vector<double> centroid, scatter;
  if (scatterOf(weights, centroid, scatter) < dim_ + 1) return false;
  const Index d = d_, k = k_;
  std::vector<double> u(at(d * d)), singular(at(d));
  if (!leftSingularVectors(scatter.data(), d_, d_, u.data(), singular.data())) return false;
  // The normals: the k directions of least spread, the last columns of U.
  std::vector<double> theta(u.begin() + (d - k) * d, u.end());
  std::vector<double> alpha(at(k), 0.0);
  for (Index l = 0; l < k; ++l)
    for (Index r = 0; r < d; ++r) alpha[at(l)] += theta[at(r + l * d)] * centroid[at(r)];
  model = modelFromCarriers(theta.data(), alpha.data());
  return true;
}

// Derives an orthonormal basis and a point on the subspace from a model and its inlier weights.
// The model's normals must be orthonormal, since both the projector and the final shift of the
// point depend on it.
void SubspaceProblem::describe(const std::vector<double>& model, const double* weights,
                               std::vector<double>& basis, std::vector<double>& point) const {
  const Index d = d_, k = k_, n = n_;
  const double* normals = model.data();
  const double* offsets = model.data() + d * k;
  std::vector<double> centroid, scatter;
  const int count = scatterOf(weights, centroid, scatter);
  // Within the subspace: P·S·P with P = I − N·Nᵀ, whose leading dim left
  // singular vectors are orthogonal to the normals.
  std::vector<double> projector(at(d * d), 0.0);
  for (Index b = 0; b < d; ++b)
    for (Index a = 0; a < d; ++a) {
      double sum = a == b ? 1.0 : 0.0;
      for (Index l = 0; l < k; ++l) sum -= normals[a + l * d] * normals[b + l * d];
      projector[at(a + b * d)] = sum;
    }
  std::vector<double> within(at(d * d), 0.0), temp(at(d * d), 0.0);
  if (count == 0) {
    within = projector;  // no inliers: any basis of the complement
  } else {
    // Two products in turn, temp = S·P and then within = P·temp.
    for (Index b = 0; b < d; ++b)
      for (Index a = 0; a < d; ++a)
        for (Index l = 0; l < d; ++l) temp[at(a + b * d)] += scatter[at(a + l * d)] * projector[at(l + b * d)];
    for (Index b = 0; b < d; ++b)
      for (Index a = 0; a < d; ++a)
        for (Index l = 0; l < d; ++l) within[at(a + b * d)] += projector[at(a + l * d)] * temp[at(l + b * d)];
    // Directions the inliers do not spread along still belong to the basis.
    for (Index e = 0; e < d * d; ++e) within[at(e)] += 1e-12 * projector[at(e)];
  }
  std::vector<double> u(at(d * d)), singular(at(d));
  // Stays all zero if the decomposition fails.
  basis.assign(at(d * dim_), 0.0);
  if (leftSingularVectors(within.data(), d_, d_, u.data(), singular.data()))
    std::copy(u.begin(), u.begin() + d * dim_, basis.begin());
  canonicalSigns(basis.data(), d_, dim_);

  // The centroid in the points' coordinates, moved onto the subspace.
  point.assign(at(d), 0.0);
  if (count == 0) {
    for (Index i = 0; i < n; ++i)
      for (Index r = 0; r < d; ++r) point[at(r)] += points_[i + r * n] / static_cast<double>(n);
  } else {
    for (Index r = 0; r < d; ++r) point[at(r)] = centre_[at(r)] + scale_ * centroid[at(r)];
  }
  // Removes the signed distance along one normal at a time; as the normals are orthogonal, a later
  // step does not disturb an earlier one. With normal (0, 1), offset 2 and point (3, 5), e is 3
  // and the point becomes (3, 2).
  for (Index l = 0; l < k; ++l) {
    double e = -offsets[l];
    for (Index r = 0; r < d; ++r) e += normals[r + l * d] * point[at(r)];
    for (Index r = 0; r < d; ++r) point[at(r)] -= e * normals[r + l * d];
  }
}

HyperplaneEstimate fitHyperplaneRobust(const double* points, int pointCount, int dimension,
                                       const EstimatorOptions& options) {
  // The problem's passes over the points follow numThreads (a negative
  // count, which the estimator refuses, counts as automatic until then).
  const ThreadRequest threadRequest(options.numThreads);
  const SubspaceProblem problem(points, pointCount, dimension, dimension - 1);
  RobustFit fit = estimateRobust(problem, options);
  HyperplaneEstimate out;
  const Index d = dimension;
  out.normal.assign(fit.model.begin(), fit.model.begin() + d);
  out.offset = fit.model[at(d)] * canonicalSigns(out.normal.data(), dimension, 1)[0];
  out.inliers = std::move(fit.inliers);
  out.info = fit.info;
  return out;
}

SubspaceEstimate fitSubspaceRobust(const double* points, int pointCount, int dimension,
                                   int subspaceDim, const EstimatorOptions& options) {
  // The problem's passes over the points follow numThreads (a negative
  // count, which the estimator refuses, counts as automatic until then).
  const ThreadRequest threadRequest(options.numThreads);
  const SubspaceProblem problem(points, pointCount, dimension, subspaceDim);
  RobustFit fit = estimateRobust(problem, options);
  SubspaceEstimate out;
  const Index d = dimension, k = dimension - subspaceDim;
  const std::vector<double> weights(fit.inliers.begin(), fit.inliers.end());
  problem.describe(fit.model, weights.data(), out.basis, out.point);
  out.normals.assign(fit.model.begin(), fit.model.begin() + d * k);
  canonicalSigns(out.normals.data(), dimension, static_cast<int>(k));
  out.inliers = std::move(fit.inliers);
  out.info = fit.info;
  return out;
}

}  // namespace robustfit
