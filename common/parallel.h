// Threads of the core's loops: how many a call uses, and a loop over
// independent items run on threads started for the call and joined before
// it returns (the core keeps no pool and no other global state). The loops
// that use them give the same bits whatever the number of threads: every
// item is computed by the same arithmetic on its own, and whatever depends
// on the order of the items is done afterwards on the calling thread.
#pragma once

#include <functional>

#include "common/carrier_set.h"

namespace robustfit {

// The environment variable that caps the threads of every call.
constexpr const char* THREAD_LIMIT_VARIABLE = "ROBUSTFIT_NUM_THREADS";

// The cost of a thread to a call, in nanoseconds of the calling thread's
// work. Starting and joining one takes 30–80 µs on a busy 15-core virtual
// machine under Linux and several hundred µs when its cores were idle (the
// kernel creates threads one at a time, so T threads cost about T times
// this); 100 µs gave the shortest times over fits of 8 … 256 hypotheses of
// 1000 points there.
constexpr double THREAD_START_NANOSECONDS = 100000.0;

// The threads a call may use: `requested` when it is positive, otherwise
// the hardware threads this process may run on (on Linux the CPUs of its
// affinity mask, as taskset sets it; elsewhere
// std::thread::hardware_concurrency()). Either is capped by
// ROBUSTFIT_NUM_THREADS when that holds a positive whole number written in
// decimal digits alone ("4"); any other value (unset, empty, 0, a sign,
// blanks, other text) caps nothing. Always at least 1.
int threadCount(int requested);

// The threads worth starting for `items` independent items that together
// cost about `nanoseconds` on one thread. With requested > 0 the caller has
// chosen: threadCount(requested). With requested = 0 (automatic), the T
// that minimises the estimated wall time nanoseconds / T + T ·
// THREAD_START_NANOSECONDS, ⌊√(nanoseconds / THREAD_START_NANOSECONDS)⌋,
// at most threadCount(0): a call of less than about 4 thread starts' work
// (0.4 ms) stays on the calling thread. Never more than `items`, at least 1.
int threadsForWork(int requested, double nanoseconds, Index items);

// A rough single-thread cost, in nanoseconds, of one hypothesis over `data`
// with k constraints (its projection, carrier selection and scoring; with
// covariances, the k × k pseudo-inverse per carrier): n·f·k·(m + 30) + n·f·k²·150
// with covariances, fitted to timings of lines and homographies.
double hypothesisNanoseconds(const CarrierSet& data, int constraintCount);

// Calls body(begin, end, worker) on consecutive chunks [begin, end) that
// together cover 0 … count − 1 once, on up to `threads` workers: the
// calling thread (worker 0) and threads started for this call (workers
// 1, 2, …), never more than count. Chunks are handed out in increasing
// order as workers become free; a worker runs one chunk at a time, so its
// number may select working memory of its own. With one worker the body
// runs once, body(0, count, 0), on the calling thread; count ≤ 0 runs
// nothing. If a body throws, no further chunks are handed out, every
// thread is joined, and the exception of the earliest chunk that threw is
// rethrown (the one a single thread would have met first). A thread that
// cannot be started leaves its share to the workers already running.
void parallelFor(Index count, int threads,
                 const std::function<void(Index begin, Index end, int worker)>& body);

// Runs helper(worker) on up to threads − 1 threads started for this call
// (workers 1, 2, …) while the calling thread runs main(), and joins them
// all before returning. The helpers are joined after main returns or
// throws, so main must see to it that they end (a helper that waits for
// main must be told when main is done), and since a thread that cannot be
// started is left out, main must be able to finish the work alone. An
// exception of main is rethrown, else the first of a helper's.
void runAlongside(int threads, const std::function<void(int worker)>& helper,
                  const std::function<void()>& main);

}  // namespace robustfit
