// Threads of the core's loops: how many a call uses, a loop over
// independent items run on the calling thread and on helper threads, and
// the worker pool that keeps those helpers, and the working memory of the
// loops' workers, between calls. The loops that use them give the same
// bits whatever the number of threads: every item is computed by the same
// arithmetic on its own, and whatever depends on the order of the items is
// done afterwards on the calling thread (common/ordered_reduction.h).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/carrier_set.h"
#include "robustfit/threads.h"

namespace robustfit {

// The environment variable that caps the threads of every call.
constexpr const char* THREAD_LIMIT_VARIABLE = "ROBUSTFIT_NUM_THREADS";

// For tests only: when it holds a positive whole number, the process is
// taken to run on that many hardware threads, so that a small machine can
// run the loops on as many threads as a large one.
constexpr const char* TEST_HARDWARE_THREADS_VARIABLE = "ROBUSTFIT_TEST_HARDWARE_THREADS";

// The cost of a thread to a call, in nanoseconds of the calling thread's
// work: what starting or waking a helper and waiting for it costs a call,
// taken as one figure for the automatic thread count; this value gave the
// shortest fit times over 8 … 256 hypotheses (bench/README.md).
constexpr double THREAD_START_NANOSECONDS = 100000.0;

// The threads a call may use: `requested` when it is positive, otherwise
// the hardware threads this process may run on (on Linux the CPUs of its
// affinity mask, as taskset sets it; elsewhere
// std::thread::hardware_concurrency()). Either is capped by
// ROBUSTFIT_NUM_THREADS when that holds a positive whole number written in
// decimal digits alone ("4"); any other value (unset, empty, 0, a sign,
// blanks, other text) caps nothing. Under an address-space limit (Linux's
// RLIMIT_AS, `ulimit -v`) it is also capped so that the helper threads to
// be started, each with a 2 MiB stack and a 64 MiB malloc arena of address
// space, take at most a quarter of the space left. Always at least 1.
int threadCount(int requested);

// The threads worth using for `items` independent items that together
// cost about `nanoseconds` on one thread. With requested > 0 the caller has
// chosen: threadCount(requested). With requested = 0 (automatic), the T
// that minimises the estimated wall time nanoseconds / T + T ·
// THREAD_START_NANOSECONDS, ⌊√(nanoseconds / THREAD_START_NANOSECONDS)⌋,
// at most threadCount(0): a call of less than about 4 thread starts' work
// (0.4 ms) stays on the calling thread. Never more than `items`, at least 1.
int threadsForWork(int requested, double nanoseconds, Index items);

// What a thread costs a pass over the points inside an estimator's call,
// in nanoseconds: such passes follow one another, so their helpers are
// kept awake or have just gone to sleep, and a loop's time beyond its
// share is 25–54 µs (bench/README.md, "Thread scaling").
constexpr double PASS_THREAD_NANOSECONDS = 25000.0;

// threadsForWork for such a pass: with requested = 0, the T that minimises
// nanoseconds / T + T · PASS_THREAD_NANOSECONDS, at most threadCount(0) and
// `items`: a pass of less than about 0.1 ms stays on the calling thread.
int threadsForPass(int requested, double nanoseconds, Index items);

// A rough single-thread cost, in nanoseconds, of one hypothesis over `data`
// with k constraints (its projection, carrier selection and scoring; with
// covariances, the k × k pseudo-inverse per carrier): n·f·k·(m + 30) + n·f·k²·150
// with covariances, fitted to timings of lines and homographies.
double hypothesisNanoseconds(const CarrierSet& data, int constraintCount);

// Calls body(begin, end, worker) on consecutive chunks [begin, end) that
// together cover 0 … count − 1 once, on up to `threads` workers: the
// calling thread (worker 0) and kept helper threads that are free
// (workers 1, 2, …), never more than count. Chunks are handed out in
// increasing order as workers become free; a worker runs one chunk at a
// time, so its number may select working memory of its own. With one
// worker the body runs once, body(0, count, 0), on the calling thread;
// count ≤ 0 runs nothing. It returns once every helper that took part is
// done. If a body throws, no further chunks are handed out, and the
// exception of the earliest chunk that threw is rethrown (the one a single
// thread would have met first). A helper that is busy elsewhere or cannot
// be started leaves its share to the workers already running.
void parallelFor(Index count, int threads,
                 const std::function<void(Index begin, Index end, int worker)>& body);

// Runs helper(worker) on up to threads − 1 kept helper threads (workers
// 1, 2, …) while the calling thread runs main(), and returns once all that
// took part are done. They are waited for after main returns or throws, so
// main must see to it that they end (a helper that waits for main must be
// told when main is done; one may also begin only then), and since a
// helper that is busy elsewhere or cannot be started is left out, main
// must be able to finish the work alone. An exception of main is
// rethrown, else the first of a helper's.
void runAlongside(int threads, const std::function<void(int worker)>& helper,
                  const std::function<void()>& main);

// Sums over `count` items in fixed chunks of `chunk` items (the last one
// shorter): body(begin, end, sums) adds the `terms` sums of the items
// [begin, end) of one chunk into sums[0 … terms − 1], which it finds at +0.
// The chunks run on up to `threads` workers (parallelFor) and their sums are
// then added in chunk order on the calling thread into `sums` (terms
// values, set here): the bits depend on the chunk size, never on the
// threads. count ≤ 0 gives zeros.
void chunkedSums(Index count, Index chunk, int threads, int terms,
                 const std::function<void(Index begin, Index end, double* sums)>& body,
                 double* sums);

// The threads that the passes over the points deep inside an estimator's
// call (its residual model's fit, its polish) may use, which take no count
// of their own: while a ThreadRequest lives, the calls made on the thread
// that made it read its count (as EstimatorOptions::numThreads: 0 is
// automatic, threadsForWork); one made inside another holds until it ends.
// With none alive, and on any other thread (the helpers of a parallel
// loop among them), current() is 1: a pass called on its own stays on its
// thread, and one inside a parallel loop starts no threads of its own.
class ThreadRequest {
 public:
  explicit ThreadRequest(int requested);
  ~ThreadRequest();
  ThreadRequest(const ThreadRequest&) = delete;
  ThreadRequest& operator=(const ThreadRequest&) = delete;

  // The count of the innermost ThreadRequest alive on this thread, else 1.
  static int current();

 private:
  int previous_;
};

// Working memory of one worker of a loop, kept by the worker pool between
// the loop's calls: the loop's own type derives from it.
class WorkerMemory {
 public:
  virtual ~WorkerMemory() = default;
};
using WorkerMemories = std::vector<std::unique_ptr<WorkerMemory>>;

// The most memory the pool keeps for one loop, in bytes.
constexpr std::size_t KEPT_MEMORY_BYTES = std::size_t{64} << 20;  // 64 MiB

// Everything the core keeps between calls, in one object per process:
//   - helper threads, as many as the most helpers a call has asked for
//     since the last release(); between calls they wait idle (looking for
//     work for 200 µs, then asleep), and parallelFor and runAlongside run
//     on them;
//   - for each loop that asks for it by name, the per-worker memory of its
//     last call (at most KEPT_MEMORY_BYTES), which the loop's next call
//     takes and uses when its sizes fit: working arrays made anew would be
//     fresh pages for every call, since the C library hands large freed
//     blocks back to the system. fitFromSubsets keeps its workers' arrays
//     so ("fitFromSubsets").
// The pool is made when a call first needs it and destroyed at exit, its
// threads joined and its memory freed; release() lets go of both earlier.
// Calls on several threads share it: a call that takes memory holds it
// alone until it hands it back, and one that finds none makes its own.
class WorkerPool {
 public:
  // The process's pool, which every loop of the core uses.
  static WorkerPool& process();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of helper threads kept.
  int helperCount();

  // The memories `loop` left, in worker order (empty when none); none stay
  // kept for it. The caller checks that they fit its call.
  WorkerMemories takeMemory(const char* loop);

  // Keeps `memories` for the next call of `loop`, in place of any kept for
  // it, when `bytes` (their size in all) is at most KEPT_MEMORY_BYTES;
  // otherwise, or when there is no memory to note them, they stay with the
  // caller, which lets them go.
  void keepMemory(const char* loop, WorkerMemories& memories, std::size_t bytes) noexcept;

  // Stops and joins the helper threads, once the work they are running is
  // done, and frees the memory kept; the next call that needs helpers
  // starts them again. A host that unloads the core's code while the
  // process goes on (a MEX plug-in cleared from MATLAB or Octave) calls it
  // first: a kept thread must not outlive the code it waits in.
  void release();

  // The kept threads (common/parallel.cpp), which parallelFor and
  // runAlongside hand their work to.
  class Helpers;
  Helpers& helpers() { return *helpers_; }

 private:
  WorkerPool();
  ~WorkerPool();

  std::unique_ptr<Helpers> helpers_;
  std::mutex memoryLock_;
  std::vector<std::pair<std::string, WorkerMemories>> memories_;  // by loop
};

// releaseThreads() (robustfit/threads.h) is WorkerPool::process().release().

namespace testing {
// Lets at most `count` more helper threads start (negative: no limit); a
// start beyond them fails as it does when the system has no thread to
// give, and the loops go on with the threads they have.
void limitThreadStarts(int count);
}  // namespace testing

}  // namespace robustfit
