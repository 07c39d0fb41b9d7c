// The hypothesis loop of the robust fit: every subset's hypothesis is
// built and scored, promising ones refined, the best kept. Every working
// array is sized once per worker before its first subset, so scoring a
// hypothesis allocates nothing; the worker pool keeps the arrays for the
// next call of the same sizes (common/parallel.h).
//
// On one thread the loop is the plain sequential one; on several its
// outcome is the sequential one, bit for bit, through the ordered
// reductions of common/ordered_reduction.h. Let p_t be subset t's plain
// score, f_t ≥ p_t its score after the refinement (if any; a refinement is
// kept only when strictly better) and best_t the best score after subset t,
// so best_{t−1} ≥ any lower bound L_t such as P_{t−1} = max(INITIAL_BEST_SCORE,
// max_{s<t} p_s) or a best the loop has reached before t. The sequential
// loop refines t only when p_t > REFINE_RATIO · best_{t−1}, hence only when
// p_t > REFINE_RATIO · L_t, and accepts t only when f_t > best_{t−1}, hence
// only when it was refined or p_t > L_t (mayMatter). So:
//   - without refinement f_t = p_t, and the loop ends with the first subset
//     of the highest plain score (firstBest);
//   - with refinement only the subsets that pass mayMatter with L_t = P_{t−1}
//     can change the outcome; they are built again with their refinement
//     (and its report lines) when they pass the refinement test with the
//     bound known when they are built, and taken in order with the true
//     best, which makes the sequential loop's refinement test, passes on
//     the report lines of the refinements it makes and accepts
//     (scanCandidates).
// A subset is built again by the same arithmetic on the same inputs, so it
// gives the same bits.
#include "fit/fit_from_subsets.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "common/ordered_reduction.h"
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

// The candidates built ahead of the one taken hold at most this many
// doubles (each up to two inlier lists of n values).
constexpr Index CANDIDATE_BUDGET_DOUBLES = Index{1} << 22;  // 32 MiB

// The name under which the worker pool keeps this loop's arrays.
constexpr const char* KEPT_AS = "fitFromSubsets";

// Whether a subset with plain score p can be refined (with refinement on) or
// accepted when the best before it is at least `bound`.
bool mayMatter(double p, double bound, bool refine) {
  return p > bound || (refine && p > REFINE_RATIO * bound);
}

// One worker's working arrays: the hypothesis of a subset, its carrier
// selection and score, and its refinement.
class Scorer : public WorkerMemory {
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

// About the bytes of one worker's arrays.
std::size_t workerBytes(const CarrierSet& data, int k, bool refine) {
  const Index carriers = data.carrierCount(), n = data.pointCount, kk = Index{k} * k;
  const Index plain = carriers * k + n * (k + 16) + (data.useCovariances ? (carriers + n) * kk : 0);
  return sizeOf(refine ? 2 * plain : plain) * sizeof(double);
}

// The workers' arrays of one call: those the worker pool kept from the last
// call where they serve this one, the others made by their worker on first
// use (worker 0's at once, so that bad sizes are refused before any thread
// starts). Handed back to the pool when the call ends.
class Scorers {
 public:
  Scorers(const CarrierSet& data, int k, int h, const double* bandwidths,
          const FitOptions& options, int threads)
      : data_(data), k_(k), h_(h), bandwidths_(bandwidths), options_(options),
        kept_(WorkerPool::process().takeMemory(KEPT_AS)) {
    for (std::unique_ptr<WorkerMemory>& memory : kept_) {
      Scorer* s = dynamic_cast<Scorer*>(memory.get());
      if (s && s->fits(data, k, h, options))
        s->rebind(data, bandwidths, options);
      else
        memory.reset();
    }
    // One per worker that can run (workers are numbered below `threads`),
    // never one per thread requested: a request may be far above what runs.
    kept_.resize(std::max(kept_.size(), sizeOf(threads)));
    of(0);
  }
  ~Scorers() {
    std::size_t held = 0;
    for (const std::unique_ptr<WorkerMemory>& memory : kept_)
      if (memory) held += workerBytes(data_, k_, options_.refineHypotheses);
    WorkerPool::process().keepMemory(KEPT_AS, kept_, held);
  }
  Scorers(const Scorers&) = delete;
  Scorers& operator=(const Scorers&) = delete;

  // Worker w's arrays; only worker w calls it.
  Scorer& of(int worker) {
    std::unique_ptr<WorkerMemory>& memory = kept_[sizeOf(worker)];
    if (!memory) memory = std::make_unique<Scorer>(data_, k_, h_, bandwidths_, options_);
    return static_cast<Scorer&>(*memory);
  }

 private:
  const CarrierSet& data_;
  int k_, h_;
  const double* bandwidths_;
  const FitOptions& options_;
  WorkerMemories kept_;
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

// A worker's copy of the results of the subset it last kept.
struct Kept {
  std::vector<double> theta, mode, inliers, numbers;

  void take(const Scorer& s) {
    theta = s.theta();
    mode = s.mode();
    inliers = s.inliers();
    numbers.assign(s.subsetNumbers(), s.subsetNumbers() + s.subsetSize());
  }
};

// A candidate built again, with everything its take may use.
struct Candidate : BuiltCandidate {
  double plainScore = 0.0;
  std::vector<double> theta, mode, inliers, numbers;
  // When it passed the refinement test with the bound it was built with:
  // whether the refinement scored higher (then its results replace the
  // plain ones if the take refines this subset), and its report lines.
  bool improved = false;
  double refinedScore = 0.0;
  std::vector<double> refinedTheta, refinedMode, refinedInliers;
  std::vector<std::string> lines;
};

// What the three loops share: the call's data (its panels included), its
// subsets and options, and the workers' arrays.
struct Loop {
  const CarrierSet& data;
  const double* hypotheses;
  int h;
  Index count;
  int threads;
  const FitOptions& options;
  Scorers& scorers;

  const double* subset(Index t) const { return hypotheses + t * h; }
};

// The loop on one thread, whose outcome the others reproduce. Strict
// comparisons throughout: a NaN score is neither refined nor accepted.
void sequentialLoop(const Loop& loop, FitResult& result) {
  Scorer& s = loop.scorers.of(0);
  const bool refine = loop.options.refineHypotheses;
  double bestScore = INITIAL_BEST_SCORE;
  std::vector<double> numbers(sizeOf(loop.h));
  for (Index t = 0; t < loop.count; ++t) {
    double score = 0.0;
    if (!s.score(loop.subset(t), score)) continue;
    if (refine && score > REFINE_RATIO * bestScore) {
      ++result.refinements;
      s.refine(score, loop.options.report);
    }
    if (score > bestScore) {
      bestScore = score;
      std::copy(s.subsetNumbers(), s.subsetNumbers() + loop.h, numbers.begin());
      accept(result, score, s.theta(), s.mode(), s.inliers(), numbers.data());
    }
  }
}

// Without refinement on several threads: the first subset of the highest
// plain score. When `panels` is to be made, the calling thread (worker 0)
// makes it before its first subset and the others read it from then on.
void bestOfLoop(const Loop& loop, CarrierPanels* panels, FitResult& result) {
  std::vector<Kept> kept(sizeOf(loop.threads));
  std::atomic<const CarrierPanels*> readyPanels{loop.data.carrierPanels};
  bool panelsPending = panels != nullptr;
  const BestItem best = firstBest(
      loop.count, loop.threads, INITIAL_BEST_SCORE,
      [&](Index t, int worker, double& score) {
        if (worker == 0 && panelsPending) {
          panelsPending = false;
          *panels = makeCarrierPanels(loop.data);
          if (!panels->empty()) readyPanels.store(panels, std::memory_order_release);
        }
        Scorer& s = loop.scorers.of(worker);
        s.useCarrierPanels(readyPanels.load(std::memory_order_acquire));
        return s.score(loop.subset(t), score);
      },
      [&](Index, int worker) { kept[sizeOf(worker)].take(loop.scorers.of(worker)); });
  if (best.item >= 0) {
    const Kept& w = kept[sizeOf(best.worker)];
    accept(result, best.score, w.theta, w.mode, w.inliers, w.numbers.data());
  }
}

// With refinement on several threads: the candidates are built again, with
// their refinement when the bound they are built with lets them be refined,
// and taken in order with the true best so far. A candidate built with a
// lower bound of the true best was refined whenever the sequential loop
// refines it.
void refiningLoop(const Loop& loop, FitResult& result) {
  const FitOptions& options = loop.options;
  double bestScore = INITIAL_BEST_SCORE;
  CandidateStages stages;
  stages.floor = INITIAL_BEST_SCORE;
  stages.window = CANDIDATE_BUDGET_DOUBLES / (2 * Index{loop.data.pointCount} + 1);
  stages.score = [&](Index t, int worker, double& score) {
    Scorer& s = loop.scorers.of(worker);
    s.useCarrierPanels(loop.data.carrierPanels);
    return s.score(loop.subset(t), score);
  };
  stages.mayMatter = [](double p, double bound) { return mayMatter(p, bound, true); };
  stages.build = [&](Index t, double bound, int worker) -> std::unique_ptr<BuiltCandidate> {
    auto c = std::make_unique<Candidate>();
    Scorer& s = loop.scorers.of(worker);
    s.useCarrierPanels(loop.data.carrierPanels);
    double score = 0.0;
    s.score(loop.subset(t), score);
    c->plainScore = score;
    c->theta = s.theta();
    c->mode = s.mode();
    c->inliers = s.inliers();
    c->numbers.assign(s.subsetNumbers(), s.subsetNumbers() + loop.h);
    if (!(score > REFINE_RATIO * bound)) return c;
    ReportSink capture;
    if (options.report) capture = [&c](const std::string& line) { c->lines.push_back(line); };
    s.refine(score, capture);
    c->improved = score > c->plainScore;
    c->refinedScore = score;
    if (c->improved) {
      c->refinedTheta = s.theta();
      c->refinedMode = s.mode();
      c->refinedInliers = s.inliers();
    }
    return c;
  };
  stages.take = [&](Index, BuiltCandidate* built) {
    if (built == nullptr) return bestScore;
    const Candidate& c = static_cast<const Candidate&>(*built);
    double score = c.plainScore;
    bool refined = false;
    if (score > REFINE_RATIO * bestScore) {
      ++result.refinements;
      for (const std::string& line : c.lines) options.report(line);
      if (c.improved) {
        score = c.refinedScore;
        refined = true;
      }
    }
    if (score > bestScore) {
      bestScore = score;
      if (refined)
        accept(result, score, c.refinedTheta, c.refinedMode, c.refinedInliers, c.numbers.data());
      else
        accept(result, score, c.theta, c.mode, c.inliers, c.numbers.data());
    }
    return bestScore;
  };
  scanCandidates(loop.count, loop.threads, stages);
}

}  // namespace

FitResult fitFromSubsets(const CarrierSet& carrierData, int constraintCount,
                         const double* hypotheses, int subsetSize, int hypothesisCount,
                         const double* bandwidths, const FitOptions& options) {
  const int k = constraintCount, h = subsetSize;
  const bool refine = options.refineHypotheses;
  const Index count = std::max(hypothesisCount, 0);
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
  Scorers scorers(data, k, h, bandwidths, options, threads);
  const Loop loop{data, hypotheses, h, count, threads, options, scorers};
  FitResult result = emptyResult(data, k, h);
  if (threads <= 1)
    sequentialLoop(loop, result);
  else if (!refine)
    bestOfLoop(loop, makePanels ? &panels : nullptr, result);
  else
    refiningLoop(loop, result);
  return result;
}

}  // namespace robustfit
