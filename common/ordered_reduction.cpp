// The ordered reductions of common/ordered_reduction.h. Both keep the
// order-dependent part of the loop on one thread or in item order: the
// best-of compares the workers' bests by item after they are all known, the
// scan takes its candidates in order with the true best so far.
#include "common/ordered_reduction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "common/parallel.h"

namespace robustfit {
namespace {

std::size_t sizeOf(Index count) { return static_cast<std::size_t>(count); }

// The scan scores in chunks of this share of the items not yet handed out,
// divided by the workers (at least one item): small ones, so that the
// candidates among the first items are known early. The first chunk is
// item 0 alone: it is always a candidate when it has a score above the
// floor, and its build, from the first item, is often the longest.
constexpr Index SCORE_CHUNKS_PER_WORKER = 8;

// Candidates a worker may build ahead of the one taken, whatever the window.
constexpr Index CANDIDATES_PER_WORKER = 2;

}  // namespace

BestItem firstBest(Index count, int threads, double floor,
                   const std::function<bool(Index item, int worker, double& score)>& score,
                   const std::function<void(Index item, int worker)>& keep) {
  if (count <= 0) return {};
  const int workers = static_cast<int>(std::min<Index>(std::max(threads, 1), count));
  // Each worker's chunks come in increasing order, so the first item of its
  // highest score is the one it kept last; the earliest of the workers'
  // highest is the loop's.
  std::vector<BestItem> best(sizeOf(workers));
  for (BestItem& b : best) b.score = floor;
  std::atomic<Index> failedAt{count};
  std::exception_ptr failure;
  std::mutex failureLock;
  parallelFor(count, workers, [&](Index begin, Index end, int worker) {
    BestItem& mine = best[sizeOf(worker)];
    for (Index t = begin; t < end && t < failedAt.load(std::memory_order_relaxed); ++t) {
      try {
        double s = 0.0;
        if (!score(t, worker, s)) continue;
        if (s > mine.score) {
          keep(t, worker);
          mine = BestItem{t, s, worker};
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
  if (failure) std::rethrow_exception(failure);
  BestItem winner;
  for (const BestItem& b : best)
    if (b.item >= 0 && (winner.item < 0 || b.score > winner.score ||
                        (b.score == winner.score && b.item < winner.item)))
      winner = b;
  return winner;
}

namespace {

// The state of one scan, shared by its workers under `lock`.
//   Items [0, nextChunk) are handed out to be scored; a chunk's plain
//   scores are published when it is done, and the prefix of items whose
//   scores are all known ([0, frontier)) is listed for candidates in order.
//   Candidates [0, taken) are handed out to be built, at most `window`
//   ahead of those taken ([0, walked)), and taken in order by the calling
//   thread, whose best so far is walkedBest.
class CandidateScan {
 public:
  CandidateScan(Index count, int threads, const CandidateStages& stages)
      : stages_(stages),
        count_(count),
        window_(std::max(CANDIDATES_PER_WORKER * threads, stages.window)),
        share_(Index{threads} * SCORE_CHUNKS_PER_WORKER),
        plain_(sizeOf(count), std::numeric_limits<double>::quiet_NaN()),
        chunkEnd_(sizeOf(count), -1),
        failedAt_(count),
        plainBest_(stages.floor),
        walkedBest_(stages.floor) {}

  // A helper: works until there is nothing left to do for it or the scan
  // stops.
  void help(int worker) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] {
        return stop_ || canBuild() || canScore() ||
               (scanned() && taken_ == static_cast<Index>(slots_.size()));
      });
      if (stop_ || !workOnce(worker, hold)) return;
      changed_.notify_all();
    }
  }

  // The calling thread (worker 0): takes the candidates in order, working
  // itself while the next is not ready. The best it passes on only grows,
  // so a candidate built with an earlier best saw a lower bound of the
  // best at its take.
  void walk() {
    struct EndHelpers {
      CandidateScan& scan;
      ~EndHelpers() {
        {
          const std::lock_guard<std::mutex> hold(scan.lock_);
          scan.stop_ = true;
        }
        scan.changed_.notify_all();
      }
    } endHelpers{*this};
    for (Index i = 0;; ++i) {
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
        if (buildFailure_) std::rethrow_exception(buildFailure_);
        const bool ready = i < static_cast<Index>(slots_.size()) && slots_[sizeOf(i)].ready;
        const bool finished = scanned() && i == static_cast<Index>(slots_.size());
        if (ready || finished) break;
        if (workOnce(0, hold))
          changed_.notify_all();
        else
          changed_.wait(hold);
      }
      if (i == static_cast<Index>(slots_.size())) return;
      // The list grows under the lock; its elements stay where they are.
      Slot& slot = slots_[sizeOf(i)];
      hold.unlock();
      const double best = stages_.take(slot.item, slot.built.get());
      slot.built.reset();  // its memory is no longer needed
      hold.lock();
      walked_ = i + 1;
      walkedBest_ = best;
      hold.unlock();
      changed_.notify_all();
    }
  }

  // The exception of the earliest item whose score threw (null: none).
  std::exception_ptr scoreFailure() const { return failure_; }

 private:
  struct Slot {
    Index item = 0;
    double plainBefore = 0.0;  // the larger of the floor and the plain scores before it
    bool ready = false;        // built or skipped
    std::unique_ptr<BuiltCandidate> built;
  };

  // Under lock_:
  bool canBuild() const {
    return taken_ < static_cast<Index>(slots_.size()) && taken_ - walked_ < window_;
  }
  bool canScore() const { return nextChunk_ < failedAt_; }
  bool scanned() const { return frontier_ >= failedAt_; }

  // One piece of work if there is one (hold locked on entry and return): a
  // candidate to build, else a chunk to score. False when there is none.
  bool workOnce(int worker, std::unique_lock<std::mutex>& hold) {
    if (canBuild()) {
      const Index i = taken_++;
      Slot& slot = slots_[sizeOf(i)];
      const double bound = std::max(walkedBest_, slot.plainBefore);
      const Index item = slot.item;
      hold.unlock();
      std::unique_ptr<BuiltCandidate> built;
      try {
        if (stages_.mayMatter(plain_[sizeOf(item)], bound))
          built = stages_.build(item, bound, worker);
      } catch (...) {
        hold.lock();
        if (!buildFailure_) buildFailure_ = std::current_exception();
        stop_ = true;
        return true;
      }
      hold.lock();
      slot.built = std::move(built);
      slot.ready = true;
      return true;
    }
    if (canScore()) {
      const Index begin = nextChunk_;
      const Index end = begin == 0 ? 1 : begin + std::max<Index>(1, (count_ - begin) / share_);
      nextChunk_ = end;
      hold.unlock();
      scoreChunk(begin, std::min(end, count_), worker, hold);
      return true;
    }
    return false;
  }

  // Scores the chunk [begin, end) and publishes it (hold unlocked on entry,
  // locked on return).
  void scoreChunk(Index begin, Index end, int worker, std::unique_lock<std::mutex>& hold) {
    Index t = begin;
    std::exception_ptr error;
    for (; t < end; ++t) {
      try {
        double s = 0.0;
        if (stages_.score(t, worker, s)) plain_[sizeOf(t)] = s;
      } catch (...) {
        error = std::current_exception();
        break;
      }
    }
    hold.lock();
    chunkEnd_[sizeOf(begin)] = t;
    if (error && t < failedAt_) {
      failedAt_ = t;
      failure_ = error;
    }
    try {
      while (frontier_ < failedAt_ && chunkEnd_[sizeOf(frontier_)] > frontier_) {
        const Index to = std::min(chunkEnd_[sizeOf(frontier_)], failedAt_);
        for (; frontier_ < to; ++frontier_) {
          const double p = plain_[sizeOf(frontier_)];
          if (stages_.mayMatter(p, plainBest_)) {
            slots_.emplace_back();
            slots_.back().item = frontier_;
            slots_.back().plainBefore = plainBest_;
          }
          if (p > plainBest_) plainBest_ = p;
        }
      }
    } catch (...) {  // no memory to list a candidate: the scan fails
      if (!buildFailure_) buildFailure_ = std::current_exception();
      stop_ = true;
    }
  }

  const CandidateStages& stages_;
  const Index count_, window_, share_;
  std::vector<double> plain_;     // plain scores, NaN where there is none
  std::vector<Index> chunkEnd_;  // by a done chunk's first item: its end
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;  // the candidates listed, in item order
  Index nextChunk_ = 0, frontier_ = 0, failedAt_;
  std::exception_ptr failure_;  // of the item at failedAt_
  double plainBest_;
  Index taken_ = 0, walked_ = 0;
  double walkedBest_;
  bool stop_ = false;
  std::exception_ptr buildFailure_;  // of a build, or of listing a candidate
};

}  // namespace

void scanCandidates(Index count, int threads, const CandidateStages& stages) {
  if (count <= 0) return;
  threads = static_cast<int>(std::min<Index>(std::max(threads, 1), count));
  CandidateScan scan(count, threads, stages);
  runAlongside(
      threads, [&scan](int worker) { scan.help(worker); }, [&scan] { scan.walk(); });
  if (const std::exception_ptr failure = scan.scoreFailure()) std::rethrow_exception(failure);
}

}  // namespace robustfit
