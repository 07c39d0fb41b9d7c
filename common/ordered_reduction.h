// Reductions over items 0 … count − 1 on several threads whose outcome is
// the one of the plain loop over the items in order, whatever the number of
// threads: a best-of whose ties go to the earliest item, and a scan whose
// few items that can change the outcome are built again in parallel and
// taken in order on the calling thread. They run on the worker pool
// (common/parallel.h); workers are numbered below `threads`, worker 0 being
// the calling thread, so a worker's number may select memory of its own.
#pragma once

#include <functional>
#include <memory>

#include "common/carrier_set.h"

namespace robustfit {

// The outcome of firstBest: the item kept (−1: none scored above the
// floor), its score and the worker that scored it.
struct BestItem {
  Index item = -1;
  double score = 0.0;
  int worker = -1;
};

// The first item of the highest score above `floor`, as the loop
//   best = floor; for t: if (score(t) > best) best = score(t), kept = t;
// finds it: scores must exceed the best strictly, so ties go to the
// earliest item and a NaN never wins. score(item, worker, s) sets s and
// returns true, or returns false for an item that has no score; it runs on
// up to `threads` workers, each over increasing items. keep(item, worker)
// runs on that worker right after `item` scores above every earlier item
// the worker scored, so that it can copy the item's results aside: the
// winner is the last item its worker kept, and one slot per worker holds
// it. count ≤ 0 scores nothing. If score throws, the exception of the
// earliest item that threw is rethrown, as the loop would meet it; items
// after it may be left unscored.
BestItem firstBest(Index count, int threads, double floor,
                   const std::function<bool(Index item, int worker, double& score)>& score,
                   const std::function<void(Index item, int worker)>& keep);

// What build hands to take for one candidate: the caller's own type,
// derived from this.
class BuiltCandidate {
 public:
  virtual ~BuiltCandidate() = default;
};

// The stages of scanCandidates. Its outcome is the one of the plain loop
// over the items in order provided that
//   - the plain loop's best before item t is at least `floor`, every
//     plain score before t and every value take returned before t;
//   - an item whose plain score p has mayMatter(p, b) false does not change
//     the plain loop's outcome when its best before the item is at least b,
//     and mayMatter(p, b) false stays false for any larger b.
struct CandidateStages {
  // The best before any item.
  double floor = 0.0;
  // At most this many candidates are built ahead of the one taken (or two
  // per worker when that is more, so that the workers stay busy while one
  // build runs longer than the others): it bounds the memory they hold.
  Index window = 1;
  // The plain score of an item, on any worker (false: none; the item is
  // never a candidate). Items are scored in chunks of increasing order,
  // the first chunk being item 0 alone.
  std::function<bool(Index item, int worker, double& score)> score;
  // Whether an item of plain score `plain` can change the outcome when the
  // best before it is at least `bound`.
  std::function<bool(double plain, double bound)> mayMatter;
  // Builds the candidate `item` again, on any worker, as the plain loop
  // would meet it with its best before the item at least `bound` (the
  // larger of the best plain score before the item and the last value take
  // returned before the build began). Runs as soon as the plain scores
  // before the item are known.
  std::function<std::unique_ptr<BuiltCandidate>(Index item, double bound, int worker)> build;
  // Takes the candidates in increasing item order on the calling thread:
  // `built` is what build returned, or null when the candidate was skipped
  // (mayMatter was false for its bound, so it cannot change the outcome).
  // Returns the plain loop's best after the item, or a lower bound of it.
  std::function<double(Index item, BuiltCandidate* built)> take;
};

// Scores items 0 … count − 1 on up to `threads` workers; the items t with
// mayMatter(p_t, P_t), P_t being the larger of the floor and the plain
// scores before t, are its candidates, listed in item order as soon as the
// plain scores before them are known. Free workers build the next
// candidate when there is one and score a chunk otherwise, while the
// calling thread takes the candidates in order (building or scoring too
// while the next is not ready). Each built candidate is let go once taken.
// With one thread everything runs on the calling thread, in the same order
// of stages. count ≤ 0 does nothing.
// If score throws for an item, the candidates before it are built and
// taken and then its exception is rethrown (the earliest item's, as the
// plain loop would meet it). If build or take throws, or there is no
// memory to list a candidate, the scan ends and that exception is rethrown.
void scanCandidates(Index count, int threads, const CandidateStages& stages);

}  // namespace robustfit
