// The thread count of a call, the parallel loops and the worker pool, on
// POSIX threads or std::thread (no OpenMP or TBB: MATLAB loads its own
// copies of both, and a second copy of either runtime in the same process
// is a known source of crashes). The helper threads are kept between calls
// because waking a kept thread costs a call a fraction of starting and
// joining one.
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define ROBUSTFIT_POSIX_THREADS 1
#endif
// glibc forgets a shared object's fork handlers when it is unloaded (a
// plug-in cleared from MATLAB or Octave); elsewhere a handler could outlive
// its code, so none is registered there.
#if defined(__GLIBC__)
#include <pthread.h>
#define ROBUSTFIT_FORGET_THREADS_AFTER_FORK 1
#endif

namespace robustfit {
namespace {

// How long a kept thread looks for the next offer before it sleeps, and
// how long a caller looks for its helpers' end before it sleeps.
constexpr std::chrono::microseconds LOOK_BEFORE_SLEEPING{200};

// Takes the pool's lock, which is only ever held for a few instructions,
// by trying again rather than sleeping on it at once: when the helpers
// that look for an offer all see it at the same time, a thread put to
// sleep on the lock is woken by the next one's unlock, and those wakes,
// each slower than the hold, come one after another. Sleeps after a while
// all the same, so that a thread that holds the lock but lost its core is
// not spun for.
void lockSoon(std::unique_lock<std::mutex>& hold) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (hold.try_lock()) return;
    std::this_thread::yield();
  }
  hold.lock();
}

// A chunk is this share of the items not yet handed out, divided by the
// workers (at least one item): more chunks than workers, so that a worker
// that drew cheap items takes more of them, and shrinking ones, so that
// the workers finish within about an item of each other.
constexpr Index CHUNKS_PER_WORKER = 8;

// The value of the environment variable `name` when it is a positive whole
// number written in digits alone (saturated at INT_MAX), else 0.
int positiveEnvironmentValue(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = std::min<long long>(value * 10 + (*c - '0'), INT_MAX);
  }
  return static_cast<int>(value);
}

int environmentLimit() { return positiveEnvironmentValue(THREAD_LIMIT_VARIABLE); }

int hardwareThreads() {
  if (const int pretended = positiveEnvironmentValue(TEST_HARDWARE_THREADS_VARIABLE))
    return pretended;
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

// A helper's stack. The loops keep their data on the heap, so a small stack
// does, and the default one (the stack limit, 8 MiB on most Linux systems)
// is address space that a process under an address-space limit needs for
// its data. Sanitizers' instrumented frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ROBUSTFIT_SANITIZED_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ROBUSTFIT_SANITIZED_FRAMES 1
#endif
#endif
#if defined(ROBUSTFIT_SANITIZED_FRAMES)
constexpr std::size_t HELPER_STACK_BYTES = std::size_t{16} << 20;
#else
constexpr std::size_t HELPER_STACK_BYTES = std::size_t{2} << 20;
#endif

// The address space a helper may take: its stack and, from its first
// allocation on, a malloc arena of its own (glibc reserves 64 MiB for one).
constexpr double HELPER_ADDRESS_BYTES = static_cast<double>(HELPER_STACK_BYTES) + 64.0 * 1048576.0;

// Helper threads that may still be started: further starts fail as when
// the system has no thread to give (-1: no such limit). Set by tests.
std::atomic<int> startsAllowed{-1};

// The helpers a call may start under an address-space limit (RLIMIT_AS, as
// `ulimit -v` sets it): as many as fit in a quarter of the address space
// left, the rest being kept for the call's data. INT_MAX without a limit.
int helpersWithinAddressSpace() {
#if defined(__linux__)
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const double used = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
  const double left = static_cast<double>(limit.rlim_cur) - used;
  if (!(left > 0.0)) return 0;
  return static_cast<int>(std::min(std::floor(left / 4.0 / HELPER_ADDRESS_BYTES), 1e9));
#else
  return INT_MAX;
#endif
}

// A kept thread running entry(argument). Throws std::system_error when no
// thread can be started.
class HelperThread {
 public:
  HelperThread(void (*entry)(void*), void* argument) {
    int allowed = startsAllowed.load();
    while (allowed > 0 && !startsAllowed.compare_exchange_weak(allowed, allowed - 1)) {
    }
    if (allowed == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
#if defined(ROBUSTFIT_POSIX_THREADS)
    start_ = Start{entry, argument};
    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status == 0) {
      status = pthread_attr_setstacksize(&attributes, HELPER_STACK_BYTES);
      if (status == 0) status = pthread_create(&handle_, &attributes, &HelperThread::run, &start_);
      pthread_attr_destroy(&attributes);
    }
    if (status != 0) throw std::system_error(status, std::generic_category());
#else
    thread_ = std::thread(entry, argument);
#endif
  }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  void join() {
#if defined(ROBUSTFIT_POSIX_THREADS)
    pthread_join(handle_, nullptr);
#else
    thread_.join();
#endif
  }

  // Lets go of a thread that no longer exists (in the child of a fork).
  void forget() {
#if !defined(ROBUSTFIT_POSIX_THREADS)
    thread_.detach();
#endif
  }

 private:
#if defined(ROBUSTFIT_POSIX_THREADS)
  struct Start {
    void (*entry)(void*);
    void* argument;
  };
  static void* run(void* start) {
    const Start& s = *static_cast<Start*>(start);
    s.entry(s.argument);
    return nullptr;
  }
  Start start_{};
  pthread_t handle_{};
#else
  std::thread thread_;
#endif
};

// One piece of work offered to the kept threads: up to `wanted` of them
// run work(1), work(2), … while the caller runs its own share. The caller
// closes it when its share is done and waits for those that joined; one
// that had not joined by then never will, so the caller's share must be
// able to finish the work alone (every loop below hands its items out to
// whoever asks, the caller included).
struct Offer {
  const std::function<void(int worker)>* work = nullptr;
  int wanted = 0;  // helpers asked for
  int joined = 0;  // helpers that took a worker number
  // Helpers that returned; written under the lock, read without it by a
  // caller that looks for the end before it sleeps.
  std::atomic<int> finished{0};
  bool closed = false;
  std::condition_variable done;
};

}  // namespace

// The kept threads. They wait for offers, take the oldest one still open,
// run it and wait again; there are as many as the largest number of
// helpers any call asked for since the last release.
class WorkerPool::Helpers {
 public:
  Helpers() {
#if defined(ROBUSTFIT_FORGET_THREADS_AFTER_FORK)
    // A child of fork() has none of the threads: it forgets them.
    pthread_atfork(&Helpers::beforeFork, &Helpers::afterForkInParent,
                   &Helpers::afterForkInChild);
#endif
  }
  ~Helpers() { release(); }

  // Runs work(1 … helpers) on kept threads, as many as are free, beside
  // own() on the calling thread, and returns once own() and every helper
  // that joined have returned.
  void run(int helpers, const std::function<void(int worker)>& work,
           const std::function<void()>& own) {
    Offer offer;
    offer.work = &work;
    offer.wanted = helpers;
    try {
      std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
      lockSoon(hold);
      grow(helpers);
      queue_.push_back(&offer);
      offered_.fetch_add(1, std::memory_order_relaxed);
    } catch (...) {  // no memory for the queue: the caller does it all
      own();
      return;
    }
    // As many as are wanted: waking every kept thread for a few helpers
    // has the rest contend for the lock only to wait again.
    for (int i = 0; i < helpers; ++i) wake_.notify_one();
    struct Close {
      Helpers& pool;
      Offer& offer;
      ~Close() {
        std::unique_lock<std::mutex> hold(pool.lock_, std::defer_lock);
        lockSoon(hold);
        offer.closed = true;
        const auto at = std::find(pool.queue_.begin(), pool.queue_.end(), &offer);
        if (at != pool.queue_.end()) pool.queue_.erase(at);
        // No helper joins once the offer is closed. The helpers' last
        // chunks end within about a chunk of the caller's, so their end is
        // looked for before sleeping on it (a caller put to sleep would add
        // its wake-up to the call, bench/README.md); the lock taken again
        // after that waits for the last helper to leave its hold on the
        // offer, which ends with the count.
        const int joined = offer.joined;
        if (offer.finished.load(std::memory_order_relaxed) != joined) {
          hold.unlock();
          const auto start = std::chrono::steady_clock::now();
          while (offer.finished.load(std::memory_order_relaxed) != joined &&
                 std::chrono::steady_clock::now() - start < LOOK_BEFORE_SLEEPING)
            std::this_thread::yield();
          lockSoon(hold);
        }
        offer.done.wait(hold, [this] {
          return offer.finished.load(std::memory_order_relaxed) == offer.joined;
        });
      }
    } close{*this, offer};
    own();
  }

  // Stops and joins every kept thread (once the offers they run are done),
  // and those a call on another thread starts meanwhile, which see quit_
  // and end at once. Bounded by the threads such calls start, which end
  // as soon as they begin.
  void release() {
    std::unique_lock<std::mutex> hold(lock_);
    quit_ = true;
    while (!threads_.empty()) {
      std::vector<std::unique_ptr<HelperThread>> threads;
      threads.swap(threads_);
      hold.unlock();
      wake_.notify_all();
      for (const auto& t : threads) t->join();
      hold.lock();
    }
    quit_ = false;
  }

  // The number of kept threads.
  int size() {
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    lockSoon(hold);
    return static_cast<int>(threads_.size());
  }

 private:
  // Starts threads until there are `helpers` (under lock_). A thread that
  // cannot be started leaves the work to those there are.
  void grow(int helpers) {
    while (static_cast<int>(threads_.size()) < helpers) {
      try {
        threads_.push_back(std::make_unique<HelperThread>(&Helpers::entry, this));
      } catch (...) {
        return;  // no thread to be had (std::system_error) or no memory for one
      }
    }
  }

  static void entry(void* pool) { static_cast<Helpers*>(pool)->serve(); }

  // A kept thread: bounded by quit_, which release() sets. After its work
  // it looks for the next offer for a while before it sleeps: a call's
  // parallel steps follow each other closely, and a thread woken after its
  // core went idle is slow to begin (bench/README.md).
  void serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (queue_.empty() && !quit_) {
        const long long seen = offered_.load(std::memory_order_relaxed);
        hold.unlock();
        const auto start = std::chrono::steady_clock::now();
        while (offered_.load(std::memory_order_relaxed) == seen &&
               std::chrono::steady_clock::now() - start < LOOK_BEFORE_SLEEPING)
          std::this_thread::yield();
        lockSoon(hold);
      }
      wake_.wait(hold, [this] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      Offer& offer = *queue_.front();
      const int worker = ++offer.joined;
      if (offer.joined == offer.wanted) queue_.pop_front();
      hold.unlock();
      // The works given here catch their own exceptions; nothing may end
      // a kept thread but release().
      try {
        (*offer.work)(worker);
      } catch (...) {
      }
      lockSoon(hold);
      const int finished = offer.finished.load(std::memory_order_relaxed) + 1;
      offer.finished.store(finished, std::memory_order_relaxed);
      if (finished == offer.joined && offer.closed) offer.done.notify_all();
    }
  }

#if defined(ROBUSTFIT_FORGET_THREADS_AFTER_FORK)
  static void beforeFork() { WorkerPool::process().helpers().lock_.lock(); }
  static void afterForkInParent() { WorkerPool::process().helpers().lock_.unlock(); }
  static void afterForkInChild() {
    Helpers& pool = WorkerPool::process().helpers();
    // The threads do not exist here: their handles are let go unjoined,
    // and the condition they waited on is made anew. The lock
    // was taken before the fork by the thread that forked, which is this
    // child's only thread.
    for (const auto& t : pool.threads_) t->forget();
    pool.threads_.clear();
    pool.queue_.clear();
    new (&pool.wake_) std::condition_variable;
    pool.lock_.unlock();
  }
#endif

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Offer*> queue_;  // open offers that want more helpers, oldest first
  std::vector<std::unique_ptr<HelperThread>> threads_;
  bool quit_ = false;
  std::atomic<long long> offered_{0};  // offers made, for the look before sleeping
};

WorkerPool::WorkerPool() : helpers_(std::make_unique<Helpers>()) {}

// The threads are joined before the memory kept is freed.
WorkerPool::~WorkerPool() { helpers_->release(); }

WorkerPool& WorkerPool::process() {
  static WorkerPool pool;
  return pool;
}

int WorkerPool::helperCount() { return helpers_->size(); }

WorkerMemories WorkerPool::takeMemory(const char* loop) {
  WorkerMemories memories;
  const std::lock_guard<std::mutex> hold(memoryLock_);
  for (auto& kept : memories_)
    if (kept.first == loop) memories.swap(kept.second);
  return memories;
}

void WorkerPool::keepMemory(const char* loop, WorkerMemories& memories,
                            std::size_t bytes) noexcept {
  if (bytes > KEPT_MEMORY_BYTES) return;
  try {
    const std::lock_guard<std::mutex> hold(memoryLock_);
    for (auto& kept : memories_) {
      if (kept.first == loop) {
        kept.second.swap(memories);
        return;
      }
    }
    memories_.emplace_back(loop, WorkerMemories{});
    memories_.back().second.swap(memories);
  } catch (...) {  // no memory to note the loop, or the lock failed: nothing is kept
  }
}

void WorkerPool::release() {
  helpers_->release();
  std::vector<std::pair<std::string, WorkerMemories>> memories;
  {
    const std::lock_guard<std::mutex> hold(memoryLock_);
    memories.swap(memories_);
  }
}

void releaseThreads() { WorkerPool::process().release(); }

namespace testing {
void limitThreadStarts(int count) { startsAllowed.store(count < 0 ? -1 : count); }
}  // namespace testing

int threadCount(int requested) {
  int threads = requested > 0 ? requested : hardwareThreads();
  const int limit = environmentLimit();
  if (limit > 0) threads = std::min(threads, limit);
  if (threads > 1) {
    // Kept threads already hold their address space; new ones must fit.
    const long long room =
        1LL + WorkerPool::process().helperCount() + helpersWithinAddressSpace();
    threads = static_cast<int>(std::min<long long>(threads, room));
  }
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

int threadsForPass(int requested, double nanoseconds, Index items) {
  const double scale = THREAD_START_NANOSECONDS / PASS_THREAD_NANOSECONDS;
  return threadsForWork(requested, nanoseconds * scale, items);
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
  const Index share = workers * CHUNKS_PER_WORKER;
  std::atomic<Index> next{0};
  std::atomic<bool> stop{false};
  std::mutex failureLock;
  Index failedBegin = count;
  std::exception_ptr failure;

  // Chunks are handed out in increasing order, so when the chunk at `begin`
  // throws, every chunk before it has been handed out and is run to its
  // end: the earliest failure is among those seen.
  const auto work = [&](int worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      Index begin = next.load(std::memory_order_relaxed), end = 0;
      do {
        if (begin >= count) return;
        end = begin + std::max<Index>(1, (count - begin) / share);
      } while (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed));
      try {
        body(begin, end, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (begin < failedBegin) {
          failedBegin = begin;
          failure = std::current_exception();
        }
        stop.store(true, std::memory_order_relaxed);
        return;
      }
    }
  };

  const std::function<void(int)> helper = work;
  WorkerPool::process().helpers().run(static_cast<int>(workers - 1), helper, [&] { work(0); });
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
  std::exception_ptr mainFailure;
  const auto own = [&] {
    try {
      main();
    } catch (...) {
      mainFailure = std::current_exception();
    }
  };
  if (threads > 1)
    WorkerPool::process().helpers().run(threads - 1, run, own);
  else
    own();
  if (mainFailure) std::rethrow_exception(mainFailure);
  if (helperFailure) std::rethrow_exception(helperFailure);
}

void chunkedSums(Index count, Index chunk, int threads, int terms,
                 const std::function<void(Index begin, Index end, double* sums)>& body,
                 double* sums) {
  std::fill(sums, sums + terms, 0.0);
  if (count <= 0) return;
  chunk = std::max<Index>(chunk, 1);
  const Index chunks = (count + chunk - 1) / chunk;
  std::vector<double> partial(static_cast<std::size_t>(chunks * terms), 0.0);
  parallelFor(chunks, threads, [&](Index begin, Index end, int) {
    for (Index c = begin; c < end; ++c)
      body(c * chunk, std::min(count, (c + 1) * chunk), partial.data() + c * terms);
  });
  for (Index c = 0; c < chunks; ++c)
    for (int t = 0; t < terms; ++t) sums[t] += partial[static_cast<std::size_t>(c * terms + t)];
}

namespace {
thread_local int requestedThreads = 1;
}  // namespace

ThreadRequest::ThreadRequest(int requested) : previous_(requestedThreads) {
  requestedThreads = requested;
}

ThreadRequest::~ThreadRequest() { requestedThreads = previous_; }

int ThreadRequest::current() { return requestedThreads; }

}  // namespace robustfit
