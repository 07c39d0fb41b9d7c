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

// A structure's band must be narrow beside the spread of the points it
// leaves out: a model through no structure widens its band until it covers
// much of the data, so the points left out lie just beyond it.
constexpr double BAND_SHARE_OF_OUTLIER_SPREAD = 0.2;
// Points left out below which the band's width is not judged by them.
constexpr int FEW_LEFT_OUT = 10;

bool narrowBand(const std::vector<double>& residual, double threshold) {
  std::vector<double> outside;
  for (const double r : residual)
    if (!(r < threshold)) outside.push_back(r);
  if (static_cast<int>(outside.size()) < FEW_LEFT_OUT) return true;
  auto middle = outside.begin() + static_cast<std::ptrdiff_t>(outside.size() / 2);
  std::nth_element(outside.begin(), middle, outside.end());
  return threshold <= BAND_SHARE_OF_OUTLIER_SPREAD * *middle;
}

// Of the c inliers (residual below `threshold`), those in excess of the points
// in the shell of equal volume just outside (threshold < r ≤ 2^(1/dof)·
// threshold): the structure's points that the outliers around it do not
// explain.
int standingOut(const std::vector<double>& residual, double threshold, int dof) {
  const double outer = threshold * std::pow(2.0, 1.0 / dof);
  int inside = 0, shell = 0;
  for (const double r : residual) {
    if (r < threshold)
      ++inside;
    else if (r <= outer)
      ++shell;
  }
  return inside - shell;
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

    RobustFit fit;
    try {
      fit = estimateRobust(*problem, options.estimator);
    } catch (const EstimationError&) {
      break;  // what is left holds no model
    }
    std::vector<double> residual(at(n));
    problem->residuals(fit.model, residual.data());
    if (fit.info.inlierCount < minInliers ||
        standingOut(residual, fit.info.threshold, problem->residualDof()) < minInliers ||
        !narrowBand(residual, fit.info.threshold))
      break;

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
