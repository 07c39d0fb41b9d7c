// The hypothesis loop of the robust fit. Every working array is sized once
// per worker before its first subset: scoring a hypothesis allocates
// nothing. The arrays are kept for the next call of the same sizes.
//
// On one thread the loop is the plain sequential one. On several it runs
// so that its outcome is the sequential one, bit for bit. Let p_t
// be subset t's plain score, f_t ≥ p_t its score after the refinement (if
// any; a refinement is kept only when strictly better) and best_t the best
// score after subset t, so best_{t−1} ≥ any lower bound L_t such as
// P_{t−1} = max(INITIAL_BEST_SCORE, max_{s<t} p_s) or a best the loop has
// reached before t. The sequential loop refines t only when p_t >
// REFINE_RATIO · best_{t−1}, hence only when p_t > REFINE_RATIO · L_t, and
// accepts t only when f_t > best_{t−1}, hence only when it was refined or
// p_t > L_t. So:
//   - without refinement f_t = p_t, and the sequential loop ends with the
//     first subset of the highest plain score: each worker keeps the first
//     of its own highest, and the earliest of the workers' highest wins;
//   - with refinement the workers score the subsets in chunks of increasing
//     order, and as soon as the plain scores of a prefix are all known, its
//     candidates (the subsets that pass those tests with L_t = P_{t−1}) are
//     listed in order. A free worker builds the next candidate again, with
//     its refinement and report lines when it passes the refinement test
//     with the best walked so far (and skips it when it can no longer
//     matter), or scores a chunk when no candidate waits; the calling
//     thread walks the candidates in order with the true best: the
//     refinement test, the report lines of the refinements the sequential
//     loop makes, the acceptance. Candidates come first because a call
//     waits for its longest refinement, which can begin once the scores
//     before its subset are known rather than after the last subset's. A
//     worker runs at most a window of candidates ahead of the walk, which
//     bounds the memory of the results waiting for it.
// A subset is built again by the same arithmetic on the same inputs, so it
// gives the same bits.
#include "fit/fit_from_subsets.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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

// With refinement the subsets are scored in chunks of this share of those
// not yet handed out, divided by the workers (at least one subset): small
// ones, so that the candidates among the first subsets are known early.
// The first chunk is the first subset alone: it is always a candidate, and
// its refinement, from the first hypothesis drawn, is often the longest.
constexpr Index SCORE_CHUNKS_PER_WORKER = 8;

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

  // Whether these arrays serve a call on `data` with k constraints, subsets
  // of h and these options: the same sizes.
  bool fits(const CarrierSet& data, int constraintCount, int subsetSize,
            const FitOptions& options) const {
    return data.pointCount == data_.pointCount && data.carrierDim == data_.carrierDim &&
           data.carriersPerPoint == data_.carriersPerPoint &&
           data.useCovariances == data_.useCovariances && constraintCount == k_ &&
           subsetSize == subsetSize_ && options.refineHypotheses == refineWork_.has_value();
  }
  // Points arrays that fit at the call's data, bandwidths and options. The
  // packed covariances are dropped: another call's may share their address.
  void rebind(const CarrierSet& data, const double* bandwidths, const FitOptions& options) {
    data_ = data;
    work_.forgetPackedCovariances();
    bandwidths_ = bandwidths;
    kernel_ = options.kernel;
    skipCentering_ = options.skipCentering;
    if (refineWork_) refineWork_->rebind(data, bandwidths, options.kernel, options.skipCentering);
  }

  // The carriers' panels for the projections from now on (null: none).
  void useCarrierPanels(const CarrierPanels* carrierPanels) {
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

// The workers' arrays of the last call, kept for the next one of the same
// sizes while they hold at most KEPT_DOUBLES in all. Made anew, they would
// be fresh pages for every call: the C library hands freed memory back to
// the system, and faulting it in again cost a call on 8 threads of 10⁴
// points about a tenth of its time.
constexpr Index KEPT_DOUBLES = Index{1} << 23;  // 64 MiB

// About the doubles of one worker's arrays.
Index workerDoubles(const CarrierSet& data, int k, bool refine) {
  const Index carriers = data.carrierCount(), n = data.pointCount, kk = Index{k} * k;
  const Index plain = carriers * k + n * (k + 16) + (data.useCovariances ? (carriers + n) * kk : 0);
  return refine ? 2 * plain : plain;
}

class KeptWorkers {
 public:
  static KeptWorkers& instance() {
    static KeptWorkers kept;
    return kept;
  }

  // The kept workers' arrays that serve this call, pointed at it, in their
  // worker order (null where there is none); the others are let go.
  std::vector<std::unique_ptr<Scorer>> take(const CarrierSet& data, int k, int h,
                                            const double* bandwidths, const FitOptions& options) {
    std::vector<std::unique_ptr<Scorer>> scorers;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      scorers.swap(scorers_);
    }
    for (std::unique_ptr<Scorer>& s : scorers) {
      if (s && s->fits(data, k, h, options))
        s->rebind(data, bandwidths, options);
      else
        s.reset();
    }
    return scorers;
  }

  // Keeps `scorers` (taking them) when they are small enough, in place of
  // those kept before.
  void give(std::vector<std::unique_ptr<Scorer>>& scorers, Index doublesEach) noexcept {
    Index held = 0;
    for (const std::unique_ptr<Scorer>& s : scorers)
      if (s) held += doublesEach;
    if (held > KEPT_DOUBLES) return;
    try {
      const std::lock_guard<std::mutex> hold(lock_);
      scorers_.swap(scorers);
    } catch (...) {  // the lock failed: nothing is kept
    }
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<Scorer>> scorers_;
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
  // once per call unless the caller brought its own. On one thread, and
  // whenever the call refines, they are made first: a refinement keeps the
  // panels it started with, and the first candidates' refinements, which
  // start while the first subsets are scored, are the longest. Without
  // refinement on several threads the calling thread makes them while the
  // others score their first subsets from the carriers themselves (the same
  // bits).
  CarrierPanels panels;
  CarrierSet data = carrierData;
  const bool makePanels =
      data.carrierPanels == nullptr && (refine ? count > 0 : count >= PANELS_FROM_HYPOTHESES);
  if (makePanels && (threads <= 1 || refine)) {
    panels = makeCarrierPanels(data);
    if (!panels.empty()) data.carrierPanels = &panels;
  }
  // The workers' arrays, those of the last call where they serve; the
  // first worker's are made here when new, so that bad sizes are refused
  // before any thread starts. They are kept for the next call on return.
  std::vector<std::unique_ptr<Scorer>> scorers =
      KeptWorkers::instance().take(data, k, h, bandwidths, options);
  // One per worker that can run (workers are numbered below `threads`),
  // never one per thread requested: a request may be far above what runs.
  scorers.resize(std::max(scorers.size(), sizeOf(threads)));
  if (!scorers[0]) scorers[0] = std::make_unique<Scorer>(data, k, h, bandwidths, options);
  struct KeepWorkers {
    std::vector<std::unique_ptr<Scorer>>& scorers;
    Index doublesEach;
    ~KeepWorkers() { KeptWorkers::instance().give(scorers, doublesEach); }
  } keepWorkers{scorers, workerDoubles(data, k, refine)};
  FitResult result = emptyResult(data, k, h);
  double bestScore = INITIAL_BEST_SCORE;
  if (threads <= 1) {
    Scorer& s = *scorers[0];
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

  auto scorerOf = [&](int worker) -> Scorer& {
    std::unique_ptr<Scorer>& s = scorers[sizeOf(worker)];
    if (!s) s = std::make_unique<Scorer>(data, k, h, bandwidths, options);
    return *s;
  };

  if (!refine) {
    // Without refinement the sequential loop ends with the first subset of
    // the highest plain score, so each worker keeps the first of its own
    // highest (its chunks come in increasing order), and the earliest of
    // the workers' highest wins. A subset whose point numbers are refused
    // ends the loop there, as it would on one thread.
    std::vector<Kept> kept(sizeOf(threads));
    std::atomic<const CarrierPanels*> readyPanels{data.carrierPanels};
    std::atomic<Index> failedAt{count};
    std::exception_ptr failure;
    std::mutex failureLock;
    bool panelsPending = makePanels;  // the calling thread's (worker 0's) task
    parallelFor(count, threads, [&](Index begin, Index end, int worker) {
      if (worker == 0 && panelsPending) {
        panelsPending = false;
        panels = makeCarrierPanels(data);
        if (!panels.empty()) readyPanels.store(&panels, std::memory_order_release);
      }
      Scorer& s = scorerOf(worker);
      for (Index t = begin; t < end && t < failedAt.load(std::memory_order_relaxed); ++t) {
        try {
          s.useCarrierPanels(readyPanels.load(std::memory_order_acquire));
          double score = 0.0;
          if (!s.score(subset(t), score)) continue;
          if (score > kept[sizeOf(worker)].score) kept[sizeOf(worker)].take(t, score, s);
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

  // With refinement, one pass of work under `lock`. The subsets are scored
  // in chunks handed out in increasing order; a chunk's plain scores are
  // published when it is done, and the prefix of subsets whose scores are
  // all known (the frontier) is scanned for candidates in order, each with
  // the best plain score before it. Workers build a candidate as soon as
  // there is one to take (its refinement is what a call waits for), and
  // score otherwise. The calling thread walks the candidates in order.
  // A subset whose point numbers are refused ends the scan there: the
  // candidates before it are walked, then its error is raised.
  std::vector<double> plain(sizeOf(count), std::numeric_limits<double>::quiet_NaN());
  std::vector<Index> chunkEnd(sizeOf(count), -1);  // by a done chunk's first subset
  std::deque<Index> candidates;
  std::deque<double> plainBefore;
  std::deque<Candidate> slots;
  const Index window = std::max(CANDIDATES_PER_WORKER * threads,
                                CANDIDATE_BUDGET_DOUBLES / (2 * Index{data.pointCount} + 1));
  const Index share = Index{threads} * SCORE_CHUNKS_PER_WORKER;

  std::mutex lock;
  std::condition_variable changed;
  Index nextChunk = 0, frontier = 0, failedAt = count;
  std::exception_ptr failure;  // of the subset at failedAt
  double plainBest = INITIAL_BEST_SCORE;
  Index taken = 0, walked = 0;
  double walkedBest = INITIAL_BEST_SCORE;
  bool stop = false;
  std::exception_ptr buildFailure;
  // Under lock:
  const auto canTake = [&] {
    return taken < static_cast<Index>(candidates.size()) && taken - walked < window;
  };
  const auto canScore = [&] { return nextChunk < failedAt; };
  const auto scanned = [&] { return frontier >= failedAt; };

  // Candidate c, subset t, built in the worker arrays `s`; `before` is the
  // best plain score before t, `bestSoFar` the true best after some of the
  // candidates before it.
  const auto build = [&](Candidate& c, Index t, double before, double bestSoFar, Scorer& s) {
    const double bound = std::max(bestSoFar, before);
    if (!mayMatter(plain[sizeOf(t)], bound, refine)) {
      c.skipped = true;
      return;
    }
    s.useCarrierPanels(data.carrierPanels);
    double score = 0.0;
    s.score(subset(t), score);
    c.plainScore = score;
    c.theta = s.theta();
    c.mode = s.mode();
    c.inliers = s.inliers();
    c.numbers.assign(s.subsetNumbers(), s.subsetNumbers() + h);
    if (!(score > REFINE_RATIO * bound)) return;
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

  // Scores the chunk [begin, end) and publishes it (hold is unlocked on
  // entry and locked on return).
  const auto scoreChunk = [&](Index begin, Index end, Scorer& s,
                              std::unique_lock<std::mutex>& hold) {
    Index t = begin;
    std::exception_ptr error;
    for (; t < end; ++t) {
      try {
        s.useCarrierPanels(data.carrierPanels);
        double score = 0.0;
        if (s.score(subset(t), score)) plain[sizeOf(t)] = score;
      } catch (...) {
        error = std::current_exception();
        break;
      }
    }
    hold.lock();
    chunkEnd[sizeOf(begin)] = t;
    if (error && t < failedAt) {
      failedAt = t;
      failure = error;
    }
    try {
      while (frontier < failedAt && chunkEnd[sizeOf(frontier)] > frontier) {
        const Index to = std::min(chunkEnd[sizeOf(frontier)], failedAt);
        for (; frontier < to; ++frontier) {
          const double p = plain[sizeOf(frontier)];
          if (mayMatter(p, plainBest, refine)) {
            slots.emplace_back();
            candidates.push_back(frontier);
            plainBefore.push_back(plainBest);
          }
          if (p > plainBest) plainBest = p;
        }
      }
    } catch (...) {  // no memory for a candidate: the call fails
      if (!buildFailure) buildFailure = std::current_exception();
      stop = true;
    }
  };

  // One piece of work if there is one (hold locked on entry and return):
  // a candidate to build, else a chunk to score. False when there is none.
  const auto workOnce = [&](Scorer& s, std::unique_lock<std::mutex>& hold) {
    if (canTake()) {
      // The scan appends to the deques under the lock; their elements stay
      // where they are, so a reference taken here serves outside it.
      const Index i = taken++;
      Candidate& c = slots[sizeOf(i)];
      const Index t = candidates[sizeOf(i)];
      const double before = plainBefore[sizeOf(i)], best = walkedBest;
      hold.unlock();
      try {
        build(c, t, before, best, s);
      } catch (...) {
        hold.lock();
        if (!buildFailure) buildFailure = std::current_exception();
        stop = true;
        return true;
      }
      hold.lock();
      c.ready = true;
      return true;
    }
    if (canScore()) {
      const Index begin = nextChunk;
      const Index end = begin == 0 ? 1 : begin + std::max<Index>(1, (count - begin) / share);
      nextChunk = end;
      hold.unlock();
      scoreChunk(begin, std::min(end, count), s, hold);
      return true;
    }
    return false;
  };

  const auto helper = [&](int worker) {
    Scorer& s = scorerOf(worker);
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] {
        return stop || canTake() || canScore() ||
               (scanned() && taken == static_cast<Index>(candidates.size()));
      });
      if (stop || !workOnce(s, hold)) return;
      changed.notify_all();
    }
  };

  // The walk, on the calling thread, which works itself while the next
  // candidate is not ready. The true best only grows, so a candidate built
  // with an earlier best was refined whenever the walk refines it.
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
    for (Index i = 0;; ++i) {
      std::unique_lock<std::mutex> hold(lock);
      for (;;) {
        if (buildFailure) std::rethrow_exception(buildFailure);
        const bool ready = i < static_cast<Index>(candidates.size()) && slots[sizeOf(i)].ready;
        const bool finished = scanned() && i == static_cast<Index>(candidates.size());
        if (ready || finished) break;
        if (workOnce(own, hold))
          changed.notify_all();
        else
          changed.wait(hold);
      }
      if (i == static_cast<Index>(candidates.size())) return;
      Candidate& c = slots[sizeOf(i)];
      hold.unlock();
      if (!c.skipped) {
        double score = c.plainScore;
        bool refined = false;
        if (score > REFINE_RATIO * bestScore) {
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
      hold.lock();
      walked = i + 1;
      walkedBest = bestScore;
      hold.unlock();
      changed.notify_all();
    }
  };

  runAlongside(threads, helper, walk);
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace robustfit
