// The hypothesis loop of the robust fit. Every working array is sized once
// per worker before its first subset: scoring a hypothesis allocates
// nothing.
//
// On one thread the loop is the plain sequential one. On several it runs
// in two steps whose outcome is the sequential one, bit for bit. Let p_t
// be subset t's plain score, f_t ≥ p_t its score after the refinement (if
// any; a refinement is kept only when strictly better) and best_t the best
// score after subset t, so best_{t−1} ≥ any lower bound L_t such as
// P_{t−1} = max(INITIAL_BEST_SCORE, max_{s<t} p_s) or a best the loop has
// reached before t. The sequential loop refines t only when p_t >
// REFINE_RATIO · best_{t−1}, hence only when p_t > REFINE_RATIO · L_t, and
// accepts t only when f_t > best_{t−1}, hence only when it was refined or
// p_t > L_t. So:
//   1. every p_t is found in parallel (only the scores are kept);
//   2. the candidates, the subsets that pass those tests with L_t =
//      P_{t−1}, are built again in their order by the workers, each with its
//      refinement and report lines when it passes the refinement test with
//      the best walked so far (and skipped when it can no longer matter),
//      while the calling thread walks them in order with the true best: the
//      refinement test, the report lines of the refinements the sequential
//      loop makes, the acceptance. A worker runs at most a window of
//      candidates ahead of the walk, which bounds the memory of the results
//      waiting for it.
// A subset is built again by the same arithmetic on the same inputs, so it
// gives the same bits. Without refinement f_t = p_t and the sequential loop
// ends with the first subset of the highest plain score: step 1 keeps each
// worker's first highest, and the earliest of the workers' highest wins.
#include "fit/fit_from_subsets.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "common/parallel.h"
#include "fit/hypothesis.h"
#include "fit/refine_hypothesis.h"
#include "fit/score_hypothesis.h"

namespace robustfit {
namespace {

std::size_t sizeOf(Index count) { return static_cast<std::size_t>(count); }

// Making the panels costs what reading them saves a few projections (more
// on fresh pages): a call makes them when it refines, since every cost
// evaluation projects all carriers, and otherwise from this many
// hypotheses on.
constexpr Index PANELS_FROM_HYPOTHESES = 8;

// The candidates built ahead of the walk hold at most this many doubles
// (each up to two inlier lists of n values), or two per worker when that
// is more, so that the workers stay busy while one refinement runs longer
// than another.
constexpr Index CANDIDATE_BUDGET_DOUBLES = Index{1} << 22;  // 32 MiB
constexpr Index CANDIDATES_PER_WORKER = 2;

// Whether a subset with plain score p can be refined (with refinement on) or
// accepted when the best before it is at least `bound`.
bool mayMatter(double p, double bound, bool refine) {
  return p > bound || (refine && p > REFINE_RATIO * bound);
}

// One worker's working arrays: the hypothesis of a subset, its carrier
// selection and score, and its refinement.
class Scorer {
 public:
  Scorer(const CarrierSet& data, int constraintCount, int subsetSize, const double* bandwidths,
         const FitOptions& options)
      : data_(data),
        k_(constraintCount),
        subsetSize_(subsetSize),
        bandwidths_(bandwidths),
        kernel_(options.kernel),
        skipCentering_(options.skipCentering),
        work_(data, constraintCount, subsetSize),
        theta_(sizeOf(Index{data.carrierDim} * constraintCount)),
        mode_(sizeOf(constraintCount)),
        selectedProjections_(sizeOf(Index{constraintCount} * data.pointCount)),
        residualMeasure_(sizeOf(data.pointCount)),
        selectedCarrier_(sizeOf(data.pointCount)),
        selectedCovInverses_(
            data.useCovariances ? sizeOf(Index{constraintCount} * constraintCount * data.pointCount)
                                : 0,
            0.0),
        selectionScratch_(sizeOf(selectionScratchSize(constraintCount))),
        scoreWork_(constraintCount, data.pointCount) {
    inliers_.reserve(sizeOf(data.pointCount));
    if (options.refineHypotheses)
      refineWork_.emplace(data, constraintCount, bandwidths, work_.projCovInverses(),
                          options.kernel, options.skipCentering);
  }

  // Builds and scores the hypothesis of `subset`; false, with nothing
  // scored, when the subset's carriers hold an infinity or a NaN (its basis
  // is NaN, so would be its score: it is neither refined nor accepted).
  // Otherwise `score`, theta(), mode() and inliers() hold its plain result.
  bool score(const double* subset, double& score) {
    const int n = data_.pointCount, f = data_.carriersPerPoint, k = k_;
    const bool useCovariances = data_.useCovariances;
    hypothesisFromSubset(data_, subset, skipCentering_, work_);
    if (!work_.finite()) return false;
    if (useCovariances) work_.invertCovariances(data_);
    selectCarriers(work_.projections(), selectedProjections_.data(), work_.projCovInverses(),
                   work_.alphaStart(), residualMeasure_.data(), selectedCarrier_.data(), n, f, k,
                   useCovariances, selectionScratch_.data());
    if (useCovariances) {
      const Index block = Index{k} * k;
      const double* all = work_.projCovInverses();
      for (Index j = 0; j < n; ++j) {
        const double* chosen = all + (j * f + selectedCarrier_[sizeOf(j)]) * block;
        std::copy(chosen, chosen + block, selectedCovInverses_.data() + j * block);
      }
    }
    std::copy(work_.theta(), work_.theta() + theta_.size(), theta_.begin());
    score = scoreHypothesis(selectedProjections_.data(), n, work_.alphaStart(), k,
                            selectedCovInverses_.data(), bandwidths_, kernel_, useCovariances,
                            mode_.data(), inliers_, scoreWork_);
    return true;
  }

  // The carriers' panels for the projections from now on (null: none).
  void useCarrierPanels(const double* carrierPanels) {
    if (data_.carrierPanels == carrierPanels) return;
    data_.carrierPanels = carrierPanels;
    if (refineWork_) refineWork_->useCarrierPanels(carrierPanels);
  }

  // Refines the hypothesis last scored (needs refineHypotheses).
  void refine(double& score, const ReportSink& report) {
    refineHypothesis(score, theta_.data(), mode_.data(), inliers_, *refineWork_, report);
  }

  const std::vector<double>& theta() const { return theta_; }
  const std::vector<double>& mode() const { return mode_; }
  const std::vector<double>& inliers() const { return inliers_; }
  const int* subsetNumbers() const { return work_.subsetNumbers(); }
  int subsetSize() const { return subsetSize_; }

 private:
  CarrierSet data_;
  int k_;
  int subsetSize_;
  const double* bandwidths_;
  KernelType kernel_;
  bool skipCentering_;
  HypothesisWorkspace work_;
  std::vector<double> theta_;  // the hypothesis's own: refinement may replace it
  std::vector<double> mode_;
  std::vector<double> selectedProjections_;
  std::vector<double> residualMeasure_;
  std::vector<int> selectedCarrier_;
  std::vector<double> selectedCovInverses_;
  std::vector<double> selectionScratch_;
  std::vector<double> inliers_;
  ScoreWorkspace scoreWork_;
  std::optional<RefineWorkspace> refineWork_;  // borrows work_'s projCovInverses
};

// The result before any hypothesis is accepted: zero-filled fields of the
// final sizes.
FitResult emptyResult(const CarrierSet& data, int k, int h) {
  FitResult result;
  result.theta.assign(sizeOf(Index{data.carrierDim} * k), 0.0);
  result.alpha.assign(sizeOf(k), 0.0);
  result.bestSubset.assign(sizeOf(h), 0.0);
  result.inlierIndices.reserve(sizeOf(data.pointCount));
  return result;
}

void accept(FitResult& result, double score, const std::vector<double>& theta,
            const std::vector<double>& mode, const std::vector<double>& inliers,
            const double* numbers) {
  result.accepted = true;
  result.score = score;
  std::copy(theta.begin(), theta.end(), result.theta.begin());
  std::copy(mode.begin(), mode.end(), result.alpha.begin());
  result.inlierIndices.assign(inliers.begin(), inliers.end());
  std::copy(numbers, numbers + result.bestSubset.size(), result.bestSubset.begin());
}

// The first subset of a worker's highest plain score so far (index −1:
// none above INITIAL_BEST_SCORE yet).
struct Kept {
  Index index = -1;
  double score = INITIAL_BEST_SCORE;
  std::vector<double> theta, mode, inliers, numbers;

  void take(Index t, double plainScore, const Scorer& s) {
    index = t;
    score = plainScore;
    theta = s.theta();
    mode = s.mode();
    inliers = s.inliers();
    numbers.assign(s.subsetNumbers(), s.subsetNumbers() + s.subsetSize());
  }
};

// A candidate built again, with everything the walk may take from it.
struct Candidate {
  bool ready = false;    // built (or skipped); guarded by the pipeline's lock
  bool skipped = false;  // it could no longer be refined or accepted
  double plainScore = 0.0;
  std::vector<double> theta, mode, inliers, numbers;
  // When it passed the refinement test with the best walked before it was
  // built: whether the refinement scored higher (then its results replace
  // the plain ones if the walk refines this subset), and its report lines.
  bool improved = false;
  double refinedScore = 0.0;
  std::vector<double> refinedTheta, refinedMode, refinedInliers;
  std::vector<std::string> lines;
};

}  // namespace

FitResult fitFromSubsets(const CarrierSet& carrierData, int constraintCount,
                         const double* hypotheses, int subsetSize, int hypothesisCount,
                         const double* bandwidths, const FitOptions& options) {
  const int k = constraintCount, h = subsetSize;
  const bool refine = options.refineHypotheses;
  const Index count = std::max(hypothesisCount, 0);
  auto subset = [&](Index t) { return hypotheses + t * h; };
  const double hypothesisCost = hypothesisNanoseconds(carrierData, k);
  const int available = threadCount(options.numThreads);
  const int threads = std::min(
      available,
      threadsForWork(options.numThreads, static_cast<double>(count) * hypothesisCost, count));

  // Every hypothesis and refinement projects all carriers: from panels, made
  // once per call unless the caller brought its own. On one thread they are
  // made first; on several the calling thread makes them while the others
  // score their first subsets from the carriers themselves (the same bits).
  std::vector<double> panels;
  CarrierSet data = carrierData;
  const bool makePanels =
      data.carrierPanels == nullptr && (refine ? count > 0 : count >= PANELS_FROM_HYPOTHESES);
  if (makePanels && threads <= 1) {
    panels = makeCarrierPanels(data);
    if (!panels.empty()) data.carrierPanels = panels.data();
  }
  // The first worker's arrays, made here so that bad sizes are refused
  // before any thread starts.
  auto first = std::make_unique<Scorer>(data, k, h, bandwidths, options);
  FitResult result = emptyResult(data, k, h);
  double bestScore = INITIAL_BEST_SCORE;
  if (threads <= 1) {
    Scorer& s = *first;
    std::vector<double> numbers(sizeOf(h));
    for (Index t = 0; t < count; ++t) {
      double score = 0.0;
      if (!s.score(subset(t), score)) continue;
      // Strict comparisons throughout: a NaN score is neither refined nor accepted.
      if (refine && score > REFINE_RATIO * bestScore) s.refine(score, options.report);
      if (score > bestScore) {
        bestScore = score;
        std::copy(s.subsetNumbers(), s.subsetNumbers() + h, numbers.begin());
        accept(result, score, s.theta(), s.mode(), s.inliers(), numbers.data());
      }
    }
    return result;
  }

  std::vector<std::unique_ptr<Scorer>> scorers;
  scorers.reserve(sizeOf(available));
  scorers.push_back(std::move(first));
  scorers.resize(sizeOf(available));
  auto scorerOf = [&](int worker) -> Scorer& {
    std::unique_ptr<Scorer>& s = scorers[sizeOf(worker)];
    if (!s) s = std::make_unique<Scorer>(data, k, h, bandwidths, options);
    return *s;
  };

  // 1. The plain scores; NaN for a subset that has none. A subset whose
  // point numbers are refused ends the loop there, as it would on one
  // thread: the subsets before it are walked, then its error is raised.
  // Without refinement the sequential loop ends with the first subset of
  // the highest score, so each worker keeps the first of its own highest
  // (its chunks come in increasing order) and step 2 is not needed.
  std::vector<double> plain(refine ? sizeOf(count) : 0, std::numeric_limits<double>::quiet_NaN());
  std::vector<Kept> kept(refine ? 0 : sizeOf(available));
  std::atomic<Index> failedAt{count};
  std::exception_ptr failure;
  std::mutex failureLock;
  std::atomic<const double*> readyPanels{data.carrierPanels};
  bool panelsPending = makePanels;  // the calling thread's (worker 0's) task
  parallelFor(count, threads, [&](Index begin, Index end, int worker) {
    if (worker == 0 && panelsPending) {
      panelsPending = false;
      panels = makeCarrierPanels(data);
      if (!panels.empty()) readyPanels.store(panels.data(), std::memory_order_release);
    }
    Scorer& s = scorerOf(worker);
    for (Index t = begin; t < end && t < failedAt.load(std::memory_order_relaxed); ++t) {
      try {
        s.useCarrierPanels(readyPanels.load(std::memory_order_acquire));
        double score = 0.0;
        if (!s.score(subset(t), score)) continue;
        if (refine) {
          plain[sizeOf(t)] = score;
        } else if (score > kept[sizeOf(worker)].score) {
          kept[sizeOf(worker)].take(t, score, s);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (t < failedAt.load(std::memory_order_relaxed)) {
          failedAt.store(t, std::memory_order_relaxed);
          failure = std::current_exception();
        }
        return;
      }
    }
  });
  const Index limit = failedAt.load();
  if (!refine) {
    if (failure) std::rethrow_exception(failure);
    const Kept* winner = nullptr;
    for (const Kept& c : kept)
      if (c.index >= 0 && (winner == nullptr || c.score > winner->score ||
                           (c.score == winner->score && c.index < winner->index)))
        winner = &c;
    if (winner != nullptr)
      accept(result, winner->score, winner->theta, winner->mode, winner->inliers,
             winner->numbers.data());
    return result;
  }
  // From here on every worker reads the panels, if there are any.
  data.carrierPanels = readyPanels.load();
  for (const std::unique_ptr<Scorer>& s : scorers)
    if (s) s->useCarrierPanels(data.carrierPanels);

  // 2. The candidates and, for each, the best plain score before it.
  std::vector<Index> candidates;
  std::vector<double> plainBefore;
  double plainBest = INITIAL_BEST_SCORE;
  for (Index t = 0; t < limit; ++t) {
    const double p = plain[sizeOf(t)];
    if (mayMatter(p, plainBest, refine)) {
      candidates.push_back(t);
      plainBefore.push_back(plainBest);
    }
    if (p > plainBest) plainBest = p;
  }
  const Index total = static_cast<Index>(candidates.size());
  std::vector<Candidate> slots(sizeOf(total));
  const Index window = std::max(CANDIDATES_PER_WORKER * threads,
                                CANDIDATE_BUDGET_DOUBLES / (2 * Index{data.pointCount} + 1));

  // Candidate i built in the worker arrays `s`; `bestSoFar` is the true
  // best after some of the candidates before i.
  const auto build = [&](Index i, double bestSoFar, Scorer& s) {
    Candidate& c = slots[sizeOf(i)];
    const double bound = std::max(bestSoFar, plainBefore[sizeOf(i)]);
    const Index t = candidates[sizeOf(i)];
    if (!mayMatter(plain[sizeOf(t)], bound, refine)) {
      c.skipped = true;
      return;
    }
    double score = 0.0;
    s.score(subset(t), score);
    c.plainScore = score;
    c.theta = s.theta();
    c.mode = s.mode();
    c.inliers = s.inliers();
    c.numbers.assign(s.subsetNumbers(), s.subsetNumbers() + h);
    if (!(refine && score > REFINE_RATIO * bound)) return;
    ReportSink capture;
    if (options.report) capture = [&c](const std::string& line) { c.lines.push_back(line); };
    s.refine(score, capture);
    c.improved = score > c.plainScore;
    c.refinedScore = score;
    if (c.improved) {
      c.refinedTheta = s.theta();
      c.refinedMode = s.mode();
      c.refinedInliers = s.inliers();
    }
  };

  // What the workers and the walk share, under `lock`: the candidates
  // handed out, those walked, the true best after them, and the end.
  std::mutex lock;
  std::condition_variable changed;
  Index taken = 0, walked = 0;
  double walkedBest = INITIAL_BEST_SCORE;
  bool stop = false;
  std::exception_ptr buildFailure;
  const auto canTake = [&] { return taken < total && taken - walked < window; };

  const auto helper = [&](int worker) {
    for (;;) {
      Index i = 0;
      double best = 0.0;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return stop || taken == total || canTake(); });
        if (stop || taken == total) return;
        i = taken++;
        best = walkedBest;
      }
      try {
        build(i, best, scorerOf(worker));
      } catch (...) {
        const std::lock_guard<std::mutex> hold(lock);
        if (!buildFailure) buildFailure = std::current_exception();
        stop = true;
        changed.notify_all();
        return;
      }
      {
        const std::lock_guard<std::mutex> hold(lock);
        slots[sizeOf(i)].ready = true;
      }
      changed.notify_all();
    }
  };

  // The walk, on the calling thread, which builds candidates itself while
  // the next one is not ready. The true best only grows, so a candidate
  // built with an earlier best was refined whenever the walk refines it.
  const auto walk = [&] {
    struct EndHelpers {
      std::mutex& lock;
      std::condition_variable& changed;
      bool& stop;
      ~EndHelpers() {
        {
          const std::lock_guard<std::mutex> hold(lock);
          stop = true;
        }
        changed.notify_all();
      }
    } endHelpers{lock, changed, stop};
    Scorer& own = *scorers[0];
    for (Index i = 0; i < total; ++i) {
      for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return buildFailure || slots[sizeOf(i)].ready || canTake(); });
        if (buildFailure) std::rethrow_exception(buildFailure);
        if (slots[sizeOf(i)].ready) break;
        const Index j = taken++;
        const double best = walkedBest;
        hold.unlock();
        build(j, best, own);
        hold.lock();
        slots[sizeOf(j)].ready = true;
      }
      Candidate& c = slots[sizeOf(i)];
      if (!c.skipped) {
        double score = c.plainScore;
        bool refined = false;
        if (refine && score > REFINE_RATIO * bestScore) {
          for (const std::string& line : c.lines) options.report(line);
          if (c.improved) {
            score = c.refinedScore;
            refined = true;
          }
        }
        if (score > bestScore) {
          bestScore = score;
          if (refined)
            accept(result, score, c.refinedTheta, c.refinedMode, c.refinedInliers,
                   c.numbers.data());
          else
            accept(result, score, c.theta, c.mode, c.inliers, c.numbers.data());
        }
      }
      c = Candidate{};  // its memory is no longer needed
      {
        const std::lock_guard<std::mutex> hold(lock);
        walked = i + 1;
        walkedBest = bestScore;
      }
      changed.notify_all();
    }
  };

  // A worker per candidate, up to those of step 1: step 1's helpers have
  // just finished and are still looking for work, so taking them again
  // costs little beside the candidates' work (usually a few hypotheses
  // without refinement, each about as long as one of step 1's).
  runAlongside(static_cast<int>(std::min<Index>(threads, total)), helper, walk);
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace robustfit
