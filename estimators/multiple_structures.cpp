// Several structures of one kind, extracted one after another: each round fits
// one model to the points that no earlier structure took, keeps it when its
// inliers stand out from the outliers around it, narrows it to a tighter
// structure among its inliers when one stands out at a much smaller scale,
// and removes its inliers. A joint step then gives each point inside several
// structures' bands to the one under which it is likeliest.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>

#include "robustfit/estimators.h"
#include "common/parallel.h"
#include "estimators/fundamental_problem.h"
#include "estimators/homography_problem.h"
#include "estimators/residual_mixture.h"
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
// Each structure at its own scale (splitToOwnScale): a model of the round's
// inliers replaces the round's when its noise scale is below
// SPLIT_SCALE_RATIO times the round's and its inliers are at least
// SPLIT_SHARE of the round's. The candidates are SPLIT_SUBSETS minimal
// subsets of the round's inliers, ranked by their points within SPLIT_BAND
// times the round's noise scale among SPLIT_RANKED of those inliers at most;
// the best is polished SPLIT_POLISH_PASSES times.
constexpr double SPLIT_SCALE_RATIO = 0.5;
constexpr double SPLIT_SHARE = 0.2;
constexpr double SPLIT_BAND = 0.5;
constexpr int SPLIT_SUBSETS = 300;
constexpr int SPLIT_POLISH_PASSES = 3;
constexpr int SPLIT_RANKED = 1000;
// Residuals below this share of the points' spread count as this share in the
// a contrario test: exact fits measure rounding, not chance.
constexpr double SPLIT_FLOOR_SHARE = 1e-9;
// Passes of the joint step after the extraction, at most.
constexpr int JOINT_PASSES = 5;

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

double medianOf(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The problem's points whose residual about `model` is below `band`;
// `residual` (one per point) receives the residuals.
int countWithin(const EstimationProblem& problem, const std::vector<double>& model, double band,
                std::vector<double>& residual) {
  problem.residuals(model, residual.data());
  return static_cast<int>(
      std::count_if(residual.begin(), residual.end(), [&](double r) { return r < band; }));
}

std::unique_ptr<EstimationProblem> makeProblem(ModelKind kind, const std::vector<double>& points,
                                               int n, int columns, int subspaceDim) {
  if (kind == ModelKind::Homography)
    return std::make_unique<HomographyProblem>(points.data(), points.data() + 2 * Index{n}, n);
  if (kind == ModelKind::Fundamental)
    return std::make_unique<FundamentalProblem>(points.data(), points.data() + 2 * Index{n}, n);
  return std::make_unique<SubspaceProblem>(
      points.data(), n, columns, kind == ModelKind::Hyperplane ? columns - 1 : subspaceDim);
}

// The round's structure at its own scale. The single estimator, given the
// union of two nearby structures, can prefer one model of both at a scale
// wider than either's noise. Minimal subsets of the round's inliers are
// ranked here by their points within a band of SPLIT_BAND times the round's
// noise scale, where a model of the union holds few points and a model of
// one tighter structure nearly all of its own; the best is polished and its
// noise scale found from its residuals over all the points left (a Gaussian
// and an even background, estimators/residual_mixture.h). When that scale is
// below SPLIT_SCALE_RATIO times the round's, its inliers are at least
// SPLIT_SHARE of the round's and stand out (standsOut and the a contrario
// test), and it is a structure apart from the rest of the round's inliers
// (the medians below), it replaces the round's model (returns true); the
// rest are left to later rounds.
bool splitToOwnScale(ModelKind kind, const std::vector<double>& points, int columns,
                     int subspaceDim, const EstimationProblem& problem, int n, int minInliers,
                     std::uint64_t seed, double floor, RobustFit& fit) {
  const int h = problem.subsetSize();
  const int dof = problem.residualDof();
  std::vector<double> residual(at(n)), weights(at(n));
  std::mt19937_64 rng(seed ^ 0x5eedu);
  std::vector<int> rows;
  for (int i = 0; i < n; ++i)
    if (fit.inliers[at(i)]) rows.push_back(i);
  const int m = static_cast<int>(rows.size());
  const int needed = std::max(minInliers, static_cast<int>(std::ceil(SPLIT_SHARE * m)));
  if (m < 2 * needed || m <= h) return false;
  const double band = SPLIT_BAND * fit.info.noiseScale;
  // The candidates are drawn from and ranked on at most SPLIT_RANKED of the
  // inliers, as a problem of their own (the models are in the data's units).
  std::vector<int> ranked = rows;
  if (m > SPLIT_RANKED) {
    for (int k = 0; k < SPLIT_RANKED; ++k) {
      std::uniform_int_distribution<int> pick(k, m - 1);
      std::swap(ranked[at(k)], ranked[at(pick(rng))]);
    }
    ranked.resize(at(SPLIT_RANKED));
    std::sort(ranked.begin(), ranked.end());
  }
  const int rankedCount = static_cast<int>(ranked.size());
  const std::vector<double> rankedPoints = takeRows(points.data(), n, columns, ranked);
  const auto inner = makeProblem(kind, rankedPoints, rankedCount, columns, subspaceDim);
  std::vector<double> best, innerWeights(at(rankedCount)), innerResidual(at(rankedCount));
  int bestCount = 0;
  std::vector<int> subset(at(h));
  std::vector<int> order(at(rankedCount));
  for (int k = 0; k < rankedCount; ++k) order[at(k)] = k;
  for (int trial = 0; trial < SPLIT_SUBSETS; ++trial) {
    // h distinct inliers, drawn by a partial shuffle.
    for (int k = 0; k < h; ++k) {
      std::uniform_int_distribution<int> pick(k, rankedCount - 1);
      std::swap(order[at(k)], order[at(pick(rng))]);
      subset[at(k)] = order[at(k)];
    }
    if (inner->isDegenerate(subset.data())) continue;
    std::fill(innerWeights.begin(), innerWeights.end(), 0.0);
    for (const int i : subset) innerWeights[at(i)] = 1.0;
    std::vector<double> model = fit.model;
    if (!inner->sampleFit(innerWeights.data(), model) || inner->degeneracy(model)) continue;
    int count = countWithin(*inner, model, band, innerResidual);
    if (count <= bestCount) continue;
    // A minimal subset's model is as noisy as its points: a leader is
    // polished on its points within the band once before it is ranked.
    std::vector<double> polished = model;
    for (int k = 0; k < rankedCount; ++k) innerWeights[at(k)] = innerResidual[at(k)] < band ? 1.0 : 0.0;
    if (inner->polish(innerWeights.data(), polished) && !inner->degeneracy(polished)) {
      const int polishedCount = countWithin(*inner, polished, band, innerResidual);
      if (polishedCount > count) count = polishedCount, model = std::move(polished);
    }
    if (count > bestCount) bestCount = count, best = std::move(model);
  }
  if (bestCount < std::min(minInliers, rankedCount)) return false;
  // Polish and scale, in turn: the scale from the residuals, the model
  // from the inliers of that scale.
  ResidualMixture mix;
  double sigma = band / 2.0;
  for (int pass = 0; pass < SPLIT_POLISH_PASSES; ++pass) {
    problem.residuals(best, residual.data());
    mix = fitResidualMixture(residual.data(), n, dof, sigma, false);
    if (!(mix.sigma > 0.0) || !(mix.threshold > 0.0)) return false;
    sigma = mix.sigma;
    for (int i = 0; i < n; ++i) weights[at(i)] = residual[at(i)] < mix.threshold ? 1.0 : 0.0;
    if (!problem.polish(weights.data(), best) || problem.degeneracy(best)) return false;
  }
  problem.residuals(best, residual.data());
  mix = fitResidualMixture(residual.data(), n, dof, sigma, false);
  if (!(mix.sigma < SPLIT_SCALE_RATIO * fit.info.noiseScale)) return false;
  std::vector<unsigned char> inliers(at(n), 0);
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (residual[at(i)] < mix.threshold) inliers[at(i)] = 1, ++count;
  if (count < needed || !standsOut(residual, mix.threshold, dof, minInliers)) return false;
  // A different structure, not the core of the round's own: the round's
  // model fits the new inliers much worse than their own model does.
  std::vector<double> roundResidual(at(n)), own, other;
  problem.residuals(fit.model, roundResidual.data());
  for (int i = 0; i < n; ++i)
    if (inliers[at(i)]) own.push_back(residual[at(i)]), other.push_back(roundResidual[at(i)]);
  if (!(medianOf(other) * SPLIT_SCALE_RATIO > medianOf(own))) return false;
  // And the rest of the round's inliers are a structure apart, not the tail
  // of the new one: the round's model, between the two, fits them much
  // better than the new one does.
  std::vector<double> restNew, restRound;
  for (const int i : rows)
    if (!inliers[at(i)]) restNew.push_back(residual[at(i)]), restRound.push_back(roundResidual[at(i)]);
  if (!restNew.empty() && !(medianOf(restNew) * SPLIT_SCALE_RATIO > medianOf(restRound))) return false;
  std::vector<double> testResidual(at(n));
  problem.testResidualsOf(best, nullptr, n, testResidual.data());
  const Meaningfulness meaning =
      NfaTest(n, h, problem.modelsPerSubset())(testResidual.data(), problem.chance(best), floor);
  if (!(meaning.log10Nfa < 0.0)) return false;
  fit.model = std::move(best);
  fit.inliers = std::move(inliers);
  fit.info.noiseScale = mix.sigma;
  fit.info.threshold = mix.threshold;
  fit.info.bandwidth = 3.0 * mix.sigma;
  fit.info.inlierCount = count;
  fit.info.testValue = meaning.log10Nfa;
  return true;
}

// One structure extracted: its model, what the estimator found, its points.
struct Structure {
  std::vector<double> model;
  EstimateInfo info;
  std::vector<int> members;  // point numbers, ascending
};

// The joint step after the extraction. Taken one after another, an earlier
// structure keeps the points of a later one that lie inside both bands.
// Here each point inside some structure's band goes to the structure under
// which it is likeliest: the largest share of the labelled points times the
// density of its residual under that structure's Gaussian noise, so a
// point near a crossing goes to the tighter structure unless the other is
// much larger. The models and thresholds stay as extracted (refitting the
// models to the points they gain moved them on real pairs, where points near
// a crossing fit both); a structure left with fewer than minInliers points
// is dropped and its points go to the others in the next pass. At most
// JOINT_PASSES passes, fewer once the labels settle.
// `problem` holds every point.
void settleJointly(const EstimationProblem& problem, int minInliers,
                   std::vector<Structure>& structures) {
  const int pointCount = problem.carriers().pointCount;
  const int dof = problem.residualDof();
  // Each structure's residuals, computed once: the models do not move.
  std::vector<std::vector<double>> residuals(structures.size(), std::vector<double>(at(pointCount)));
  for (std::size_t j = 0; j < structures.size(); ++j)
    problem.residuals(structures[j].model, residuals[j].data());
  std::vector<int> label(at(pointCount), -1);
  for (std::size_t j = 0; j < structures.size(); ++j)
    for (const int i : structures[j].members) label[at(i)] = static_cast<int>(j);
  std::vector<double> best(at(pointCount));
  for (int pass = 0; pass < JOINT_PASSES; ++pass) {
    std::fill(best.begin(), best.end(), -HUGE_VAL);
    std::vector<int> next(at(pointCount), -1);
    for (std::size_t j = 0; j < structures.size(); ++j) {
      const double t = structures[j].info.threshold, sigma = structures[j].info.noiseScale;
      const double prior = std::log(static_cast<double>(structures[j].members.size())) -
                           dof * std::log(sigma);
      for (int i = 0; i < pointCount; ++i) {
        const double r = residuals[j][at(i)];
        if (!(r < t)) continue;
        const double q = prior - 0.5 * (r / sigma) * (r / sigma);
        if (q > best[at(i)]) best[at(i)] = q, next[at(i)] = static_cast<int>(j);
      }
    }
    if (next == label) break;
    label.swap(next);
    std::vector<Structure> kept;
    std::vector<std::vector<double>> keptResiduals;
    std::vector<int> renumber(structures.size(), -1);
    for (std::size_t j = 0; j < structures.size(); ++j) {
      std::vector<int> members;
      for (int i = 0; i < pointCount; ++i)
        if (label[at(i)] == static_cast<int>(j)) members.push_back(i);
      if (static_cast<int>(members.size()) < minInliers) continue;
      structures[j].members = std::move(members);
      renumber[j] = static_cast<int>(kept.size());
      kept.push_back(std::move(structures[j]));
      keptResiduals.push_back(std::move(residuals[j]));
    }
    for (int& l : label) l = l < 0 ? -1 : renumber[at(l)];
    structures.swap(kept);
    residuals.swap(keptResiduals);
  }
  for (Structure& st : structures) st.members.clear();
  for (int i = 0; i < pointCount; ++i)
    if (label[at(i)] >= 0) structures[at(label[at(i)])].members.push_back(i);
}

}  // namespace

MultipleEstimate fitMultipleRobust(ModelKind kind, const double* data, int pointCount,
                                   int columns, const MultipleOptions& options) {
  checkEstimatorOptions(options.estimator);
  // The passes over the points inside (residual model, polish) follow numThreads.
  const ThreadRequest threadRequest(options.estimator.numThreads);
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

  std::vector<Structure> structures;
  std::vector<int> remaining(at(std::max(pointCount, 0)));
  for (int i = 0; i < pointCount; ++i) remaining[at(i)] = i;

  // Bounded by maxModels rounds; each removes at least minInliers points.
  for (int round = 1; round <= options.maxModels; ++round) {
    const int n = static_cast<int>(remaining.size());
    if (n < std::max(h, minInliers)) break;
    const std::vector<double> points = takeRows(data, pointCount, columns, remaining);
    const std::unique_ptr<EstimationProblem> problem =
        makeProblem(kind, points, n, columns, options.subspaceDim);

    // A round whose model does not stand out is tried once more with other
    // subsets before the extraction ends: a structure can be missed by the
    // subsets of one draw.
    RobustFit fit;
    bool found = false;
    std::vector<double> residual(at(n));
    const double spread = spreadOf(points, n, columns);
    EstimatorOptions estimator = options.estimator;
    if (!scores.empty()) estimator.matchScores = takeRows(scores.data(), pointCount, 1, remaining);
    bool fitted = false;  // a model the estimator accepted, even if it did not stand out here
    for (int attempt = 0; attempt < ROUND_ATTEMPTS && !found; ++attempt) {
      estimator.seed = options.estimator.seed + static_cast<std::uint64_t>(attempt) * 7919u;
      try {
        fit = estimateRobust(*problem, estimator, Surroundings::Structures);
      } catch (const EstimationError&) {
        break;  // what is left holds no model
      }
      if (!fit.info.modelFound) break;  // the same, reported rather than thrown
      fitted = true;
      problem->residuals(fit.model, residual.data());
      // A fit returned as a failure (EstimatorOptions::returnFailures) holds
      // no structure either.
      found = fit.info.modelFound && fit.info.inlierCount >= minInliers &&
              standsOut(residual, fit.info.threshold, problem->residualDof(), minInliers) &&
              fit.info.threshold <= BAND_SHARE_OF_SPREAD * spread;
    }
    // A scale or threshold given by the caller is every structure's. A model
    // that takes several structures at a wide scale may not stand out
    // against the points around it: one of them, at its own scale, may.
    if (options.estimator.maxDistance == 0.0 && options.estimator.noiseSigma == 0.0 &&
        (found || fitted))
      found = splitToOwnScale(kind, points, columns, options.subspaceDim, *problem, n, minInliers,
                              options.estimator.seed + static_cast<std::uint64_t>(round),
                              SPLIT_FLOOR_SHARE * spread, fit) ||
              found;
    if (!found) break;

    std::vector<int> left;
    std::vector<int> members;
    for (int i = 0; i < n; ++i) {
      if (fit.inliers[at(i)])
        members.push_back(remaining[at(i)]);
      else
        left.push_back(remaining[at(i)]);
    }
    structures.push_back(Structure{std::move(fit.model), fit.info, std::move(members)});
    remaining.swap(left);
  }
  // The problem of all the points, for the joint step and the subspaces'
  // descriptions, made once when one of them needs it.
  std::vector<double> all;
  std::unique_ptr<EstimationProblem> allProblem;
  const auto problemOfAll = [&]() -> const EstimationProblem& {
    if (!allProblem) {
      all.assign(data, data + Index{pointCount} * columns);
      allProblem = makeProblem(kind, all, pointCount, columns, options.subspaceDim);
    }
    return *allProblem;
  };
  if (structures.size() > 1) settleJointly(problemOfAll(), minInliers, structures);

  MultipleEstimate out;
  out.kind = kind;
  out.labels.assign(at(std::max(pointCount, 0)), 0);
  for (std::size_t j = 0; j < structures.size(); ++j) {
    Structure& st = structures[j];
    std::vector<unsigned char> inliers(at(std::max(pointCount, 0)), 0);
    for (const int i : st.members) {
      out.labels[at(i)] = static_cast<int>(j) + 1;
      inliers[at(i)] = 1;
    }
    st.info.inlierCount = static_cast<int>(st.members.size());
    if (kind == ModelKind::Hyperplane) {
      HyperplaneEstimate structure;
      structure.normal.assign(st.model.begin(), st.model.begin() + columns);
      const double sign = canonicalSigns(structure.normal.data(), columns, 1)[0];
      structure.offset = sign * st.model[at(columns)];
      structure.inliers = std::move(inliers);
      structure.info = st.info;
      out.hyperplanes.push_back(std::move(structure));
    } else if (kind == ModelKind::Subspace) {
      const auto& subspace = static_cast<const SubspaceProblem&>(problemOfAll());
      const Index normalCount = Index{columns} * (columns - options.subspaceDim);
      SubspaceEstimate structure;
      const std::vector<double> weights(inliers.begin(), inliers.end());
      subspace.describe(st.model, weights.data(), structure.basis, structure.point);
      structure.normals.assign(st.model.begin(), st.model.begin() + normalCount);
      canonicalSigns(structure.normals.data(), columns, columns - options.subspaceDim);
      structure.inliers = std::move(inliers);
      structure.info = st.info;
      out.subspaces.push_back(std::move(structure));
    } else {
      TwoViewEstimate structure;
      structure.matrix = st.model;
      if (kind == ModelKind::Homography)
        scaleHomography(structure.matrix.data());
      else
        scaleFundamental(structure.matrix.data());
      structure.inliers = std::move(inliers);
      structure.info = st.info;
      out.twoViews.push_back(std::move(structure));
    }
  }
  return out;
}

}  // namespace robustfit
