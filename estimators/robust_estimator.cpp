// The estimator pipeline shared by every model: subsets drawn in rounds and
// ranked by their fraction scores (after a quick look that picks the ones
// worth scoring, where the problem asks for it), the best-ranked tested
// against chance (estimators/a_contrario.h) and refined there, the scale
// from the most meaningful one's band, guarded by its group, the kernel fit
// over the most promising subsets, then separation and polish in the
// model's own units until the inlier set settles, for the fit's model, the
// most meaningful one's, a few runners-up and a local optimisation from the
// winner's inliers (again while the winner's noise scale shrinks); the
// candidate that stands out most from chance among those the data can hold
// is returned, or the reason the data hold no model.
#include "estimators/robust_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <numeric>
#include <utility>

#include "common/carrier_selection.h"
#include "common/parallel.h"
#include "estimators/a_contrario.h"
#include "estimators/dense_solvers.h"
#include "estimators/neighbour_grid.h"
#include "estimators/quick_ranking.h"
#include "estimators/residual_mixture.h"
#include "estimators/subset_sampler.h"
#include "fit/fit_from_subsets.h"
#include "fit/hypothesis.h"
#include "ratio/score_fractions.h"

namespace robustfit {
namespace {

// The second hypothesis generator's stream is the seed's, mixed with this
// constant; it draws at most maxTrials / EXTRA_TRIALS_DIVISOR subsets, a
// budget with which it found on the labelled real pairs the same models as
// with maxTrials, for a small part of the time.
constexpr std::uint64_t EXTRA_STREAM = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t INNER_STREAM = 0x1f83d9abfb41bd6bull;
constexpr int EXTRA_TRIALS_DIVISOR = 4;

// Draws of degenerate subsets allowed per subset wanted before the data are
// declared degenerate.
constexpr int DEGENERATE_DRAWS_PER_TRIAL = 100;
// A large maxTrials does not buy as many degenerate draws: they are bounded
// by DEGENERATE_DRAWS_PER_TRIAL per subset drawn so far, and never fewer
// than for this many subsets.
constexpr long long DEGENERATE_TRIALS_FLOOR = 1000;

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// Median of χ with `dof` degrees of freedom: the median residual of inliers
// is this many noise scales.
double chiMedian(int dof) {
  double lo = 0.0, hi = 10.0 + dof;
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    (chiCdf(mid, dof) < 0.5 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

#if defined(__GNUC__) || defined(__clang__)
__attribute__((format(printf, 2, 3)))
#endif
void report(const ReportSink& sink, const char* format, ...) {
  if (!sink) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(line);
}

// The points the subsets are ranked on: all of them, or a random sample when
// there are many (the ranking only has to tell good subsets from bad ones),
// and their carriers without covariances (the noise units do not change
// which subsets are best, and ranking is then several times cheaper).
struct RankingSet {
  CarrierSet data;
  std::vector<double> carriers;
  std::vector<int> points;  // ranking point → point of the problem
};

RankingSet rankingSet(const CarrierSet& data, SubsetSampler& sampler) {
  RankingSet set;
  const int n = data.pointCount;
  const Index perPoint = Index{data.carrierDim} * data.carriersPerPoint;
  set.points.resize(at(std::min(n, RANKING_SAMPLE)));
  if (n > RANKING_SAMPLE) {
    sampler.draw(n, RANKING_SAMPLE, set.points.data());
    std::sort(set.points.begin(), set.points.end());
  } else {
    std::iota(set.points.begin(), set.points.end(), 0);
  }
  set.carriers.reserve(set.points.size() * at(perPoint));
  for (const int p : set.points)
    set.carriers.insert(set.carriers.end(), data.carriers + p * perPoint,
                        data.carriers + (p + 1) * perPoint);
  set.data.carriers = set.carriers.data();
  set.data.carrierDim = data.carrierDim;
  set.data.carriersPerPoint = data.carriersPerPoint;
  set.data.pointCount = static_cast<int>(set.points.size());
  return set;
}

// Offset of the fraction scores' denominators: about the square root of the
// inliers' summed residuals, so that neither the smallest fractions (whose
// few residuals sum to almost nothing) nor the largest win: half the
// carriers' RMS spread about their mean.
double fractionScoreOffset(const CarrierSet& data) {
  const Index m = data.carrierDim, count = data.carrierCount();
  std::vector<double> mean(at(m), 0.0);
  for (Index c = 0; c < count; ++c)
    for (Index r = 0; r < m; ++r) mean[at(r)] += data.carriers[r + c * m];
  for (double& v : mean) v /= static_cast<double>(count);
  double squares = 0.0;
  for (Index c = 0; c < count; ++c)
    for (Index r = 0; r < m; ++r) {
      const double d = data.carriers[r + c * m] - mean[at(r)];
      squares += d * d;
    }
  return 0.5 * std::sqrt(squares / static_cast<double>(count));
}

// The hypothesis of one subset (h stored point numbers of `data`) on all of
// data's points: each point's residual (the square root of its selected
// carrier's form: a carrier-space distance, in noise units with covariances)
// and, when asked, theta and alphaStart.
std::vector<double> subsetResiduals(const CarrierSet& data, int k, int h, bool skipCentering,
                                    const double* subset, std::vector<double>* theta,
                                    std::vector<double>* alpha) {
  const int n = data.pointCount;
  HypothesisWorkspace work(data, k, h);
  hypothesisFromSubset(data, subset, skipCentering, work);
  if (data.useCovariances) work.invertCovariances(data);
  std::vector<double> residual(at(n));
  std::vector<double> scratch(at(selectionScratchSize(k)));
  selectCarriers(work.projections(), nullptr, work.projCovInverses(), work.alphaStart(),
                 residual.data(), nullptr, n, data.carriersPerPoint, k, data.useCovariances,
                 scratch.data());
  for (double& r : residual) r = r > 0.0 ? std::sqrt(r) : 0.0;
  const Index m = data.carrierDim;
  if (theta) theta->assign(work.theta(), work.theta() + m * k);
  if (alpha) alpha->assign(work.alphaStart(), work.alphaStart() + k);
  return residual;
}

// The share of the points that stand out from the outliers about a
// hypothesis: of the c points in its band (the c smallest residuals, up to
// r_c), those in excess of the points in the shell just outside it of the
// same volume in residual space (r_c < r ≤ 2^(1/k)·r_c), which holds as many
// outliers as the band when outliers are spread evenly near the model. A
// model through no structure has about as many points in the shell as in the
// band, so its share is near 0 however wide its band.
double excessShare(std::vector<double> residual, int c, int k) {
  const int n = static_cast<int>(residual.size());
  if (c < 1 || c >= n) return c >= n ? 1.0 : 0.0;
  std::sort(residual.begin(), residual.end());
  const double edge = residual[at(c - 1)];
  const double outer = edge * std::pow(2.0, 1.0 / k);
  const auto end = std::upper_bound(residual.begin() + c, residual.end(), outer);
  const int shell = static_cast<int>(end - (residual.begin() + c));
  return std::max(0, c - shell) / static_cast<double>(n);
}

// The a contrario test (estimators/a_contrario.h) of the problem's models on
// a set of its points: all of them or the ranking's, exact repeats of
// another point of the set left out.
class ChanceTest {
 public:
  ChanceTest(const EstimationProblem& problem, std::vector<int> points)
      : problem_(problem),
        points_(std::move(points)),
        test_(static_cast<int>(points_.size()), problem.subsetSize(), problem.modelsPerSubset()),
        residual_(points_.size()) {}
  const std::vector<int>& points() const { return points_; }
  int size() const { return static_cast<int>(points_.size()); }
  // The test of a model.
  Meaningfulness of(const std::vector<double>& model) const {
    problem_.testResidualsOf(model, points_.data(), size(), residual_.data());
    return test_(residual_.data(), problem_.chance(model),
                 CARRIER_SCALE_FLOOR * problem_.carrierUnit());
  }
  // A model's NFA at a few radii alone (NfaTest::atRadii): cheap, and no
  // smaller than `of`'s.
  Meaningfulness atRadii(const std::vector<double>& model, const double* radii, int count) const {
    problem_.testResidualsOf(model, points_.data(), size(), residual_.data());
    return test_.atRadii(residual_.data(), problem_.chance(model),
                         CARRIER_SCALE_FLOOR * problem_.carrierUnit(), radii, count);
  }
  // The full test of the residuals the last call left.
  Meaningfulness again(const std::vector<double>& model) const {
    return test_(residual_.data(), problem_.chance(model),
                 CARRIER_SCALE_FLOOR * problem_.carrierUnit());
  }
  // The test residuals of the set's points from the last call of `of`.
  const std::vector<double>& residuals() const { return residual_; }

 private:
  const EstimationProblem& problem_;
  std::vector<int> points_;
  NfaTest test_;
  mutable std::vector<double> residual_;
};

// The subsets drawn and what their fraction scores say.
struct Sampling {
  std::vector<double> subsets;    // h × D, 1-based point numbers of the problem
  std::vector<double> bestScore;  // D: each subset's highest fraction score
  int best = -1;                  // the subset holding the highest score of all
  double bestFraction = 0.0;      // the fraction of that score
  double inlierShare = 0.0;       // the largest share of points standing out about a best subset
  double usedShare = 0.0;         // the share the number of subsets was judged by
  // The scored subset whose hypothesis stands out most from chance on the
  // ranking points (estimators/a_contrario.h), and that test's value.
  int mostMeaningful = -1;
  double log10Nfa = HUGE_VAL;
  double meaningfulShare = 0.0;  // its inliers' share of the ranking points
  double meaningfulEdge = 0.0;   // their largest test residual
  std::vector<double> meaningfulModel;  // its model after local optimisation
  bool refined = false;                 // whether that changed the subset's model
  int count() const { return static_cast<int>(bestScore.size()); }
};

// Working arrays of subsetNullSpace, kept between subsets.
struct NullSpaceScratch {
  std::vector<double> a, w;
  std::vector<int> column;
};

// The null space of a subset's carriers (h point numbers of `data`,
// 1-based), about their mean unless the problem skips centring: theta (m × k,
// orthonormal columns) and the mean (m, zero when centring is skipped). A
// minimal subset's carriers fix a null space of exactly k dimensions, which
// Gaussian elimination with full pivoting finds at a fraction of an SVD's
// cost; false (theta unspecified) for a subset whose null space is wider,
// or whose carriers are all equal or not finite.
bool subsetNullSpace(const EstimationProblem& problem, const CarrierSet& data,
                     const double* subset, NullSpaceScratch& scratch, double* theta,
                     double* mean) {
  const int m = data.carrierDim, per = data.carriersPerPoint, h = problem.subsetSize();
  const int k = problem.constraintCount(), rows = h * per;
  std::vector<double>& a = scratch.a;  // rows × m, row-major
  a.resize(at(rows) * at(m));
  std::fill(mean, mean + m, 0.0);
  for (int q = 0; q < h; ++q)
    for (int c = 0; c < per; ++c) {
      const double* x = data.carriers + (Index{static_cast<int>(subset[q]) - 1} * per + c) * m;
      std::copy(x, x + m, a.begin() + at(q * per + c) * at(m));
      if (!problem.skipCentering())
        for (int r = 0; r < m; ++r) mean[r] += x[r] / rows;
    }
  double largest = 0.0;
  for (int i = 0; i < rows; ++i)
    for (int r = 0; r < m; ++r) {
      double& v = a[at(i) * at(m) + at(r)];
      v -= mean[r];
      largest = std::max(largest, std::fabs(v));
    }
  if (!(largest > 0.0) || !std::isfinite(largest)) return false;
  // Columns are swapped in place as they are pivoted; column[j] is the
  // carrier coordinate that a's column j holds.
  std::vector<int>& column = scratch.column;
  column.resize(at(m));
  std::iota(column.begin(), column.end(), 0);
  int rank = 0;
  for (; rank < std::min(rows, m); ++rank) {
    // The largest remaining entry as the pivot.
    int pi = rank, pj = rank;
    double best = 0.0;
    for (int i = rank; i < rows; ++i) {
      const double* row = a.data() + at(i) * at(m);
      for (int j = rank; j < m; ++j) {
        const double v = std::fabs(row[j]);
        if (v > best) best = v, pi = i, pj = j;
      }
    }
    if (!(best > 1e-12 * largest)) break;
    for (int j = 0; j < m; ++j) std::swap(a[at(rank) * at(m) + at(j)], a[at(pi) * at(m) + at(j)]);
    if (pj != rank) {
      for (int i = 0; i < rows; ++i) std::swap(a[at(i) * at(m) + at(rank)], a[at(i) * at(m) + at(pj)]);
      std::swap(column[at(rank)], column[at(pj)]);
    }
    const double* pivotRow = a.data() + at(rank) * at(m);
    const double pivot = pivotRow[rank];
    for (int i = rank + 1; i < rows; ++i) {
      double* row = a.data() + at(i) * at(m);
      const double factor = row[rank] / pivot;
      if (factor == 0.0) continue;
      for (int j = rank; j < m; ++j) row[j] -= factor * pivotRow[j];
    }
  }
  if (m - rank != k) return false;
  // One null vector per free column, by back-substitution (in a's column
  // order, then put in the carriers'), then made orthonormal.
  std::vector<double>& w = scratch.w;
  w.resize(at(m));
  std::fill(theta, theta + m * k, 0.0);
  for (int l = 0; l < k; ++l) {
    double* v = theta + l * m;
    std::fill(w.begin(), w.end(), 0.0);
    w[at(rank + l)] = 1.0;
    for (int i = rank - 1; i >= 0; --i) {
      const double* row = a.data() + at(i) * at(m);
      double sum = 0.0;
      for (int j = i + 1; j < m; ++j) sum += row[j] * w[at(j)];
      w[at(i)] = -sum / row[i];
    }
    for (int j = 0; j < m; ++j) v[column[at(j)]] = w[at(j)];
    for (int p = 0; p < l; ++p) {
      const double* u = theta + p * m;
      double dot = 0.0;
      for (int r = 0; r < m; ++r) dot += u[r] * v[r];
      for (int r = 0; r < m; ++r) v[r] -= dot * u[r];
    }
    double norm = 0.0;
    for (int r = 0; r < m; ++r) norm += v[r] * v[r];
    norm = std::sqrt(norm);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    for (int r = 0; r < m; ++r) v[r] /= norm;
  }
  return true;
}

// The model of a null space from subsetNullSpace in the problem's
// parametrisation: alpha is the mean's projection on theta.
std::vector<double> nullSpaceModel(const EstimationProblem& problem, int m, const double* theta,
                                   const double* mean) {
  const int k = problem.constraintCount();
  std::vector<double> alpha(at(k), 0.0);
  for (int l = 0; l < k; ++l)
    for (int r = 0; r < m; ++r) alpha[at(l)] += theta[r + l * m] * mean[r];
  return problem.modelFromCarriers(theta, alpha.data());
}

// The model of a subset in the problem's parametrisation (empty when its
// null space is not k-dimensional).
std::vector<double> subsetModel(const EstimationProblem& problem, const CarrierSet& data,
                                const double* subset) {
  const int m = data.carrierDim;
  NullSpaceScratch scratch;
  std::vector<double> theta(at(m) * at(problem.constraintCount())), mean(at(m));
  if (!subsetNullSpace(problem, data, subset, scratch, theta.data(), mean.data())) return {};
  return nullSpaceModel(problem, m, theta.data(), mean.data());
}

Sampling drawAndRank(const EstimationProblem& problem, const EstimatorOptions& options,
                     const std::vector<int>& distinct, SubsetSampler& sampler,
                     Surroundings surroundings) {
  const int h = problem.subsetSize(), k = problem.constraintCount();
  const RankingSet ranking = rankingSet(problem.carriers(), sampler);
  const int n = ranking.data.pointCount;
  const auto fractions = fractionTable();
  const double offset = fractionScoreOffset(ranking.data);
  std::vector<int> drawn(at(h)), points(at(h));
  std::vector<double> local, scores;  // the batch's subsets in ranking numbers, its scores
  // The test of each scored subset against chance, on the ranking points
  // that repeat no other.
  std::vector<unsigned char> isDistinct(at(problem.carriers().pointCount), 0);
  for (const int p : distinct) isDistinct[at(p)] = 1;
  std::vector<int> rankingDistinct;
  for (const int p : ranking.points)
    if (isDistinct[at(p)]) rankingDistinct.push_back(p);
  // Many ranking points are many distinct ones: repeats tell subsets apart
  // no better.
  const bool many = static_cast<int>(rankingDistinct.size()) >= QUICK_MIN_POINTS;
  // Every other subset from a neighbourhood, among other structures, where
  // the points have places in an image and no scores order them: a ranking
  // point at random and h − 1 of its LOCAL_NEIGHBOURS·h nearest distinct
  // ranking points (NAPSAC). A structure that holds few of all the points
  // holds most of a neighbourhood of its own. Not for one structure among
  // outliers: there the best-scored model of a neighbourhood fits its own
  // patch tightly and the structure's far matches worse, and the structure
  // holds more of the data than each of several does. The neighbours of a ranking point are found
  // when it first seeds a subset (easy data stop after a few).
  std::unique_ptr<NeighbourGrid> grid;
  {
    double xy[2];
    if (surroundings == Surroundings::Structures && options.matchScores.empty() &&
        problem.imageLocation(0, xy)) {
      std::vector<int> candidates;  // the distinct ranking points, ranking numbers
      std::vector<double> location(at(2 * n));
      for (int r = 0; r < n; ++r) {
        problem.imageLocation(ranking.points[at(r)], location.data() + 2 * r);
        if (isDistinct[at(ranking.points[at(r)])]) candidates.push_back(r);
      }
      const int count = std::min(LOCAL_NEIGHBOURS * h, static_cast<int>(candidates.size()) - 1);
      if (count >= 2 * h)
        grid = std::make_unique<NeighbourGrid>(std::move(location), std::move(candidates), count);
    }
  }
  std::vector<int> localDrawn(at(h));
  // With many ranking points, a quick look on a sample of them picks the
  // batch's subsets that the fraction routines score, for the problems it
  // suits.
  std::unique_ptr<QuickRanker> quick;
  if (problem.quickLook() && many) {
    std::vector<int> sample(at(QUICK_SAMPLE));
    sampler.draw(n, QUICK_SAMPLE, sample.data());
    // The summed residuals of a sample are about sample/n of the ranking's,
    // so their square roots are √(sample/n) of theirs: the offset scales alike.
    const double sampleOffset = offset * std::sqrt(static_cast<double>(QUICK_SAMPLE) / n);
    quick = std::make_unique<QuickRanker>(ranking.data, std::move(sample), k, h,
                                          problem.skipCentering(), sampleOffset);
  }
  // With scores, the subsets come from the best-scored ranking points first
  // (PROSAC), the pool growing to all of them over about maxTrials draws.
  std::unique_ptr<ProgressiveSampler> progressive;
  if (!options.matchScores.empty()) {
    std::vector<double> quality(at(n));
    for (int i = 0; i < n; ++i) quality[at(i)] = options.matchScores[at(ranking.points[at(i)])];
    progressive = std::make_unique<ProgressiveSampler>(orderByScore(quality.data(), n), h,
                                                       options.maxTrials);
  }
  std::vector<double> quickScores, kept;
  std::vector<int> keptAt;  // the kept subsets' places in the batch
  std::vector<int> placeOf;  // a batch place's index among the kept, or −1
  const int m = ranking.data.carrierDim;
  std::vector<double> bases, means;
  std::vector<unsigned char> hasBasis;
  NullSpaceScratch nullScratch;
  double bestQuick = 0.0;
  Sampling s;
  double globalBest = -1.0;
  const ChanceTest rankingTest(problem, std::move(rankingDistinct));
  std::vector<double> groupWeights(at(problem.carriers().pointCount), 0.0);
  int meaningfulCount = 0;
  int needed = options.maxTrials;
  long long draws = 0;
  const long long maxDraws = static_cast<long long>(options.maxTrials) * DEGENERATE_DRAWS_PER_TRIAL;
  const auto degenerateLeft = [&] {
    return draws - s.count() <
           DEGENERATE_DRAWS_PER_TRIAL *
               std::max<long long>(DEGENERATE_TRIALS_FLOOR, static_cast<long long>(s.count()));
  };
  // Bounded by maxTrials subsets and maxDraws draws.
  SubsetSampler innerSampler(options.seed ^ INNER_STREAM);
  while (s.count() < needed && draws < maxDraws && degenerateLeft()) {
    const int start = s.count();
    const double batchStartNfa = s.log10Nfa;
    local.clear();
    while (s.count() - start < SUBSET_BATCH && s.count() < needed && draws < maxDraws &&
           degenerateLeft()) {
      if (progressive) {
        progressive->draw(sampler, drawn.data());
      } else if (grid && draws % 2 == 1) {
        drawn[0] = sampler.uniformIndex(n);
        sampler.draw(grid->count(), h - 1, localDrawn.data());
        const int* near = grid->of(drawn[0]);
        for (int q = 1; q < h; ++q) drawn[at(q)] = near[localDrawn[at(q - 1)]];
      } else {
        sampler.draw(n, h, drawn.data());
      }
      ++draws;
      for (int q = 0; q < h; ++q) points[at(q)] = ranking.points[at(drawn[at(q)])];
      if (problem.isDegenerate(points.data())) continue;
      for (int q = 0; q < h; ++q) {
        local.push_back(drawn[at(q)] + 1.0);
        s.subsets.push_back(points[at(q)] + 1.0);
      }
      s.bestScore.push_back(-1.0);
    }
    const int batch = s.count() - start;
    if (batch == 0) break;
    // The subsets the fraction routines score: all of them, or the batch's
    // best-looking one and up to QUICK_KEEP − 1 more that look best (ties to
    // the earlier); the others keep −1.
    keptAt.resize(at(batch));
    std::iota(keptAt.begin(), keptAt.end(), 0);
    // In the first batch, and then only while a subset stands out from
    // chance: the quick look's few points can pass over the subsets of a
    // structure among many outliers (and those that local optimisation
    // would make of one with an outlier).
    if (quick && batch > QUICK_KEEP && (start == 0 || s.log10Nfa < 0.0)) {
      quickScores.resize(at(batch));
      for (int d = 0; d < batch; ++d)
        quickScores[at(d)] = quick->score(local.data() + at(d) * at(h));
      std::stable_sort(keptAt.begin(), keptAt.end(), [&quickScores](int a, int b) {
        return quickScores[at(a)] > quickScores[at(b)];
      });
      keptAt.resize(at(QUICK_KEEP));
      // Nor those that look far worse than the best so far: they cannot
      // come near the top of the ranking.
      bestQuick = std::max(bestQuick, quickScores[at(keptAt[0])]);
      keptAt.erase(
          std::remove_if(keptAt.begin() + 1, keptAt.end(),
                         [&](int d) { return quickScores[at(d)] < QUICK_RATIO * bestQuick; }),
          keptAt.end());
      std::sort(keptAt.begin(), keptAt.end());
    }
    const int scored = static_cast<int>(keptAt.size());
    kept.clear();
    for (const int d : keptAt)
      kept.insert(kept.end(), local.begin() + at(d) * at(h), local.begin() + at(d + 1) * at(h));
    // The kept subsets' null spaces by elimination, for their scores and
    // for the models tested against chance below; a subset without one is
    // scored from its SVD.
    bases.resize(at(scored) * at(m) * at(k));
    means.resize(at(scored) * at(m));
    hasBasis.resize(at(scored));
    placeOf.assign(at(batch), -1);
    for (int e = 0; e < scored; ++e) {
      hasBasis[at(e)] = subsetNullSpace(problem, ranking.data, kept.data() + at(e) * at(h),
                                        nullScratch, bases.data() + at(e) * at(m) * at(k),
                                        means.data() + at(e) * at(m));
      placeOf[at(keptAt[at(e)])] = e;
    }
    scores.resize(at(scored) * FRACTION_COUNT);
    scoreFractionsOfBases(ranking.data, k, kept.data(), bases.data(), hasBasis.data(), h, scored,
                          problem.skipCentering(), offset, scores.data(), options.numThreads);
    int bestLocal = -1;
    for (int e = 0; e < scored; ++e) {
      const int d = keptAt[at(e)];
      double best = -1.0;
      int column = -1;
      for (int l = 0; l < FRACTION_COUNT; ++l) {
        const double v = scores[at(e + l * scored)];
        if (v > best) {
          best = v;
          column = l;
        }
      }
      s.bestScore[at(start + d)] = best;
      if (column >= 0 && best > globalBest) {
        globalBest = best;
        s.best = start + d;
        s.bestFraction = std::min(1.0, fractions[at(column)]);
        bestLocal = d;
      }
    }
    // The batch's best-scored subsets against chance, on the ranking points
    // (a subset through a tight structure among widely spread outliers
    // need not score best, but scores near the top).
    {
      std::vector<int> top(keptAt);
      // Until a subset stands out, and for few ranking points (where the
      // fraction scores tell subsets apart least), every scored subset; then
      // the best-scored few.
      const int tested = std::min(static_cast<int>(top.size()),
                                  s.log10Nfa < 0.0 && many
                                      ? TESTED_PER_BATCH_MANY
                                      : TESTED_PER_BATCH);
      std::partial_sort(top.begin(), top.begin() + tested, top.end(), [&](int a, int b) {
        return s.bestScore[at(start + a)] > s.bestScore[at(start + b)];
      });
      for (int e = 0; e < tested; ++e) {
        const int d = top[at(e)];
        const int place = placeOf[at(d)];
        if (!hasBasis[at(place)]) continue;
        const std::vector<double> model =
            nullSpaceModel(problem, m, bases.data() + at(place) * at(m) * at(k),
                           means.data() + at(place) * at(m));
        if (model.empty() || problem.degeneracy(model)) continue;
        // Once a subset has been tested, a quick look at the radii about the
        // edge of the best one's group tells whether this one could beat
        // it; only then is it tested in full.
        if (s.mostMeaningful >= 0) {
          const double edge = s.meaningfulEdge;
          const double radii[4] = {0.5 * edge, edge, 2.0 * edge, 4.0 * edge};
          if (!(rankingTest.atRadii(model, radii, 4).log10Nfa < s.log10Nfa + QUICK_TEST_MARGIN))
            continue;
        } else {
          rankingTest.of(model);
        }
        Meaningfulness test = rankingTest.again(model);
        if (!(test.log10Nfa < std::min(s.log10Nfa, 0.0) + LOCAL_TEST_MARGIN)) {
          if (test.log10Nfa < s.log10Nfa) {
            s.meaningfulEdge = test.threshold;
            s.log10Nfa = test.log10Nfa;
            s.mostMeaningful = start + d;
            s.meaningfulModel = model;
            s.refined = false;
            meaningfulCount = test.count;
            s.meaningfulShare = static_cast<double>(test.count) / rankingTest.size();
          }
          continue;
        }
        // Local optimisation of a model near the best so far: refitted to
        // the points of its group, while that makes it stand out more. A
        // subset of inliers and one outlier gathers part of the structure,
        // and the refit the rest.
        std::vector<double> refined = model;
        for (int pass = 0; pass < LOCAL_TEST_PASSES && test.count >= h + 2; ++pass) {
          const std::vector<double>& groupResidual = rankingTest.residuals();
          std::fill(groupWeights.begin(), groupWeights.end(), 0.0);
          int members = 0;
          for (int q = 0; q < rankingTest.size(); ++q)
            if (groupResidual[at(q)] <= LOCAL_TEST_WIDEN * test.threshold) {
              groupWeights[at(rankingTest.points()[at(q)])] = 1.0;
              ++members;
            }
          std::vector<double> next = refined;
          if (members < h + 2 || !problem.sampleFit(groupWeights.data(), next)) break;
          const Meaningfulness nextTest = rankingTest.of(next);
          if (!(nextTest.log10Nfa < test.log10Nfa)) break;
          refined = std::move(next);
          test = nextTest;
        }
        if (test.log10Nfa < s.log10Nfa && !problem.degeneracy(refined)) {
          report(options.progress,
                 "subset %d against chance: log10 NFA %.3g, %d points within %.6g\n", start + d,
                 test.log10Nfa, test.count, test.threshold);
          s.meaningfulEdge = test.threshold;
          s.log10Nfa = test.log10Nfa;
          s.mostMeaningful = start + d;
          s.refined = refined != model;
          s.meaningfulModel = std::move(refined);
          meaningfulCount = test.count;
          s.meaningfulShare = static_cast<double>(test.count) / rankingTest.size();
        }
      }
    }
    // Inner sampling: when the batch made a model stand out more and a
    // batch drawn from all points is unlikely to hold a subset of its group
    // alone, minimal subsets drawn from that group, each tested against
    // chance as above. A group judged at a radius far wider than a
    // structure's noise mixes the structure with the outliers about it, and
    // holds clean subsets of it far more often than the data do.
    if (s.log10Nfa < batchStartNfa && s.log10Nfa < 0.0 &&
        SUBSET_BATCH * std::pow(s.meaningfulShare, h) < 1.0) {
      rankingTest.of(s.meaningfulModel);
      std::vector<int> group;
      for (int q = 0; q < rankingTest.size(); ++q)
        if (rankingTest.residuals()[at(q)] <= s.meaningfulEdge)
          group.push_back(rankingTest.points()[at(q)]);
      const int g = static_cast<int>(group.size());
      const double edge = s.meaningfulEdge;
      std::vector<double> innerSubset(at(h)), theta(at(m) * at(k)), mean(at(m));
      for (int t = 0; g >= INNER_MIN_GROUP * h && t < INNER_DRAWS; ++t) {
        innerSampler.draw(g, h, drawn.data());
        for (int q = 0; q < h; ++q) {
          points[at(q)] = group[at(drawn[at(q)])];
          innerSubset[at(q)] = points[at(q)] + 1.0;
        }
        if (problem.isDegenerate(points.data()) ||
            !subsetNullSpace(problem, problem.carriers(), innerSubset.data(), nullScratch,
                             theta.data(), mean.data()))
          continue;
        const std::vector<double> model =
            nullSpaceModel(problem, m, theta.data(), mean.data());
        if (model.empty() || problem.degeneracy(model)) continue;
        // Tested in full, not first at a few radii about the group's edge:
        // the structure sought is tighter than the group by a factor not
        // known. Only a tighter one replaces the model: one whose group is
        // as wide competes with the others in the main search.
        const Meaningfulness test = rankingTest.of(model);
        if (!(test.log10Nfa < s.log10Nfa) || !(test.threshold < INNER_TIGHTER * edge)) continue;
        report(options.progress,
               "inner subset against chance: log10 NFA %.3g, %d points within %.6g\n",
               test.log10Nfa, test.count, test.threshold);
        s.meaningfulEdge = test.threshold;
        s.log10Nfa = test.log10Nfa;
        s.refined = true;
        s.meaningfulModel = model;
        meaningfulCount = test.count;
        s.meaningfulShare = static_cast<double>(test.count) / rankingTest.size();
      }
    }
    // The number still needed follows from the points that stand out about
    // the best subset, not from its band alone: a subset through no
    // structure can have a wide band but stands out little.
    if (bestLocal >= 0) {
      const std::vector<double> residual = subsetResiduals(
          ranking.data, k, h, problem.skipCentering(), local.data() + at(bestLocal) * at(h),
          nullptr, nullptr);
      // The largest share found so far, as a consensus count would keep its
      // largest: a better-scored subset can have a slightly narrower band.
      s.inlierShare = std::max(
          s.inlierShare,
          excessShare(residual, std::min(n, std::max(h + 1, static_cast<int>(n * s.bestFraction))),
                      k));
      bestLocal = -1;
    }
    // Conservatively, the smaller of that share and the share of points in
    // the group of the subset that stands out most (or comes nearest to
    // it): a share over-estimated stops the drawing before any clean subset
    // is likely.
    const double share =
        s.mostMeaningful >= 0
            ? std::min(s.inlierShare, static_cast<double>(meaningfulCount) / rankingTest.size())
            : s.inlierShare;
    s.usedShare = share;
    needed = trialsNeeded(share, h, options.confidence, options.maxTrials);
    report(options.progress,
           "drew %d subsets: inlier fraction %.3f so far (band %.3f, standing out %.3f), %d "
           "subsets needed\n",
           s.count(), share, s.bestFraction, s.inlierShare, needed);
  }
  return s;
}

// The tightest group of points that stands out from chance about a model
// (the a contrario test's count), read in the model's own residuals: its
// edge (the largest residual in it) and a noise scale from the median of
// its residuals, less the h smallest, which fit because they define the
// model. `distinct` holds the residuals of the points that repeat no other.
struct Group {
  bool meaningful = false;
  double edge = 0.0, sigma = 0.0, share = 0.0;
  std::vector<double> distinct;
};

Group groupOf(const EstimationProblem& problem, const ChanceTest& test,
              const std::vector<double>& model, const double* residual) {
  Group g;
  const Meaningfulness m = test.of(model);
  const std::vector<double>& tested = test.residuals();
  std::vector<double> band;
  for (int q = 0; q < test.size(); ++q) {
    const double r = residual[test.points()[at(q)]];
    g.distinct.push_back(r);
    if (m.count > 0 && tested[at(q)] <= m.threshold) band.push_back(r);
  }
  if (!(m.log10Nfa < 0.0) || band.empty()) return g;
  const int members = static_cast<int>(band.size()), h = problem.subsetSize();
  const int skip = std::min(h, members - 1);
  const auto middle = band.begin() + skip + (members - skip) / 2;
  g.edge = *std::max_element(band.begin(), band.end());
  std::nth_element(band.begin(), middle, band.end());
  const double median = *middle;
  g.meaningful = std::isfinite(g.edge);
  g.sigma = std::max(CARRIER_SCALE_FLOOR * problem.carrierUnit(),
                     median / chiMedian(problem.residualDof()));
  g.share = std::clamp(static_cast<double>(members) / test.size(), 0.05, 0.95);
  return g;
}

// A residual model swamped by outliers (its threshold beyond MIXTURE_GUARD
// times the group's edge), or collapsed onto the points of a minimal subset
// (no more distinct inliers than those), which fit because they define the
// model, or onto a core of the group: fewer than CORE_SUBSETS minimal
// subsets' worth of distinct inliers within less than the group's edge over
// MIXTURE_GUARD (a few matches far more accurate than the rest, or points a
// polish fitted with most of its degrees of freedom).
bool misled(const ResidualMixture& mix, const Group& group, int h) {
  if (!group.meaningful) return false;
  if (mix.threshold > MIXTURE_GUARD * group.edge) return true;
  const auto inliers = std::count_if(group.distinct.begin(), group.distinct.end(),
                                     [&mix](double r) { return r < mix.threshold; });
  if (inliers <= h) return true;
  return inliers < CORE_SUBSETS * h && mix.threshold * MIXTURE_GUARD < group.edge;
}

// The residual model of n residuals (in the model's units) about `model`,
// from sigmaStart. Outliers spread widely can swamp it: its window widens
// with its scale, the wider window takes in more outliers, and the scale
// grows until every point is an inlier. The a contrario test finds the
// tightest group that stands out from chance whatever the outliers' spread;
// a mixture misled (above) is fitted again from the group's own scale, and
// held at it if it is misled again.
ResidualMixture guardedMixture(const EstimationProblem& problem, const ChanceTest& test,
                               const std::vector<double>& model, const double* residual,
                               double sigmaStart, bool sigmaFixed, double share) {
  const int n = problem.carriers().pointCount, dof = problem.residualDof();
  const int h = problem.subsetSize();
  ResidualMixture mix = fitResidualMixture(residual, n, dof, sigmaStart, sigmaFixed, share);
  if (sigmaFixed) return mix;
  const Group group = groupOf(problem, test, model, residual);
  if (!misled(mix, group, h)) return mix;
  mix = fitResidualMixture(residual, n, dof, group.sigma, false, group.share);
  if (misled(mix, group, h)) mix = fitResidualMixture(residual, n, dof, group.sigma, true, group.share);
  return mix;
}

// The noise scale in carrier units from a subset's hypothesis: the band of
// its ⌊n·φ⌋ smallest residuals gives a first scale by their median, which
// the residual model of all points then refines; when that model is misled
// (above), the guarded one of the model's own residuals gives the scale.
double carrierScale(const EstimationProblem& problem, const ChanceTest& test,
                    const double* subset, double fraction) {
  const int n = problem.carriers().pointCount, h = problem.subsetSize();
  const int k = problem.constraintCount();
  const std::vector<double> residual =
      subsetResiduals(problem.carriers(), k, h, problem.skipCentering(), subset, nullptr, nullptr);
  std::vector<double> band(residual);
  const int c = std::min(n, std::max(h + 1, static_cast<int>(n * fraction)));
  std::nth_element(band.begin(), band.begin() + (c - 1), band.end());
  band.resize(at(c));
  // The median of the band less the subset's own points, whose residuals
  // are 0 by construction (with no other point in the band, there is no
  // scale to read: the floor below is used).
  std::sort(band.begin(), band.end());
  const std::size_t skip = at(std::min(h, c - 1));
  const double median = band[skip + (band.size() - skip) / 2];
  double sigma = median / chiMedian(k);
  // Exact data have residuals of rounding size and no noise to measure.
  if (!(sigma > CARRIER_SCALE_FLOOR) || !std::isfinite(sigma)) sigma = CARRIER_SCALE_FLOOR;
  const double unit = problem.carrierUnit();
  ResidualMixture mix = fitResidualMixture(residual.data(), n, k, sigma, false);
  const std::vector<double> model = subsetModel(problem, problem.carriers(), subset);
  if (model.empty()) return std::max(CARRIER_SCALE_FLOOR, mix.sigma);
  std::vector<double> natural(at(n));
  problem.residuals(model, natural.data());
  const Group group = groupOf(problem, test, model, natural.data());
  ResidualMixture inUnits = mix;
  inUnits.sigma *= unit;
  inUnits.threshold *= unit;
  if (misled(inUnits, group, h)) {
    mix = guardedMixture(problem, test, model, natural.data(), group.sigma, false, group.share);
    return std::max(CARRIER_SCALE_FLOOR, mix.sigma / unit);
  }
  return std::max(CARRIER_SCALE_FLOOR, mix.sigma);
}

// The noise scale in carrier units from a model of the problem: the
// guarded residual model (above) from the scale of its group.
double modelScale(const EstimationProblem& problem, const ChanceTest& test,
                  const std::vector<double>& model) {
  const int n = problem.carriers().pointCount;
  const double unit = problem.carrierUnit();
  std::vector<double> natural(at(n));
  problem.residuals(model, natural.data());
  const Group group = groupOf(problem, test, model, natural.data());
  if (!group.meaningful) return 0.0;
  const ResidualMixture mix =
      guardedMixture(problem, test, model, natural.data(), group.sigma, false, group.share);
  return std::max(CARRIER_SCALE_FLOOR, mix.sigma / unit);
}

// Σ max(0, 1 − (r/b)²): the kernel support of residuals at bandwidth b.
double support(const std::vector<double>& residual, double bandwidth) {
  double sum = 0.0;
  for (const double r : residual) {
    const double u = r / bandwidth;
    if (u < 1.0) sum += 1.0 - u * u;
  }
  return sum;
}

// One candidate model after separation and polish.
struct Candidate {
  std::vector<double> model;
  std::vector<unsigned char> inliers;
  ResidualMixture mix;
  int polishes = 0;
  double support = 0.0;  // Σ max(0, 1 − (r/b)²) at the common bandwidth b
  bool degenerate = false;  // a model the data cannot hold (problem.degeneracy)
  bool tested = false;      // whether log10Nfa holds the model's test against chance
  double log10Nfa = HUGE_VAL;
};

// Whether candidate a beats b: a model the data can hold beats a degenerate
// one, and otherwise the larger support wins.
bool beats(const Candidate& a, const Candidate& b) {
  if (a.degenerate != b.degenerate) return b.degenerate;
  return a.support > b.support;
}

// Separates inliers by the residual model and polishes by weighted least
// squares, alternately, until the inlier set no longer changes. With the
// polish, a candidate whose inliers become `known` (those of a candidate
// already polished) would settle where that one did: it stops there, with
// no support.
Candidate separateAndPolish(const EstimationProblem& problem, const ChanceTest& test,
                            std::vector<double> model, double scale,
                            const EstimatorOptions& options, double bandwidth, const char* name,
                            const std::vector<unsigned char>* known = nullptr) {
  const int n = problem.carriers().pointCount, h = problem.subsetSize();
  Candidate c;
  c.model = std::move(model);
  std::vector<double> residual(at(n)), weights(at(n));
  std::vector<unsigned char> previous, twoBack;  // the sets of the last two separations
  int alternations = 0;
  c.inliers.assign(at(n), 0);
  double share = 0.5;
  const double floor = CARRIER_SCALE_FLOOR * problem.carrierUnit();
  const double startScale = scale;
  Group group;
  // Bounded by POLISH_MAX_ITERATIONS least-squares passes.
  for (;;) {
    problem.residuals(c.model, residual.data());
    const bool scaleGiven = options.noiseSigma > 0.0 || options.maxDistance > 0.0;
    c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), scale, scaleGiven,
                               share);
    // The guard's group of the first model, and again whenever the mixture
    // looks misled by it: its test sorts all residuals, which a pass of the
    // polish does not otherwise need.
    if (!scaleGiven) {
      if (c.polishes == 0 || misled(c.mix, group, h))
        group = groupOf(problem, test, c.model, residual.data());
      if (misled(c.mix, group, h)) {
        c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), group.sigma, false,
                                   group.share);
        if (misled(c.mix, group, h))
          c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), group.sigma, true,
                                     group.share);
      }
    }
    if (!scaleGiven) {
      // The scale must not rest on points that fit because they define the
      // model: with no more distinct inliers than a minimal subset, the
      // scale the candidate started from is kept; after a polish, the
      // inliers' residuals are those of a fit to them, whose squares sum to
      // (m − h)/m of their noise's for m distinct inliers (a minimal
      // subset's worth of degrees of freedom spent), which matters for a
      // few minimal subsets' worth of them.
      int m = 0;
      for (const int p : test.points()) m += residual[at(p)] < c.mix.threshold;
      if (m <= h) {
        c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), startScale, true,
                                   share);
      } else if (c.polishes > 0 && m < FITTED_SUBSETS * h) {
        const double widened = c.mix.sigma * std::sqrt(static_cast<double>(m) / (m - h));
        c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), widened, true,
                                   c.mix.inlierShare);
      }
    }
    // A scale below the floor measures rounding, not noise: the floor is kept.
    if (!(c.mix.sigma >= floor))
      c.mix = fitResidualMixture(residual.data(), n, problem.residualDof(), floor, true, share);
    // A given threshold is the inliers' bound.
    if (options.maxDistance > 0.0) c.mix.threshold = options.maxDistance;
    share = c.mix.inlierShare;
    scale = c.mix.sigma;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      c.inliers[at(i)] = residual[at(i)] < c.mix.threshold;
      count += c.inliers[at(i)];
    }
    report(options.progress, "%s, separation %d: %d inliers, noise scale %.6g, threshold %.6g\n",
           name, c.polishes + 1, count, c.mix.sigma, c.mix.threshold);
    if (options.polish && known && c.inliers == *known) {
      report(options.progress, "%s: the inliers of the best so far\n", name);
      c.support = -1.0;
      return c;
    }
    // The first polish weighs with half the noise scale (below), so the set
    // has settled only once a polish at the full scale leaves it as it was.
    const bool settled = c.polishes >= 2 && c.inliers == previous;
    // Two sets in turn, for POLISH_ALTERNATIONS separations in a row, settle
    // no further: each polish from one leads to the other, up to the cap.
    alternations = c.polishes >= 2 && c.inliers == twoBack ? alternations + 1 : 0;
    if (!options.polish || settled || alternations >= POLISH_ALTERNATIONS ||
        c.polishes == POLISH_MAX_ITERATIONS || count < h)
      break;
    twoBack.swap(previous);
    previous = c.inliers;
    // The first pass weighs with half the noise scale: points that the
    // starting model merely grazes, outliers that happen to lie near a
    // subset's rough model among them, then pull the fit less.
    ResidualMixture weighting = c.mix;
    if (c.polishes == 0) weighting.sigma *= 0.5;
    weighting.inlierWeights(residual.data(), n, weights.data());
    if (!problem.polish(weights.data(), c.model)) break;
    ++c.polishes;
  }
  c.support = support(residual, bandwidth);
  c.degenerate = problem.degeneracy(c.model) != nullptr;
  return c;
}

}  // namespace

void checkEstimatorOptions(const EstimatorOptions& options) {
  if (!(options.noiseSigma >= 0.0) || !std::isfinite(options.noiseSigma))
    throw std::invalid_argument("noiseSigma must be a finite number >= 0");
  if (!(options.bandwidth >= 0.0) || !std::isfinite(options.bandwidth))
    throw std::invalid_argument("bandwidth must be a finite number >= 0");
  if (!(options.maxDistance >= 0.0) || !std::isfinite(options.maxDistance))
    throw std::invalid_argument("maxDistance must be a finite number >= 0");
  for (const double score : options.matchScores)
    if (!std::isfinite(score)) throw std::invalid_argument("matchScores must be finite");
  if (options.maxTrials < 1) throw std::invalid_argument("maxTrials must be at least 1");
  if (!(options.confidence > 0.0 && options.confidence < 1.0))
    throw std::invalid_argument("confidence must lie strictly between 0 and 1");
  if (options.kernel != Epanechnikov && options.kernel != Gaussian && options.kernel != Tukey)
    throw std::invalid_argument("kernel must be Epanechnikov, Gaussian or Tukey");
  if (options.numThreads < 0) throw std::invalid_argument("numThreads must be at least 0");
}

RobustFit estimateRobust(const EstimationProblem& problem, const EstimatorOptions& options,
                         Surroundings surroundings) {
  checkEstimatorOptions(options);
  // The passes over the points inside (residual model, polish) follow numThreads.
  const ThreadRequest threadRequest(options.numThreads);
  const CarrierSet& data = problem.carriers();
  const int n = data.pointCount, h = problem.subsetSize(), k = problem.constraintCount();
  const double unit = problem.carrierUnit();
  if (n < h) throw std::invalid_argument("fewer points than a minimal subset");
  if (!options.matchScores.empty() && options.matchScores.size() != at(n))
    throw std::invalid_argument("matchScores must hold one score per point, or none");
  SubsetSampler sampler(options.seed);

  const ChanceTest chanceTest(problem, distinctPoints(data));
  // Data that hold no model: thrown, or returned when asked for.
  const auto noModel = [&](const std::string& why, RobustFit result) {
    if (!options.returnFailures) throw EstimationError("noModel", why);
    result.info.modelFound = false;
    result.info.failure = why;
    return result;
  };
  // The least-squares model of all points (any finite model if they fix
  // none) with no inliers, for data no subset could fix a model of.
  const auto unfixed = [&](const std::string& why, bool fitsAll) {
    std::vector<double> theta(at(data.carrierDim) * at(k), 0.0), alpha(at(k), 0.0);
    for (int l = 0; l < k; ++l) theta[at(l + l * data.carrierDim)] = 1.0;
    RobustFit result;
    result.model = problem.modelFromCarriers(theta.data(), alpha.data());
    const std::vector<double> ones(at(n), 1.0);
    std::vector<double> model = result.model;
    if (problem.polish(ones.data(), model) && std::all_of(model.begin(), model.end(), [](double v) {
          return std::isfinite(v);
        }))
      result.model = std::move(model);
    result.inliers.assign(at(n), fitsAll ? 1 : 0);
    result.info.inlierCount = fitsAll ? n : 0;
    return noModel(why, std::move(result));
  };
  // The least-squares model of a minimal subset's worth of points fits them
  // all, and nothing else supports it.
  if (chanceTest.size() <= h)
    return chanceTest.size() == n
               ? unfixed("as many points as a minimal subset: none beyond the points that "
                         "define a model supports it",
                         true)
               : unfixed("the points are degenerate: no more distinct points than a minimal "
                         "subset (the others repeat them)",
                         false);

  // 1. Subsets, drawn until the inlier fraction found says enough are.
  const Sampling s = drawAndRank(problem, options, chanceTest.points(), sampler, surroundings);
  if (s.count() == 0 || s.best < 0)
    return unfixed("every subset drawn was degenerate (repeated, collinear or coplanar points): "
                   "the points cannot fix a model",
                   false);

  // The problem's second generator of hypotheses, if any, drawing from a
  // stream of its own, so that the rest of the estimate draws as it would
  // without it.
  Meaningfulness extraTest;
  SubsetSampler extraSampler(options.seed ^ EXTRA_STREAM);
  std::vector<double> extra =
      problem.extraHypothesis(chanceTest.points(), options.maxTrials / EXTRA_TRIALS_DIVISOR,
                              options.confidence, CARRIER_SCALE_FLOOR * unit, extraSampler,
                              extraTest);
  if (!extra.empty() && problem.degeneracy(extra)) extra.clear();
  const bool extraStandsOut = !extra.empty() && extraTest.log10Nfa < 0.0;
  if (!extra.empty())
    report(options.progress, "second generator: log10 NFA %.3g at %d points within %.6g\n",
           extraTest.log10Nfa, extraTest.count, extraTest.threshold);

  // 2. The scale, and the kernel bandwidth from it.
  double sigma = 0.0;  // carrier units
  if (options.noiseSigma > 0.0)
    sigma = options.noiseSigma / unit;
  else if (options.maxDistance > 0.0)
    sigma = options.maxDistance / (3.0 * unit);
  else if (options.bandwidth > 0.0)
    sigma = options.bandwidth / (3.0 * unit);
  else {
    // From the model that stood out most (refined by local optimisation, or
    // its subset's), or else from the best-scored subset.
    if (s.log10Nfa < 0.0 && s.refined) sigma = modelScale(problem, chanceTest, s.meaningfulModel);
    if (!(sigma > 0.0))
      sigma = s.log10Nfa < 0.0
                  ? carrierScale(problem, chanceTest,
                                 s.subsets.data() + at(s.mostMeaningful) * at(h),
                                 s.meaningfulShare)
                  : carrierScale(problem, chanceTest, s.subsets.data() + at(s.best) * at(h),
                                 s.bestFraction);
  }
  const double bandwidth = options.bandwidth > 0.0 ? options.bandwidth / unit : 3.0 * sigma;
  report(options.progress, "noise scale %.6g, kernel bandwidth %.6g\n", sigma * unit,
         bandwidth * unit);

  // 3. The kernel fit over the most promising subsets, then, when asked, the
  // Grassmann refinement of the winner alone (the best-ranked subsets are
  // alike, so refining each of them would repeat much the same work).
  std::vector<int> order(at(s.count()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&s](int a, int b) {
    return s.bestScore[at(a)] > s.bestScore[at(b)];
  });
  const int fitCount = std::min(s.count(), FIT_SUBSETS);
  std::vector<double> chosen;
  chosen.reserve(at(fitCount) * at(h));
  for (int i = 0; i < fitCount; ++i) {
    const double* subset = s.subsets.data() + at(order[at(i)]) * at(h);
    chosen.insert(chosen.end(), subset, subset + h);
  }
  const std::vector<double> bandwidths(at(k), bandwidth);
  FitOptions fitOptions;
  fitOptions.kernel = options.kernel;
  fitOptions.skipCentering = problem.skipCentering();
  fitOptions.numThreads = options.numThreads;
  FitResult fit =
      fitFromSubsets(data, k, chosen.data(), h, fitCount, bandwidths.data(), fitOptions);
  if (!fit.accepted) return unfixed("no hypothesis could be scored: the data hold no model", false);
  int refinements = 0;
  if (options.refine) {
    fitOptions.refineHypotheses = true;
    // The winner again, refined; the refinement is kept only if it scores
    // higher, so this is the winner or better.
    FitResult refined = fitFromSubsets(data, k, fit.bestSubset.data(), h, 1, bandwidths.data(),
                                       fitOptions);
    refinements = refined.refinements;
    if (refined.accepted) fit = std::move(refined);
  }
  report(options.progress, "fit over %d subsets: score %.6g, %d refinements\n", fitCount,
         fit.score, refinements);

  // 4. Separation and polish in the model's own units, for the fit's model
  // and for the hypotheses of the best-ranked subsets; the candidate with the
  // largest kernel support in the model's units wins (the fit's on a tie).
  // The runners-up guard against a fit whose covariance weights favoured a
  // near-degenerate model.
  const double naturalBandwidth = bandwidth * unit;
  Candidate best = separateAndPolish(problem, chanceTest,
                                     problem.modelFromCarriers(fit.theta.data(), fit.alpha.data()),
                                     sigma * unit, options, naturalBandwidth, "fit");
  // The candidates that lost, for the last comparison (those that stopped at
  // the winner's inliers have no support and are not kept).
  std::vector<Candidate> others;
  const auto keepBetter = [&best, &others](Candidate c) {
    if (c.support >= 0.0 && beats(c, best)) std::swap(best, c);
    if (c.support >= 0.0) others.push_back(std::move(c));
  };
  std::vector<double> theta, alpha;
  // Only the runners-up's models are needed, so their covariances are not.
  CarrierSet plain = data;
  plain.useCovariances = false;
  // A winner that the data hold, that gathers most distinct points and
  // whose polish kept the scale it started from has no rival to fear: a
  // polish from another clean subset, from the most meaningful model or
  // from a sample of its inliers starts among its inliers and settles where
  // it did, and few outliers are left to hold up another basin. It must
  // also stand out from chance: a scale that outliers swamped gathers every
  // point too, and the other candidates are what can mend it.
  const auto clear = [&] {
    if (!options.polish || best.degenerate || best.polishes == 0) return false;
    int gathered = 0;
    for (const int p : chanceTest.points()) gathered += best.inliers[at(p)];
    const double ratio = best.mix.sigma / (sigma * unit);
    if (!(gathered >= CLEAR_SHARE * chanceTest.size() && ratio >= LOCAL_SHRINK &&
          ratio * LOCAL_SHRINK <= 1.0))
      return false;
    if (!best.tested) {
      best.log10Nfa = chanceTest.of(best.model).log10Nfa;
      best.tested = true;
    }
    return best.log10Nfa < 0.0;
  };
  bool clearWinner = clear();
  // The hypothesis that stood out most from chance (after its local
  // optimisation), when the fit's did not start from it.
  if (!clearWinner && s.mostMeaningful >= 0) {
    const double* subset = s.subsets.data() + at(s.mostMeaningful) * at(h);
    if (s.refined || !std::equal(subset, subset + h, fit.bestSubset.begin())) {
      keepBetter(separateAndPolish(problem, chanceTest, s.meaningfulModel, sigma * unit, options,
                                   naturalBandwidth, "most meaningful", &best.inliers));
      clearWinner = clear();
    }
  }
  if (clearWinner)
    report(options.progress, "a clear winner: no runners-up nor local optimisation\n");
  for (int i = 0, tried = 0; !clearWinner && i < s.count() && tried < RUNNER_UP_CANDIDATES; ++i) {
    const double* subset = s.subsets.data() + at(order[at(i)]) * at(h);
    if (std::equal(subset, subset + h, fit.bestSubset.begin())) continue;
    ++tried;
    subsetResiduals(plain, k, h, problem.skipCentering(), subset, &theta, &alpha);
    Candidate c =
        separateAndPolish(problem, chanceTest, problem.modelFromCarriers(theta.data(), alpha.data()),
                          sigma * unit, options, naturalBandwidth, "runner-up", &best.inliers);
    keepBetter(std::move(c));
  }

  // 5. Local optimisation from the winner's inliers: models fitted to random
  // samples of them (larger than minimal, so many are clean even when the
  // inlier set is not); the best-supported are polished in turn (as many as
  // the problem's LocalSearch says), each replacing the winner when it ends
  // better supported. It lifts a polish that settled in a basin a few
  // outliers hold up, as happens with eight-point fundamental matrices.
  const auto localOptimisation = [&]() {
    std::vector<int> pool;
    for (int i = 0; i < n; ++i)
      if (best.inliers[at(i)]) pool.push_back(i);
    const LocalSearch search = problem.localSearch();
    const int size = std::min(static_cast<int>(pool.size()) / 2, search.sampleFactor * h);
    std::vector<int> picked(at(std::max(size, 0)));
    std::vector<double> weights(at(n)), residual(at(n));
    std::vector<std::pair<double, std::vector<double>>> sampled;  // support, model
    // The samples' models are judged within three of the winner's noise
    // scales, which has settled by now; the first scale, from a subset, can
    // be several times the noise when no subset drawn was clean.
    const double sampleBandwidth = options.polish ? 3.0 * best.mix.sigma : naturalBandwidth;
    for (int round = 0; size >= h && round < search.rounds; ++round) {
      sampler.draw(static_cast<int>(pool.size()), size, picked.data());
      std::fill(weights.begin(), weights.end(), 0.0);
      for (const int p : picked) weights[at(pool[at(p)])] = 1.0;
      std::vector<double> model = best.model;
      // The polish that follows refines the samples' rough fits; without it,
      // they are fitted in full.
      const bool fitted = options.polish ? problem.sampleFit(weights.data(), model)
                                         : problem.polish(weights.data(), model);
      if (!fitted) continue;
      problem.residuals(model, residual.data());
      sampled.emplace_back(support(residual, sampleBandwidth), std::move(model));
    }
    // The best-supported first (the earlier on a tie).
    std::stable_sort(sampled.begin(), sampled.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const std::size_t polished = std::min(sampled.size(), at(options.polish ? search.polished : 1));
    const double winnerScale = best.mix.sigma;
    for (std::size_t i = 0; i < polished; ++i) {
      Candidate c = separateAndPolish(problem, chanceTest, std::move(sampled[i].second),
                                      winnerScale, options, naturalBandwidth, "local",
                                      &best.inliers);
      keepBetter(std::move(c));
    }
  };

  // 6. The candidate that stands out most from chance (the smallest number
  // of false alarms of its residuals). A scale found from a contaminated
  // subset can be several times the noise, and a wide support then favours
  // a basin holding outliers; one resting on the few points of a subset
  // favours a model that only they fit. The test weighs both against the
  // count of points each model gathers.
  const auto chooseSharpest = [&]() {
    // Each candidate's model stays as it is: its test is made once.
    const auto significance = [&](Candidate& c) {
      if (!c.tested) {
        c.log10Nfa = c.degenerate ? HUGE_VAL : chanceTest.of(c.model).log10Nfa;
        c.tested = true;
      }
      return c.log10Nfa;
    };
    double sharpest = significance(best);
    for (Candidate& c : others) {
      const double value = significance(c);
      if (value < sharpest) {
        sharpest = value;
        std::swap(best, c);
      }
    }
  };

  // Again from the new winner while its noise scale keeps shrinking: each
  // pass judges the samples at a scale nearer the noise.
  for (int pass = 0; !clearWinner && pass < LOCAL_PASSES; ++pass) {
    const double start = best.mix.sigma;
    localOptimisation();
    if (!options.polish || others.empty()) break;
    chooseSharpest();
    if (!(best.mix.sigma < LOCAL_SHRINK * start)) break;
  }
  if (clearWinner && !others.empty()) chooseSharpest();

  // The second generator's model, separated and polished, replaces the
  // winner when it stands out from chance more: its subsets were judged by
  // that test alone, so it is weighed by it alone, once the winner is final.
  // It does not replace a winner that does not stand out: on real pairs,
  // whose wrong matches are not uniform, a seven-point model can stand out a
  // little where no structure is, and the failure is then kept.
  const auto challenge = [&](std::vector<double> model, double scale, const char* name) {
    Candidate c = separateAndPolish(problem, chanceTest, std::move(model), scale, options,
                                    naturalBandwidth, name, &best.inliers);
    const double value = c.support >= 0.0 && !c.degenerate ? chanceTest.of(c.model).log10Nfa
                                                           : HUGE_VAL;
    const double winner = chanceTest.of(best.model).log10Nfa;
    if (winner < 0.0 && value < winner) {
      report(options.progress, "%s: its model stands out more\n", name);
      std::swap(best, c);
    }
  };
  if (extraStandsOut) challenge(std::move(extra), sigma * unit, "second generator");
  // Then the problem's rival of the winner, weighed alike.
  if (best.mix.threshold > 0.0 && !best.degenerate) {
    Meaningfulness rivalTest;
    std::vector<double> rival =
        problem.rivalOf(best.model, best.inliers, best.mix.threshold, chanceTest.points(),
                        CARRIER_SCALE_FLOOR * unit, options.seed ^ EXTRA_STREAM, rivalTest);
    if (!rival.empty() && rivalTest.log10Nfa < 0.0)
      challenge(std::move(rival), best.mix.sigma, "rival");
  }

  // 7. The test against chance, and of the model's degeneracy.
  const Meaningfulness test = chanceTest.of(best.model);
  report(options.progress, "a contrario test: log10 NFA %.3g at %d points within %.6g\n",
         test.log10Nfa, test.count, test.threshold);

  const bool degenerateBest = best.degenerate;
  std::vector<std::vector<double>> degenerateOnes;
  if (best.degenerate) degenerateOnes.push_back(best.model);
  for (const Candidate& c : others)
    if (c.degenerate) degenerateOnes.push_back(c.model);
  RobustFit result;
  // The winner's inliers by the threshold counted on its own residuals
  // (a given noise scale or threshold is taken at its word).
  if (options.noiseSigma <= 0.0 && options.maxDistance <= 0.0 &&
      surroundings == Surroundings::Outliers) {
    std::vector<double> r(at(n));
    problem.residuals(best.model, r.data());
    best.mix.threshold = countedThreshold(r.data(), n, best.mix);
    for (int i = 0; i < n; ++i) best.inliers[at(i)] = r[at(i)] < best.mix.threshold;
  }
  // Points the model cannot hold are no inliers.
  std::vector<double> held(at(n));
  problem.testResidualsOf(best.model, nullptr, n, held.data());
  for (int i = 0; i < n; ++i)
    if (!(held[at(i)] < HUGE_VAL)) best.inliers[at(i)] = 0;
  result.model = std::move(best.model);
  result.inliers = std::move(best.inliers);
  EstimateInfo& info = result.info;
  info.noiseScale = best.mix.sigma;
  info.bandwidth = naturalBandwidth;
  info.threshold = best.mix.threshold;
  info.score = fit.score;
  info.inlierFraction = s.usedShare;
  info.trials = s.count();
  info.refinements = refinements;
  info.polishIterations = best.polishes;
  info.inlierCount = static_cast<int>(std::count(result.inliers.begin(), result.inliers.end(), 1));
  info.testValue = test.log10Nfa;
  char why[320];
  if (test.log10Nfa < 0.0 && !degenerateBest) return result;
  // The reason: a degenerate model that stands out (the data's structure
  // is one no true model produces), or none that does.
  for (const std::vector<double>& model : degenerateOnes) {
    const Meaningfulness m = chanceTest.of(model);
    if (m.log10Nfa < 0.0) {
      std::snprintf(why, sizeof why,
                    "the model that stands out from chance (%d points, a number of false alarms "
                    "of 10^%.1f) is degenerate: %s",
                    m.count, m.log10Nfa, problem.degeneracy(model));
      return noModel(why, std::move(result));
    }
  }
  std::snprintf(why, sizeof why,
                "no model stands out from chance: the best one found (%d inliers) has a number "
                "of false alarms of 10^%.1f, not below 1, in the a contrario test",
                info.inlierCount, std::min(test.log10Nfa, 999.0));
  return noModel(why, std::move(result));
  return result;
}

}  // namespace robustfit
