// The thread count of a call and the parallel loop, on std::thread (no
// OpenMP or TBB: MATLAB loads its own copies of both, and a second copy of
// either runtime in the same process is a known source of crashes).
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace robustfit {
namespace {

// More chunks than workers, so that a worker that drew cheap items takes
// more of them.
constexpr Index CHUNKS_PER_WORKER = 8;

// The value of ROBUSTFIT_NUM_THREADS when it is a positive whole number
// (saturated at INT_MAX), else 0.
int environmentLimit() {
  const char* text = std::getenv(THREAD_LIMIT_VARIABLE);
  if (text == nullptr || *text == '\0') return 0;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = std::min<long long>(value * 10 + (*c - '0'), INT_MAX);
  }
  return static_cast<int>(value);
}

int hardwareThreads() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(std::min<unsigned>(count, INT_MAX));
}

}  // namespace

int threadCount(int requested) {
  int threads = requested > 0 ? requested : hardwareThreads();
  const int limit = environmentLimit();
  if (limit > 0) threads = std::min(threads, limit);
  return std::max(threads, 1);
}

int threadsForWork(int requested, double nanoseconds, Index items) {
  if (items <= 1) return 1;
  int threads = threadCount(requested);
  if (requested <= 0) {
    // NaN and negative estimates count as no work.
    const double ratio = nanoseconds > 0.0 ? nanoseconds / THREAD_START_NANOSECONDS : 0.0;
    const double best = std::floor(std::sqrt(ratio));
    if (best < static_cast<double>(threads)) threads = std::max(1, static_cast<int>(best));
  }
  return static_cast<int>(std::min<Index>(threads, items));
}

double hypothesisNanoseconds(const CarrierSet& data, int constraintCount) {
  const double carriers = static_cast<double>(data.carrierCount());
  const double k = constraintCount;
  double cost = carriers * k * (static_cast<double>(data.carrierDim) + 30.0);
  if (data.useCovariances) cost += carriers * k * k * 150.0;
  return cost;
}

void parallelFor(Index count, int threads,
                 const std::function<void(Index begin, Index end, int worker)>& body) {
  if (count <= 0) return;
  const Index workers = std::min<Index>(std::max(threads, 1), count);
  if (workers == 1) {
    body(0, count, 0);
    return;
  }
  const Index chunk = std::max<Index>(1, count / (workers * CHUNKS_PER_WORKER));
  const Index chunkCount = (count + chunk - 1) / chunk;
  std::atomic<Index> nextChunk{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  Index failedChunk = chunkCount;
  std::exception_ptr failure;

  // Chunks are numbered in the order they are handed out, so when chunk c
  // throws, every chunk before it has been handed out and is run to its end:
  // the earliest failure is among those seen.
  const auto work = [&](int worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      const Index c = nextChunk.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunkCount) return;
      const Index begin = c * chunk;
      try {
        body(begin, std::min(count, begin + chunk), worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (c < failedChunk) {
          failedChunk = c;
          failure = std::current_exception();
        }
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  std::vector<std::thread> started;
  started.reserve(static_cast<std::size_t>(workers - 1));
  for (Index w = 1; w < workers; ++w) {
    try {
      started.emplace_back(work, static_cast<int>(w));
    } catch (...) {
      break;  // no thread to be had (std::system_error) or no memory for one
    }
  }
  work(0);
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
}

void runAlongside(int threads, const std::function<void(int worker)>& helper,
                  const std::function<void()>& main) {
  std::mutex failureLock;
  std::exception_ptr helperFailure;
  const auto run = [&](int worker) {
    try {
      helper(worker);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!helperFailure) helperFailure = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  started.reserve(static_cast<std::size_t>(std::max(threads - 1, 0)));
  for (int w = 1; w < threads; ++w) {
    try {
      started.emplace_back(run, w);
    } catch (...) {
      break;  // no thread to be had (std::system_error) or no memory for one
    }
  }
  std::exception_ptr mainFailure;
  try {
    main();
  } catch (...) {
    mainFailure = std::current_exception();
  }
  for (std::thread& thread : started) thread.join();
  if (mainFailure) std::rethrow_exception(mainFailure);
  if (helperFailure) std::rethrow_exception(helperFailure);
}

}  // namespace robustfit
