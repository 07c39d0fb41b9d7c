// The core's own threads: the thread count (explicit, automatic, capped by
// ROBUSTFIT_NUM_THREADS), the parallel loops (every item once, the earliest
// failure rethrown; helpers beside the calling thread), and the three
// threaded routines, whose results and report lines on 2, 3 and 8 threads
// are those of one thread bit for bit over a table of configurations.
#include <robustfit/robustfit.h>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "carrier_fixture.h"
#include "common/parallel.h"

namespace robustfit {
namespace {

using testing_support::at;
using testing_support::Values;

constexpr int kThreadCounts[] = {2, 3, 8};

// Sets (or, with nullptr, unsets) ROBUSTFIT_NUM_THREADS, or another
// variable, for its lifetime and puts the previous value back afterwards.
class ThreadLimit {
 public:
  explicit ThreadLimit(const char* value, const char* variable = THREAD_LIMIT_VARIABLE)
      : variable_(variable) {
    if (const char* old = std::getenv(variable_)) previous_ = old;
    set(value);
  }
  ~ThreadLimit() { set(previous_ ? previous_->c_str() : nullptr); }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  void set(const char* value) const {
    if (value)
      setenv(variable_, value, 1);
    else
      unsetenv(variable_);
  }
  const char* variable_;
  std::optional<std::string> previous_;
};

// Lets only `count` helper threads start for its lifetime, with none kept
// before or after it.
class ThreadStartLimit {
 public:
  explicit ThreadStartLimit(int count) {
    releaseThreads();
    testing::limitThreadStarts(count);
  }
  ~ThreadStartLimit() {
    testing::limitThreadStarts(-1);
    releaseThreads();
  }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

bool sameBits(const Values& a, const Values& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ThreadCount, ExplicitAutomaticAndCappedByTheEnvironment) {
  {
    const ThreadLimit none(nullptr);
    EXPECT_EQ(threadCount(3), 3);
    EXPECT_EQ(threadCount(64), 64);  // more than the cores: the caller's choice
    EXPECT_GE(threadCount(0), 1);
    EXPECT_EQ(threadCount(-2), threadCount(0));
  }
  {
    const ThreadLimit two("2");
    EXPECT_EQ(threadCount(8), 2);
    EXPECT_EQ(threadCount(1), 1);
    EXPECT_GE(threadCount(0), 1);
    EXPECT_LE(threadCount(0), 2);
  }
  // Anything but a positive whole number in plain digits caps nothing; a
  // number beyond an int caps at INT_MAX, which is no cap either.
  for (const char* value : {"", "0", "-3", "+4", " 4", "4 ", "4x", "abc", "2.5",
                            "99999999999999999999"}) {
    const ThreadLimit limit(value);
    EXPECT_EQ(threadCount(5), 5) << '"' << value << '"';
  }
}

// The test-only variable stands for the machine's hardware threads: the
// automatic count follows it, ROBUSTFIT_NUM_THREADS still caps it, and a
// value that is not a positive number leaves the machine's own.
TEST(ThreadCount, PretendedHardwareThreads) {
  const ThreadLimit none(nullptr);
  const int machine = threadCount(0);
  {
    const ThreadLimit sixteen("16", TEST_HARDWARE_THREADS_VARIABLE);
    EXPECT_EQ(threadCount(0), 16);
    EXPECT_EQ(threadCount(3), 3);
    const ThreadLimit four("4");
    EXPECT_EQ(threadCount(0), 4);
  }
  for (const char* value : {"", "0", "-16", "16x"}) {
    const ThreadLimit ignored(value, TEST_HARDWARE_THREADS_VARIABLE);
    EXPECT_EQ(threadCount(0), machine) << '"' << value << '"';
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Under an address-space limit a call starts no more helpers than fit in a
// quarter of the space left (each takes its stack and a malloc arena), and
// its loops still finish; without one the count is the caller's.
// Run in a child: limits its address space to what it uses and room for
// one helper, and exits 0 when a call asking for 64 threads gets 2 and its
// loop visits every item.
[[noreturn]] void runUnderAddressLimit() {
  long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  rlimit limit{};
  limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                   (rlim_t{400} << 20);
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  const int capped = threadCount(64);
  std::atomic<Index> hits{0};
  parallelFor(10000, 64, [&hits](Index begin, Index end, int) { hits += end - begin; });
  std::_Exit(capped == 2 && hits.load() == 10000 ? 0 : 1);
}

TEST(ThreadCount, AddressSpaceLimitCapsNewHelpers) {
  const ThreadLimit none(nullptr);  // the count asked for is the caller's alone
  releaseThreads();
  EXPECT_EXIT(runUnderAddressLimit(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(threadCount(64), 64);
}
#endif

TEST(ThreadCount, SmallWorkStaysOnTheCallingThread) {
  const ThreadLimit none(nullptr);
  const int all = threadCount(0);
  // Automatic: nothing to gain below about four thread starts of work ...
  EXPECT_EQ(threadsForWork(0, 3.9 * THREAD_START_NANOSECONDS, 1000), 1);
  EXPECT_EQ(threadsForWork(0, 0.0, 1000), 1);
  EXPECT_EQ(threadsForWork(0, std::numeric_limits<double>::quiet_NaN(), 1000), 1);
  // ... then ⌊√(work / start)⌋, up to every hardware thread.
  EXPECT_EQ(threadsForWork(0, 9.0 * THREAD_START_NANOSECONDS, 1000), std::min(all, 3));
  EXPECT_EQ(threadsForWork(0, 1e15, 1000), std::min(all, 1000));
  // An explicit count is taken whatever the work; never more than the items.
  EXPECT_EQ(threadsForWork(6, 1.0, 1000), 6);
  EXPECT_EQ(threadsForWork(6, 1e15, 4), 4);
  EXPECT_EQ(threadsForWork(6, 1e15, 1), 1);
  // A pass over the points, whose helpers are awake: the same rule at
  // PASS_THREAD_NANOSECONDS a thread.
  EXPECT_EQ(threadsForPass(0, 3.9 * PASS_THREAD_NANOSECONDS, 1000), 1);
  EXPECT_EQ(threadsForPass(0, 9.0 * PASS_THREAD_NANOSECONDS, 1000), std::min(all, 3));
  EXPECT_EQ(threadsForPass(0, 1e15, 2), std::min(all, 2));
  EXPECT_EQ(threadsForPass(5, 1.0, 1000), 5);
  const ThreadLimit three("3");
  EXPECT_EQ(threadsForWork(6, 1.0, 1000), 3);
  EXPECT_LE(threadsForWork(0, 1e15, 1000), 3);
  EXPECT_LE(threadsForPass(0, 1e15, 1000), 3);
}

TEST(ParallelFor, EveryItemOnceOnTheNumberedWorkers) {
  const struct {
    Index count;
    int threads;
  } cases[] = {{0, 4}, {1, 4}, {3, 8}, {1000, 1}, {1000, 3}, {1000, 8}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> hits(at(c.count));
    std::atomic<int> badWorker{0}, badChunk{0}, calls{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> offCaller{0};
    parallelFor(c.count, c.threads, [&](Index begin, Index end, int worker) {
      ++calls;
      if (worker < 0 || worker >= c.threads || worker >= c.count) ++badWorker;
      if (!(0 <= begin && begin < end && end <= c.count)) ++badChunk;
      if (std::this_thread::get_id() != caller) ++offCaller;
      for (Index i = begin; i < end; ++i) ++hits[at(i)];
    });
    const std::string where = std::to_string(c.count) + " items on " + std::to_string(c.threads);
    for (Index i = 0; i < c.count; ++i) ASSERT_EQ(hits[at(i)].load(), 1) << where << ", item " << i;
    EXPECT_EQ(badWorker.load(), 0) << where;
    EXPECT_EQ(badChunk.load(), 0) << where;
    // One worker: a single call, on the calling thread.
    if (c.threads == 1 || c.count == 1) {
      EXPECT_EQ(calls.load(), 1) << where;
      EXPECT_EQ(offCaller.load(), 0) << where;
    }
    if (c.count == 0) {
      EXPECT_EQ(calls.load(), 0) << where;
    }
  }
}

// Two items throw; whichever thread meets which first, the caller gets the
// error of the earlier one, as one thread would, once every thread is
// joined (the counter of running bodies is back to zero).
TEST(ParallelFor, RethrowsTheEarliestFailureAfterJoining) {
  for (int threads : {1, 2, 3, 8}) {
    for (int round = 0; round < 20; ++round) {
      std::atomic<int> running{0};
      try {
        parallelFor(1000, threads, [&](Index begin, Index end, int) {
          ++running;
          for (Index i = begin; i < end; ++i) {
            if (i == 313 || i == 777) {
              --running;
              throw std::runtime_error("item " + std::to_string(i));
            }
          }
          --running;
        });
        ADD_FAILURE() << "no exception on " << threads << " threads";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 313") << threads << " threads";
      }
      EXPECT_EQ(running.load(), 0) << threads << " threads";
    }
  }
}

// The ids of the threads other than the caller that run parts of a loop of
// `threads` workers whose bodies wait until `threads` have begun (so that
// every helper takes part).
std::set<std::thread::id> helperIds(int threads) {
  std::mutex lock;
  std::set<std::thread::id> ids;
  std::atomic<int> begun{0};
  const std::thread::id caller = std::this_thread::get_id();
  parallelFor(threads, threads, [&](Index, Index, int) {
    ++begun;
    const auto start = std::chrono::steady_clock::now();
    while (begun.load() < threads &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::yield();
    const std::lock_guard<std::mutex> hold(lock);
    if (std::this_thread::get_id() != caller) ids.insert(std::this_thread::get_id());
  });
  return ids;
}

// The helpers are kept: a second loop runs on the threads of the first, a
// smaller one on some of them; after releaseThreads() loops start them anew.
TEST(ParallelFor, KeepsItsHelpersBetweenCalls) {
  releaseThreads();  // those of the tests before
  const std::set<std::thread::id> first = helperIds(4);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(helperIds(4), first);
  for (const std::thread::id id : helperIds(2)) EXPECT_EQ(first.count(id), 1u);
  releaseThreads();
  EXPECT_EQ(helperIds(4).size(), 3u);
  releaseThreads();
}

// The pool keeps a loop's memories under its name until the next take of
// that name, replaces them when given others, refuses more than
// KEPT_MEMORY_BYTES, and frees them on release().
TEST(WorkerPool, KeepsMemoryByLoopUntilTakenOrReleased) {
  struct Counted : WorkerMemory {
    explicit Counted(int& alive) : alive_(alive) { ++alive_; }
    ~Counted() override { --alive_; }
    int& alive_;
  };
  WorkerPool& pool = WorkerPool::process();
  pool.release();
  int alive = 0;
  const auto memories = [&alive](int count) {
    WorkerMemories m;
    for (int i = 0; i < count; ++i) m.push_back(std::make_unique<Counted>(alive));
    m.push_back(nullptr);  // a worker that made none
    return m;
  };

  WorkerMemories a = memories(2), b = memories(1);
  const WorkerMemory* first = a[0].get();
  pool.keepMemory("a", a, 100);
  pool.keepMemory("b", b, 100);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(alive, 3);
  WorkerMemories taken = pool.takeMemory("a");
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].get(), first);
  EXPECT_EQ(taken[2], nullptr);
  EXPECT_TRUE(pool.takeMemory("a").empty()) << "taken once";
  EXPECT_TRUE(pool.takeMemory("c").empty()) << "never kept";

  // Given again in place of others: the caller is left with those.
  WorkerMemories other = memories(1);
  pool.keepMemory("a", other, 100);
  pool.keepMemory("a", taken, 100);
  EXPECT_EQ(taken.size(), 2u) << "the replaced ones come back";
  taken.clear();
  EXPECT_EQ(alive, 3);

  WorkerMemories large = memories(1);
  pool.keepMemory("large", large, KEPT_MEMORY_BYTES + 1);
  EXPECT_EQ(large.size(), 2u) << "too large to keep";
  large.clear();

  pool.release();
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(pool.takeMemory("b").empty());
}

// Loops inside loops, and loops on several callers at once, share the kept
// threads without waiting on each other: every item is visited once.
TEST(ParallelFor, NestedAndConcurrentLoopsFinish) {
  std::atomic<long long> sum{0};
  const auto nested = [&sum] {
    parallelFor(8, 4, [&sum](Index begin, Index end, int) {
      for (Index i = begin; i < end; ++i)
        parallelFor(100, 3, [&sum, i](Index b, Index e, int) {
          for (Index j = b; j < e; ++j) sum += i * 100 + j;
        });
    });
  };
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c) callers.emplace_back(nested);
  nested();
  for (std::thread& t : callers) t.join();
  const long long once = 799LL * 800 / 2;  // Σ of 0 … 799
  EXPECT_EQ(sum.load(), 5 * once);
}

#if defined(__GLIBC__)
// A child of fork() has none of the parent's kept threads; its loops start
// their own and finish.
TEST(ParallelFor, RunsInAForkedChild) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not start threads after a fork";
#endif
  helperIds(4);  // the parent keeps three helpers
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> hits{0};
    parallelFor(1000, 4,
                [&hits](Index begin, Index end, int) { hits += static_cast<int>(end - begin); });
    _exit(hits.load() == 1000 && helperIds(4).size() == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// The helpers run on threads of their own, numbered 1 …, beside main on the
// calling thread (this main waits until all three have begun); all are done
// before the call returns, and an exception of main wins over one of a
// helper.
TEST(RunAlongside, HelpersBesideMainOnTheCallingThread) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int failing : {0, 1, 2, 3}) {  // none, main, a helper, both
    std::atomic<int> helpers{0}, workerSum{0}, onCaller{0}, running{0};
    bool mainOnCaller = false;
    std::string error;
    try {
      runAlongside(
          4,
          [&](int worker) {
            ++running;
            ++helpers;
            workerSum += worker;
            if (std::this_thread::get_id() == caller) ++onCaller;
            --running;
            if ((failing & 2) && worker == 2) throw std::runtime_error("helper");
          },
          [&] {
            mainOnCaller = std::this_thread::get_id() == caller;
            const auto start = std::chrono::steady_clock::now();
            while (helpers.load() < 3 &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
              std::this_thread::yield();
            if (failing & 1) throw std::runtime_error("main");
          });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_TRUE(mainOnCaller);
    EXPECT_EQ(helpers.load(), 3) << failing;
    EXPECT_EQ(workerSum.load(), 1 + 2 + 3) << failing;
    EXPECT_EQ(onCaller.load(), 0) << failing;
    EXPECT_EQ(running.load(), 0) << failing;
    EXPECT_EQ(error, (failing & 1) ? "main" : failing ? "helper" : "") << failing;
  }
}

// Helpers that cannot be started (no thread to be had, no memory for one)
// leave their share to the threads there are: every item once, on no more
// threads beside the caller than started, and no error. A kept thread may
// take several worker numbers of one call, one after the other, so the
// threads are counted, not the numbers.
TEST(ParallelFor, HelpersThatCannotStartLeaveTheirShare) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int starts : {0, 1, 3}) {
    const ThreadStartLimit limit(starts);
    std::mutex lock;
    std::set<std::thread::id> threads;
    const auto note = [&] {
      const std::lock_guard<std::mutex> hold(lock);
      if (std::this_thread::get_id() != caller) threads.insert(std::this_thread::get_id());
    };
    std::vector<std::atomic<int>> visits(5000);
    parallelFor(5000, 8, [&](Index begin, Index end, int) {
      for (Index i = begin; i < end; ++i) ++visits[static_cast<std::size_t>(i)];
      note();
    });
    for (const std::atomic<int>& v : visits) ASSERT_EQ(v.load(), 1) << starts << " starts";
    bool mainRan = false;
    runAlongside(4, [&](int) { note(); }, [&] { mainRan = true; });
    EXPECT_TRUE(mainRan);
    EXPECT_LE(static_cast<int>(threads.size()), starts) << starts << " starts";
  }
}

// The data of the table: lines y = 0.5·x + 0.2 among uniform outliers in
// [-1, 1]², as carriers [x; y] (centred fits) or [x; y; 1] (skipCentering),
// each point with f carriers (the later ones noisier) and a covariance per
// carrier; NaN in some points when asked. A second, shorter line through
// another part of the square gives the weak structure whose subsets can
// come first.
struct Scene {
  int m = 2, f = 1, n = 0;
  Values carriers, covariances;
  std::vector<int> mainLine, weakLine;  // 1-based point numbers

  Scene(int pointCount, int carriersPerPoint, bool homogeneous, double inlierShare,
        bool withNaN, unsigned seed)
      : m(homogeneous ? 3 : 2), f(carriersPerPoint), n(pointCount) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int onMain = static_cast<int>(inlierShare * n), onWeak = n / 5;
    for (int j = 0; j < n; ++j) {
      double x = uniform(rng), y = uniform(rng);
      if (j < onMain) {
        y = 0.5 * x + 0.2;
        mainLine.push_back(j + 1);
      } else if (j < onMain + onWeak) {
        y = -2.0 * x + 0.5;
        weakLine.push_back(j + 1);
      }
      for (int i = 0; i < f; ++i) {
        const double s = 0.01 * (1 + i);
        const double cx = x + s * normal(rng);
        double cy = y + s * normal(rng);
        if (withNaN && j % 17 == 5) cy = std::numeric_limits<double>::quiet_NaN();
        carriers.push_back(cx);
        carriers.push_back(cy);
        if (homogeneous) carriers.push_back(1.0);
        for (int a = 0; a < m; ++a)
          for (int b = 0; b < m; ++b)
            covariances.push_back(a == b && a < 2 ? s * s * (1 + j % 3) : 0.0);
      }
    }
  }

  CarrierSet view(bool useCovariances) const {
    CarrierSet data = testing_support::makeData(carriers, m, f);
    data.carrierCovariances = covariances.data();
    data.useCovariances = useCovariances;
    return data;
  }
};

// D subsets of h points: `weakFirst` of them from the weak line, then
// random ones (or only points of the main line with `cleanOnly`).
Values drawSubsets(const Scene& scene, int h, int count, int weakFirst, bool cleanOnly,
                   unsigned seed) {
  std::mt19937 rng(seed);
  Values subsets;
  for (int t = 0; t < count; ++t) {
    const std::vector<int>* from = t < weakFirst ? &scene.weakLine
                                   : cleanOnly   ? &scene.mainLine
                                                 : nullptr;
    std::uniform_int_distribution<int> pick(0, from ? static_cast<int>(from->size()) - 1
                                                    : scene.n - 1);
    std::vector<int> chosen;
    while (static_cast<int>(chosen.size()) < h) {
      const int p = from ? (*from)[at(pick(rng))] : pick(rng) + 1;
      if (std::find(chosen.begin(), chosen.end(), p) == chosen.end()) chosen.push_back(p);
    }
    subsets.insert(subsets.end(), chosen.begin(), chosen.end());
  }
  return subsets;
}

struct FitCase {
  const char* name;
  int n, f;
  bool homogeneous;  // [x; y; 1] carriers, fitted with skipCentering
  double inlierShare;
  bool withNaN;
  int subsets, weakFirst;
  bool cleanOnly;
  KernelType kernel;
  bool covariances, refine;
};

const FitCase kFitCases[] = {
    {"Epanechnikov", 150, 1, false, 0.5, false, 120, 0, false, Epanechnikov, false, false},
    {"Epanechnikov refined", 150, 1, false, 0.5, false, 120, 0, false, Epanechnikov, false, true},
    {"Gaussian refined", 150, 1, false, 0.5, false, 120, 0, false, Gaussian, false, true},
    {"Tukey refined", 150, 1, false, 0.5, false, 120, 0, false, Tukey, false, true},
    {"covariances", 150, 1, false, 0.5, false, 120, 0, false, Epanechnikov, true, false},
    {"covariances refined", 150, 1, false, 0.5, false, 60, 0, false, Tukey, true, true},
    {"f = 2 with covariances", 120, 2, false, 0.5, false, 80, 0, false, Epanechnikov, true, true},
    {"f = 3", 100, 3, false, 0.5, false, 80, 0, false, Gaussian, false, true},
    {"skipCentering", 150, 1, true, 0.5, false, 100, 0, false, Epanechnikov, false, true},
    {"skipCentering, f = 2, covariances", 100, 2, true, 0.5, false, 60, 0, false, Tukey, true,
     true},
    {"NaN points", 150, 1, false, 0.5, true, 120, 0, false, Epanechnikov, false, true},
    {"NaN points, Gaussian (NaN scores)", 150, 1, false, 0.5, true, 80, 0, false, Gaussian,
     false, true},
    {"NaN points with covariances", 120, 2, false, 0.5, true, 80, 0, false, Epanechnikov, true,
     false},
    {"one subset", 150, 1, false, 0.5, false, 1, 0, false, Epanechnikov, false, true},
    {"two subsets", 150, 1, false, 0.5, false, 2, 0, false, Tukey, true, true},
    {"many subsets", 200, 1, false, 0.3, false, 600, 0, false, Epanechnikov, false, false},
    // Every subset lies on the line, so nearly every one passes the
    // refinement test: many batches of refinements.
    {"many pass the refinement test", 120, 1, false, 0.8, false, 60, 0, true, Epanechnikov,
     false, true},
    // The first subsets lie on the weak line: refined and accepted first,
    // then beaten by later subsets of the main line.
    {"a later subset beats an earlier refined one", 150, 1, false, 0.5, false, 40, 3, true,
     Epanechnikov, false, true},
};

struct FitRun {
  FitResult result;
  std::vector<std::string> report;
  bool reportedOffCaller = false;
};

FitRun runFit(const FitCase& c, const Scene& scene, const Values& subsets, int threads) {
  FitRun run;
  const CarrierSet data = scene.view(c.covariances);
  FitOptions options;
  options.kernel = c.kernel;
  options.skipCentering = c.homogeneous;
  options.refineHypotheses = c.refine;
  options.numThreads = threads;
  const std::thread::id caller = std::this_thread::get_id();
  options.report = [&run, caller](const std::string& line) {
    run.report.push_back(line);
    if (std::this_thread::get_id() != caller) run.reportedOffCaller = true;
  };
  const double bandwidth = c.covariances ? 3.0 : 0.05;
  run.result = fitFromSubsets(data, 1, subsets.data(), 2, c.subsets, &bandwidth, options);
  return run;
}

void expectSameFit(const FitRun& got, const FitRun& want, const std::string& where) {
  EXPECT_EQ(got.result.accepted, want.result.accepted) << where;
  EXPECT_TRUE(sameBits(got.result.theta, want.result.theta)) << where;
  EXPECT_TRUE(sameBits(got.result.alpha, want.result.alpha)) << where;
  EXPECT_TRUE(sameBits({got.result.score}, {want.result.score})) << where;
  EXPECT_TRUE(sameBits(got.result.inlierIndices, want.result.inlierIndices)) << where;
  EXPECT_TRUE(sameBits(got.result.bestSubset, want.result.bestSubset)) << where;
  EXPECT_EQ(got.report, want.report) << where;
  EXPECT_EQ(got.result.refinements, want.result.refinements) << where;
  EXPECT_FALSE(got.reportedOffCaller) << where << ": a report line came on another thread";
}

TEST(ThreadedFit, ResultsAndReportLinesOfOneThread) {
  const ThreadLimit none(nullptr);
  unsigned seed = 100;
  for (const FitCase& c : kFitCases) {
    const Scene scene(c.n, c.f, c.homogeneous, c.inlierShare, c.withNaN, ++seed);
    const Values subsets = drawSubsets(scene, 2, c.subsets, c.weakFirst, c.cleanOnly, ++seed);
    const FitRun want = runFit(c, scene, subsets, 1);
    for (int threads : kThreadCounts)
      expectSameFit(runFit(c, scene, subsets, threads), want,
                    std::string(c.name) + " on " + std::to_string(threads) + " threads");

    // The table's cases are what they say they are.
    const std::string name = c.name;
    const std::size_t refinements = want.report.size() / 2;
    EXPECT_EQ(static_cast<std::size_t>(want.result.refinements), refinements)
        << name << ": two report lines per refinement";
    if (c.refine && c.subsets > 10 && !c.withNaN) {
      EXPECT_GE(refinements, 2u) << name << ": several refinements";
    }
    if (name == "many pass the refinement test") {
      EXPECT_GE(refinements, static_cast<std::size_t>(c.subsets / 2)) << name;
    }
    if (name == "a later subset beats an earlier refined one") {
      ASSERT_TRUE(want.result.accepted);
      const std::vector<int>& weak = scene.weakLine;
      EXPECT_EQ(std::find(weak.begin(), weak.end(), static_cast<int>(want.result.bestSubset[0])),
                weak.end())
          << name << ": the winner is not from the weak line";
      EXPECT_GE(refinements, 4u) << name;
    }
    if (name == "NaN points, Gaussian (NaN scores)") {
      EXPECT_FALSE(want.result.accepted) << name;
    }
    if (!c.withNaN) {
      EXPECT_TRUE(want.result.accepted) << name;
    }
  }
}

// With helpers that cannot be started, the threaded fit (with and without
// refinement) gives the bits and report lines of one thread.
TEST(ThreadedFit, HelpersThatCannotStartLeaveTheSameFit) {
  const ThreadLimit none(nullptr);
  unsigned seed = 300;
  for (const FitCase& c : kFitCases) {
    const Scene scene(c.n, c.f, c.homogeneous, c.inlierShare, c.withNaN, ++seed);
    const Values subsets = drawSubsets(scene, 2, c.subsets, c.weakFirst, c.cleanOnly, ++seed);
    const FitRun want = runFit(c, scene, subsets, 1);
    for (int starts : {0, 2}) {
      const ThreadStartLimit limit(starts);
      expectSameFit(runFit(c, scene, subsets, 8), want,
                    std::string(c.name) + " with " + std::to_string(starts) + " helpers started");
    }
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// A count far above what can run costs no more than what runs: in a child
// whose heap is limited to 1 GiB (RLIMIT_DATA; no address-space limit, so
// threadCount grants the count), a fit asking for INT_MAX threads gives the
// one-thread fit, refined or not, where arrays sized by the count asked for
// (16 GiB of worker pointers) cannot be allocated.
[[noreturn]] void fitAskingForAllThreadsUnderAHeapLimit() {
  rlimit limit{};
  limit.rlim_cur = rlim_t{1} << 30;
  limit.rlim_max = RLIM_INFINITY;
  if (setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(2);
  unsigned seed = 350;
  for (const FitCase& c : {kFitCases[0], kFitCases[1]}) {
    const Scene scene(c.n, c.f, c.homogeneous, c.inlierShare, c.withNaN, ++seed);
    const Values subsets = drawSubsets(scene, 2, c.subsets, c.weakFirst, c.cleanOnly, ++seed);
    const FitRun one = runFit(c, scene, subsets, 1);
    try {
      const FitRun all = runFit(c, scene, subsets, std::numeric_limits<int>::max());
      if (all.result.theta != one.result.theta || all.result.score != one.result.score)
        std::_Exit(3);
    } catch (const std::bad_alloc&) {
      std::_Exit(4);
    }
  }
  std::_Exit(0);
}

TEST(ThreadedFit, AFarLargerCountThanRunsCostsNothingMore) {
  const ThreadLimit none(nullptr);
  EXPECT_EXIT(fitAskingForAllThreadsUnderAHeapLimit(), ::testing::ExitedWithCode(0), "");
}
#endif

// Every point twice (point j + n is point j), so the best subset {a, b}
// gives the same bits and the same score as {a + n, b}, {a, b + n} and
// {a + n, b + n}. Taken from its place and put, in the first form, at the
// middle of the list and then, in the three others, at the next place and
// every third one after (where any worker may take them), the one at the
// middle wins on every thread count, as on one thread.
TEST(ThreadedFit, TheFirstOfEqualScoresWins) {
  const ThreadLimit none(nullptr);
  const FitCase& c = kFitCases[0];  // without refinement
  Scene scene(120, 1, false, 0.5, false, 31);
  const Values once = scene.carriers;
  scene.carriers.insert(scene.carriers.end(), once.begin(), once.end());
  const Values covariances = scene.covariances;
  scene.covariances.insert(scene.covariances.end(), covariances.begin(), covariances.end());
  const int n = scene.n;
  scene.n *= 2;
  Values subsets = drawSubsets(scene, 2, c.subsets, 0, false, 32);
  const Values best = runFit(c, scene, subsets, 1).result.bestSubset;
  ASSERT_EQ(best.size(), 2u);
  Index where = 0;  // the best subset's place
  while (subsets[at(2 * where)] != best[0] || subsets[at(2 * where + 1)] != best[1]) ++where;
  const Index other = where + 1 < c.subsets ? where + 1 : where - 1;
  subsets[at(2 * where)] = subsets[at(2 * other)];
  subsets[at(2 * where + 1)] = subsets[at(2 * other + 1)];
  const auto form = [&](int i) {
    Values subset = best;
    for (int j = 0; j < 2; ++j) {
      if (subset[at(j)] > n) subset[at(j)] -= n;
      if ((i >> j) & 1) subset[at(j)] += n;
    }
    return subset;
  };
  const Index half = c.subsets / 2;
  int next = 0;
  for (Index t = half; t < c.subsets; t += t == half ? 1 : 3) {
    const Values subset = form(next);
    std::copy(subset.begin(), subset.end(), subsets.begin() + 2 * t);
    next = next % 3 + 1;
  }
  const FitRun want = runFit(c, scene, subsets, 1);
  ASSERT_TRUE(want.result.accepted);
  EXPECT_TRUE(sameBits(want.result.bestSubset, form(0)))
      << "the first of the tied subsets wins on one thread";
  for (int round = 0; round < 5; ++round)
    for (int threads : kThreadCounts)
      expectSameFit(runFit(c, scene, subsets, threads), want,
                    "on " + std::to_string(threads) + " threads");
}

// A call reuses the workers' arrays of the call before it when the sizes
// agree. Pointed at other carriers and covariances, another kernel,
// bandwidth and centring, they must give what new arrays give, on one
// thread and on several, refined or not.
TEST(ThreadedFit, ArraysOfAnEarlierCallOnOtherDataGiveTheSameFit) {
  const ThreadLimit none(nullptr);
  struct Setting {
    KernelType kernel;
    bool skipCentering;
    double bandwidth;
  };
  struct Pair {
    const char* name;
    int f;
    bool covariances, refine;
    Setting a, b;
  };
  const Pair pairs[] = {
      {"plain", 1, false, false, {Epanechnikov, false, 0.05}, {Gaussian, true, 0.2}},
      {"refined", 1, false, true, {Epanechnikov, false, 0.05}, {Tukey, true, 0.08}},
      {"f = 2, covariances", 2, true, true, {Tukey, false, 3.0}, {Epanechnikov, true, 5.0}},
  };
  // With `at`, the covariances are copied there first, times `scale`: calls
  // on other data may find theirs at the same address.
  const auto run = [](const Scene& scene, bool covariances, const Values& subsets,
                      const Setting& setting, bool refine, int threads, Values* at = nullptr,
                      double scale = 1.0) {
    FitRun got;
    FitOptions options;
    options.kernel = setting.kernel;
    options.skipCentering = setting.skipCentering;
    options.refineHypotheses = refine;
    options.numThreads = threads;
    options.report = [&got](const std::string& line) { got.report.push_back(line); };
    const auto bandwidth = std::make_unique<double>(setting.bandwidth);  // its own address
    CarrierSet data = scene.view(covariances);
    if (at != nullptr) {
      std::transform(scene.covariances.begin(), scene.covariances.end(), at->begin(),
                     [scale](double v) { return scale * v; });
      data.carrierCovariances = at->data();
    }
    got.result = fitFromSubsets(data, 1, subsets.data(), 2, static_cast<int>(subsets.size() / 2),
                                bandwidth.get(), options);
    return got;
  };
  for (const Pair& p : pairs) {
    const Scene a(150, p.f, false, 0.5, false, 71), b(150, p.f, false, 0.4, false, 72);
    const Scene other(40, p.f, false, 0.5, false, 73);
    const Values subsetsA = drawSubsets(a, 2, 60, 0, false, 74);
    const Values subsetsB = drawSubsets(b, 2, 60, 0, false, 75);
    const Values subsetsOther = drawSubsets(other, 2, 30, 0, false, 76);
    for (int threads : {1, 3, 8}) {
      const std::string where = std::string(p.name) + " on " + std::to_string(threads);
      // A call of other sizes first, so that the next one makes new arrays.
      run(other, p.covariances, subsetsOther, p.a, p.refine, threads);
      const FitRun want = run(a, p.covariances, subsetsA, p.a, p.refine, threads);
      run(other, p.covariances, subsetsOther, p.a, p.refine, threads);
      Values shared(a.covariances.size());
      const FitRun onB = run(b, p.covariances, subsetsB, p.b, p.refine, threads, &shared, 4.0);
      const FitRun got = run(a, p.covariances, subsetsA, p.a, p.refine, threads, &shared);
      expectSameFit(got, want, where);
      EXPECT_FALSE(sameBits(onB.result.theta, want.result.theta)) << where << ": b differs";
      if (p.refine) {
        EXPECT_FALSE(want.report.empty()) << where;
      }
    }
  }
}

// A subset with a point number out of range ends the loop where one thread
// would: the same report lines up to it, then its error.
TEST(ThreadedFit, ABadSubsetFailsAfterTheSameReportLines) {
  const ThreadLimit none(nullptr);
  const FitCase c = {"bad subset", 150, 1, false, 0.5, false, 100, 0, false, Epanechnikov, false,
                     true};
  const Scene scene(c.n, c.f, false, c.inlierShare, false, 7u);
  Values subsets = drawSubsets(scene, 2, c.subsets, 0, false, 8u);
  subsets[2 * 60 + 1] = c.n + 1.0;  // subset 60
  subsets[2 * 85] = 0.0;            // subset 85
  std::vector<std::string> want;
  std::string wantError;
  for (int threads : {1, 2, 3, 8}) {
    std::vector<std::string> report;
    FitOptions options;
    options.refineHypotheses = true;
    options.numThreads = threads;
    options.report = [&report](const std::string& line) { report.push_back(line); };
    const double bandwidth = 0.05;
    std::string error;
    try {
      fitFromSubsets(scene.view(false), 1, subsets.data(), 2, c.subsets, &bandwidth, options);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    ASSERT_FALSE(error.empty()) << threads << " threads";
    if (threads == 1) {
      want = report;
      wantError = error;
      ASSERT_FALSE(want.empty());
      continue;
    }
    EXPECT_EQ(report, want) << threads << " threads";
    EXPECT_EQ(error, wantError) << threads << " threads";
  }
}

TEST(ThreadedFractions, ScoresOfOneThread) {
  const ThreadLimit none(nullptr);
  const struct {
    int n, f;
    bool homogeneous, withNaN, covariances;
    int subsets;
  } cases[] = {{200, 1, false, false, false, 90},  {150, 2, false, false, true, 70},
               {150, 1, true, false, false, 70},   {120, 3, true, false, true, 50},
               {150, 1, false, true, false, 70},   {150, 2, false, true, true, 50},
               {150, 1, false, false, false, 1},   {150, 1, false, false, false, 5}};
  unsigned seed = 300;
  for (const auto& c : cases) {
    const Scene scene(c.n, c.f, c.homogeneous, 0.5, c.withNaN, ++seed);
    const Values subsets = drawSubsets(scene, 3, c.subsets, 0, false, ++seed);
    const CarrierSet data = scene.view(c.covariances);
    auto scores = [&](int threads) {
      Values out(at(Index{c.subsets} * FRACTION_COUNT), -1.0);
      scoreFractions(data, 1, subsets.data(), 3, c.subsets, c.homogeneous, 0.3, out.data(),
                     threads);
      return out;
    };
    const Values want = scores(1);
    for (int threads : kThreadCounts)
      EXPECT_TRUE(sameBits(scores(threads), want))
          << "n " << c.n << ", f " << c.f << ", D " << c.subsets << (c.withNaN ? ", NaN" : "")
          << (c.covariances ? ", covariances" : "") << " on " << threads << " threads";
  }
}

TEST(ThreadedSeparation, InliersOfOneThread) {
  const ThreadLimit none(nullptr);
  const struct {
    int n, f;
    bool withNaN, covariances;
    KernelType kernel;
  } cases[] = {{200, 1, false, false, Epanechnikov}, {150, 2, false, true, Tukey},
               {150, 3, false, false, Gaussian},     {150, 2, true, false, Epanechnikov},
               {150, 1, true, true, Tukey},          {1, 1, false, false, Epanechnikov},
               {3, 2, false, true, Gaussian}};
  unsigned seed = 500;
  // The model of the line y = 0.5·x + 0.2: normal (0.5, −1)/‖·‖.
  const double norm = std::sqrt(1.25);
  const double theta[2] = {0.5 / norm, -1.0 / norm}, alpha = -0.2 / norm;
  for (const auto& c : cases) {
    const Scene scene(c.n, c.f, false, 0.6, c.withNaN, ++seed);
    const CarrierSet data = scene.view(c.covariances);
    const double bandwidth = c.covariances ? 3.0 : 0.05;
    const Values want = separateInliers(data, theta, 1, &alpha, &bandwidth, c.kernel, 1);
    // A NaN representative makes every run's shift NaN (0 · NaN): no inliers.
    if (c.n > 10 && !c.withNaN) {
      EXPECT_FALSE(want.empty());
    }
    for (int threads : kThreadCounts) {
      EXPECT_TRUE(sameBits(separateInliers(data, theta, 1, &alpha, &bandwidth, c.kernel, threads),
                           want))
          << "n " << c.n << ", f " << c.f << (c.withNaN ? ", NaN" : "")
          << (c.covariances ? ", covariances" : "") << " on " << threads << " threads";
      // The pointer form, into a caller's array.
      Values out(at(c.n), -1.0);
      const int count =
          separateInliers(data, theta, 1, &alpha, &bandwidth, c.kernel, out.data(), threads);
      out.resize(at(count));
      EXPECT_TRUE(sameBits(out, want)) << "pointer form, n " << c.n << " on " << threads;
    }
  }
}

// Fixed chunks, whatever the threads: the sums of each chunk, added in
// chunk order, for every count; a count of 0 gives zeros.
TEST(ChunkedSums, SameBitsForEveryThreadCount) {
  std::mt19937 rng(17u);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Values x(1003);
  for (double& v : x) v = std::exp(30.0 * value(rng));  // wide magnitudes: the order shows
  const auto body = [&](Index begin, Index end, double* sums) {
    for (Index i = begin; i < end; ++i) {
      sums[0] += x[at(i)];
      sums[1] += x[at(i)] * x[at(i)];
    }
  };
  // By hand: chunks of 64.
  Values want(2, 0.0);
  for (Index begin = 0; begin < 1003; begin += 64) {
    double chunk[2] = {0.0, 0.0};
    body(begin, std::min<Index>(1003, begin + 64), chunk);
    want[0] += chunk[0];
    want[1] += chunk[1];
  }
  for (const int threads : {1, 2, 3, 8}) {
    Values got(2, -1.0);
    chunkedSums(1003, 64, threads, 2, body, got.data());
    EXPECT_TRUE(sameBits(got, want)) << threads << " threads";
  }
  Values none(2, -1.0);
  chunkedSums(0, 64, 4, 2, body, none.data());
  EXPECT_EQ(none, Values(2, 0.0));
}

// The count of the innermost request on this thread, 1 on others and
// after the last one ends.
TEST(ThreadRequest, NestsAndStaysOnItsThread) {
  EXPECT_EQ(ThreadRequest::current(), 1);
  {
    const ThreadRequest outer(0);
    EXPECT_EQ(ThreadRequest::current(), 0);
    {
      const ThreadRequest inner(5);
      EXPECT_EQ(ThreadRequest::current(), 5);
      int elsewhere = -1;
      std::thread([&] { elsewhere = ThreadRequest::current(); }).join();
      EXPECT_EQ(elsewhere, 1);
    }
    EXPECT_EQ(ThreadRequest::current(), 0);
  }
  EXPECT_EQ(ThreadRequest::current(), 1);
}

// Point clouds large enough for the residual model's fit and the polish to
// run their passes on threads: the same bits for every count.
TEST(ThreadedEstimators, LargeCloudsSameForEveryCount) {
  const ThreadLimit none(nullptr);
  std::mt19937 rng(23u);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.01);
  // n × 3, column-major: half on z = 0.3·x, a quarter on y = 0.5, the rest
  // spread over the cube.
  const int n = 40000;
  Values points(at(3 * n));
  for (int i = 0; i < n; ++i) {
    double x = uniform(rng), y = uniform(rng), z = uniform(rng);
    if (i % 4 < 2) z = 0.3 * x + noise(rng);
    else if (i % 4 == 2) y = 0.5 + noise(rng);
    points[at(i)] = x;
    points[at(n + i)] = y;
    points[at(2 * n + i)] = z;
  }
  const auto plane = [&](int threads) {
    EstimatorOptions options;
    options.numThreads = threads;
    return fitHyperplaneRobust(points.data(), n, 3, options);
  };
  const auto planes = [&](int threads) {
    MultipleOptions options;
    options.maxModels = 2;
    options.estimator.numThreads = threads;
    return fitMultipleRobust(ModelKind::Hyperplane, points.data(), n, 3, options);
  };
  const HyperplaneEstimate want = plane(1);
  const MultipleEstimate wantAll = planes(1);
  ASSERT_EQ(wantAll.hyperplanes.size(), 2u);
  for (const int threads : {0, 3}) {
    const HyperplaneEstimate got = plane(threads);
    const std::string where = std::to_string(threads) + " threads";
    EXPECT_TRUE(sameBits(got.normal, want.normal)) << where;
    EXPECT_TRUE(sameBits({got.offset, got.info.noiseScale, got.info.threshold},
                         {want.offset, want.info.noiseScale, want.info.threshold}))
        << where;
    EXPECT_EQ(got.inliers, want.inliers) << where;
    const MultipleEstimate gotAll = planes(threads);
    EXPECT_EQ(gotAll.labels, wantAll.labels) << where;
    ASSERT_EQ(gotAll.hyperplanes.size(), wantAll.hyperplanes.size()) << where;
    for (std::size_t j = 0; j < wantAll.hyperplanes.size(); ++j)
      EXPECT_TRUE(sameBits(gotAll.hyperplanes[j].normal, wantAll.hyperplanes[j].normal))
          << where << ", plane " << j;
  }
}

// The estimators hand their thread count to the fit and the subset scoring:
// the same model, mask and info for every count; a negative count is refused.
TEST(ThreadedEstimators, SameEstimateForEveryCount) {
  const ThreadLimit none(nullptr);
  const Scene scene(400, 1, false, 0.4, false, 900u);
  Values points(at(2 * scene.n));  // n × 2, column-major
  for (int j = 0; j < scene.n; ++j) {
    points[at(j)] = scene.carriers[at(2 * j)];
    points[at(scene.n + j)] = scene.carriers[at(2 * j + 1)];
  }
  auto estimate = [&](int threads) {
    EstimatorOptions options;
    options.refine = true;
    options.numThreads = threads;
    return fitHyperplaneRobust(points.data(), scene.n, 2, options);
  };
  const HyperplaneEstimate want = estimate(1);
  for (int threads : {0, 2, 8}) {
    const HyperplaneEstimate got = estimate(threads);
    const std::string where = std::to_string(threads) + " threads";
    EXPECT_TRUE(sameBits(got.normal, want.normal)) << where;
    EXPECT_TRUE(sameBits({got.offset, got.info.noiseScale, got.info.score, got.info.threshold},
                         {want.offset, want.info.noiseScale, want.info.score,
                          want.info.threshold}))
        << where;
    EXPECT_EQ(got.inliers, want.inliers) << where;
    EXPECT_EQ(got.info.trials, want.info.trials) << where;
    EXPECT_EQ(got.info.refinements, want.info.refinements) << where;
  }
  EXPECT_THROW(estimate(-1), std::invalid_argument);
}

}  // namespace
}  // namespace robustfit
