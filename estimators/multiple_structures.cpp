// Several structures of one kind, extracted one after another: each round fits
// one model to the points that no earlier structure took, keeps it when its
// inliers stand out from the outliers around it, and removes them.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "estimators/estimators.h"
#include "estimators/fundamental_problem.h"
#include "estimators/homography_problem.h"
#include "estimators/robust_estimator.h"
#include "estimators/subspace_problem.h"

namespace robustfit {
namespace {

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// The rows `rows` of the n × columns column-major array, as a compact
// rows.size() × columns array.
std::vector<double> takeRows(const double* data, int n, int columns, const std::vector<int>& rows) {
  const Index count = static_cast<Index>(rows.size());
  std::vector<double> out(at(count * columns));
  for (Index j = 0; j < columns; ++j)
    for (Index i = 0; i < count; ++i) out[at(i + j * count)] = data[rows[at(i)] + j * Index{n}];
  return out;
}

// A structure's inliers must stand out from the outliers around it: of the
// points inside its band (residual below the threshold t), those in excess of
// the points in the shell of equal volume just outside (t < r ≤ 2^(1/dof)·t),
// where evenly spread outliers are as many as in the band. The estimator
// picked the best of many models, so a model through no structure can show
// an excess of a few standard deviations of that count by chance: the excess
// must be at least STANDING_OUT_DEVIATIONS times its standard deviation (two
// Poisson counts: √(inside + shell)), and at least minInliers.
constexpr double STANDING_OUT_DEVIATIONS = 4.0;
// ... and its band must be narrow beside the spread of the points it was
// fitted to: a model through no structure widens its band over much of the
// data, and then the shell lies beyond the data and holds nothing.
constexpr double BAND_SHARE_OF_SPREAD = 0.15;
// Draws of subsets per round before a round counts as holding no structure.
constexpr int ROUND_ATTEMPTS = 2;

bool standsOut(const std::vector<double>& residual, double threshold, int dof, int minInliers) {
  const double outer = threshold * std::pow(2.0, 1.0 / dof);
  int inside = 0, shell = 0;
  for (const double r : residual) {
    if (r < threshold)
      ++inside;
    else if (r <= outer)
      ++shell;
  }
  const double excess = inside - shell;
  return excess >= minInliers && excess >= STANDING_OUT_DEVIATIONS * std::sqrt(inside + shell);
}

// RMS distance of the n points (n × columns, column-major; for matches, each
// image's two columns about their own centroid) from their centroid.
double spreadOf(const std::vector<double>& points, int n, int columns) {
  double squares = 0.0;
  for (int j = 0; j < columns; ++j) {
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += points[at(i + Index{j} * n)];
    mean /= n;
    for (int i = 0; i < n; ++i) {
      const double d = points[at(i + Index{j} * n)] - mean;
      squares += d * d;
    }
  }
  // Matches: the two images' spreads are averaged.
  return std::sqrt(squares / n / (columns == 4 ? 2.0 : 1.0));
}

int minimalSubset(ModelKind kind, int columns, int subspaceDim) {
  switch (kind) {
    case ModelKind::Hyperplane:
      return columns;
    case ModelKind::Subspace:
      return subspaceDim + 1;
    case ModelKind::Homography:
      return 4;
    case ModelKind::Fundamental:
      return 8;
  }
  return 1;
}

}  // namespace

MultipleEstimate fitMultipleRobust(ModelKind kind, const double* data, int pointCount,
                                   int columns, const MultipleOptions& options) {
  checkEstimatorOptions(options.estimator);
  const bool twoView = kind == ModelKind::Homography || kind == ModelKind::Fundamental;
  if (twoView && columns != 4)
    throw std::invalid_argument("two-view data need 4 columns [x1 x2]");
  if (!twoView && columns < 2) throw std::invalid_argument("points need at least 2 coordinates");
  if (kind == ModelKind::Subspace && (options.subspaceDim < 1 || options.subspaceDim >= columns))
    throw std::invalid_argument("the subspace dimension must lie in 1 ... d - 1");
  if (options.maxModels < 0 || options.minInliers < 0)
    throw std::invalid_argument("maxModels and minInliers must be >= 0");
  const std::vector<double>& scores = options.estimator.matchScores;
  if (!scores.empty() && scores.size() != at(std::max(pointCount, 0)))
    throw std::invalid_argument("matchScores must hold one score per point, or none");
  const int h = minimalSubset(kind, columns, options.subspaceDim);
  const int minInliers = options.minInliers > 0 ? options.minInliers : std::max(2 * h, 10);

  MultipleEstimate out;
  out.labels.assign(at(std::max(pointCount, 0)), 0);
  std::vector<int> remaining(at(std::max(pointCount, 0)));
  for (int i = 0; i < pointCount; ++i) remaining[at(i)] = i;

  // Bounded by maxModels rounds; each removes at least minInliers points.
  for (int round = 1; round <= options.maxModels; ++round) {
    const int n = static_cast<int>(remaining.size());
    if (n < std::max(h, minInliers)) break;
    const std::vector<double> points = takeRows(data, pointCount, columns, remaining);
    std::unique_ptr<EstimationProblem> problem;
    if (kind == ModelKind::Homography)
      problem = std::make_unique<HomographyProblem>(points.data(), points.data() + 2 * Index{n}, n);
    else if (kind == ModelKind::Fundamental)
      problem = std::make_unique<FundamentalProblem>(points.data(), points.data() + 2 * Index{n}, n);
    else
      problem = std::make_unique<SubspaceProblem>(
          points.data(), n, columns, kind == ModelKind::Hyperplane ? columns - 1 : options.subspaceDim);

    // A round whose model does not stand out is tried once more with other
    // subsets before the extraction ends: a structure can be missed by the
    // subsets of one draw.
    RobustFit fit;
    bool found = false;
    std::vector<double> residual(at(n));
    const double spread = spreadOf(points, n, columns);
    EstimatorOptions estimator = options.estimator;
    if (!scores.empty()) estimator.matchScores = takeRows(scores.data(), pointCount, 1, remaining);
    for (int attempt = 0; attempt < ROUND_ATTEMPTS && !found; ++attempt) {
      estimator.seed = options.estimator.seed + static_cast<std::uint64_t>(attempt) * 7919u;
      try {
        fit = estimateRobust(*problem, estimator, Surroundings::Structures);
      } catch (const EstimationError&) {
        break;  // what is left holds no model
      }
      if (!fit.info.modelFound) break;  // the same, reported rather than thrown
      problem->residuals(fit.model, residual.data());
      // A fit returned as a failure (EstimatorOptions::returnFailures) holds
      // no structure either.
      found = fit.info.modelFound && fit.info.inlierCount >= minInliers &&
              standsOut(residual, fit.info.threshold, problem->residualDof(), minInliers) &&
              fit.info.threshold <= BAND_SHARE_OF_SPREAD * spread;
    }
    if (!found) break;

    std::vector<double> model;
    if (kind == ModelKind::Hyperplane) {
      model.assign(fit.model.begin(), fit.model.begin() + columns);
      const double sign = canonicalSigns(model.data(), columns, 1)[0];
      model.push_back(sign * fit.model[at(columns)]);
    } else if (kind == ModelKind::Subspace) {
      const auto& subspace = static_cast<const SubspaceProblem&>(*problem);
      const Index normalCount = Index{columns} * (columns - options.subspaceDim);
      std::vector<double> basis, point;
      const std::vector<double> weights(fit.inliers.begin(), fit.inliers.end());
      subspace.describe(fit.model, weights.data(), basis, point);
      std::vector<double> normals(fit.model.begin(), fit.model.begin() + normalCount);
      canonicalSigns(normals.data(), columns, columns - options.subspaceDim);
      model = basis;
      model.insert(model.end(), normals.begin(), normals.end());
      model.insert(model.end(), point.begin(), point.end());
    } else {
      model = fit.model;
      if (kind == ModelKind::Homography)
        scaleHomography(model.data());
      else
        scaleFundamental(model.data());
    }
    out.models.push_back(std::move(model));
    out.info.push_back(fit.info);

    std::vector<int> left;
    for (int i = 0; i < n; ++i) {
      if (fit.inliers[at(i)])
        out.labels[at(remaining[at(i)])] = round;
      else
        left.push_back(remaining[at(i)]);
    }
    remaining.swap(left);
  }
  return out;
}

}  // namespace robustfit
