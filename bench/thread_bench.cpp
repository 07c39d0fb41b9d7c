// Thread scaling of the hypothesis loop: fitFromSubsets over D = 500
// subsets on T threads beside the same call on one thread, for a line
// (carriers [x; y], m = 2, f = 1) and a homography (m = 9, f = 2,
// skipCentering), n = 10³ and 10⁴, with and without covariances and
// refinement. Every timed iteration makes the call on T threads right
// after one on a single thread, so that it wakes sleeping helpers, then
// again at once (warm), then the call on one thread, and times each by the
// wall clock, so that all see about the same state of the machine; the
// counters are the wall time per call on T threads (cold and warm) and on
// one, the speedups (one-thread time / T-thread time) and the efficiencies
// (speedup / T). Both calls give the same result, which is checked.
//
// The steps/ runs time the threads themselves: a call of three parallel
// loops one after the other (as a fit scores, refines and separates), each
// spinning for a third of W ms in 256 items, after a pause of 1 ms (not
// timed) in which the helper threads go idle, on T threads and on one.
// The compute/ run is the same call with fixed arithmetic in place of the
// spinning: vector multiply-adds in registers, 512 bits wide where the
// processor has them. Waiting on the clock, steps/ shows what the threads
// cost; compute/ adds what a core that runs slower than the others while T
// of them compute (a shared host) costs the call: the ceiling of a call of
// that length that touches no memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "common/parallel.h"
#include "fit/fit_from_subsets.h"

extern "C" {
// OpenBLAS only; left null when another BLAS is linked.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace robustfit::bench {
namespace {

constexpr int CONSTRAINTS = 1;  // k
constexpr int HYPOTHESES = 500;  // D
constexpr KernelType KERNEL = Epanechnikov;

struct Fixture {
  DataSet data;
  std::vector<double> subsets;
  double bandwidth = 0.0;
};

const Fixture& fixture(Model model, int n, bool useCovariances) {
  static std::map<std::tuple<Model, int, bool>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{model, n, useCovariances}];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  const ModelTraits t = modelTraits(model);
  slot->data = modelData(model, n, 2000u + static_cast<unsigned>(n));
  slot->subsets = drawSubsets(n, t.subsetSize, HYPOTHESES, 11u);
  slot->bandwidth = modelBandwidth(slot->data, useCovariances);
  return *slot;
}

bool sameFit(const FitResult& a, const FitResult& b) {
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
  };
  return a.accepted == b.accepted && same(a.theta, b.theta) && same(a.alpha, b.alpha) &&
         std::memcmp(&a.score, &b.score, sizeof a.score) == 0 &&
         same(a.inlierIndices, b.inlierIndices) && same(a.bestSubset, b.bestSubset);
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Times call(threads) beside call(1) and sets the counters. Every
// iteration makes the call on T threads right after the one on a single
// thread (and after `pause`, not timed), long enough for the kept helpers
// to have gone to sleep, so that it pays for waking them; then once more at
// once (warm_ms), as in a loop of calls, where they are still looking for
// work; then, after `pause`, the call on one thread. The first iteration's
// call on T threads follows the benchmark's check, which ends with a call
// on one thread.
void timeAgainstOne(benchmark::State& state, int threads, const std::function<void(int)>& call,
                    std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  double many = 0.0, warm = 0.0, one = 0.0;
  const auto timed = [&call](int count) {
    const double t0 = wallSeconds();
    call(count);
    return wallSeconds() - t0;
  };
  for (auto _ : state) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    const double seconds = timed(threads);
    many += seconds;
    state.SetIterationTime(seconds);
    warm += timed(threads);
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    one += timed(1);
  }
  const double calls = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["many_ms"] = 1e3 * many / calls;
  state.counters["warm_ms"] = 1e3 * warm / calls;
  state.counters["one_ms"] = 1e3 * one / calls;
  state.counters["speedup"] = one / many;
  state.counters["efficiency"] = one / many / threads;
  state.counters["warm_efficiency"] = one / warm / threads;
}

void run(benchmark::State& state, Model model, int n, bool useCovariances, bool refine,
         int threads) {
  const Fixture& x = fixture(model, n, useCovariances);
  const ModelTraits t = modelTraits(model);
  const CarrierSet set = x.data.view(useCovariances);
  auto fit = [&](int count) {
    FitOptions options;
    options.kernel = KERNEL;
    options.skipCentering = t.skipCentering;
    options.refineHypotheses = refine;
    options.numThreads = count;
    return fitFromSubsets(set, CONSTRAINTS, x.subsets.data(), t.subsetSize, HYPOTHESES,
                          &x.bandwidth, options);
  };
  const FitResult onMany = fit(threads);
  const FitResult onOne = fit(1);  // last, as before every timed call on T threads
  if (!sameFit(onMany, onOne)) {
    state.SkipWithError("the fit on several threads differs from the fit on one");
    return;
  }
  timeAgainstOne(state, threads, [&fit](int count) {
    FitResult result = fit(count);
    benchmark::DoNotOptimize(result.score);
  });
}

// Busy for `microseconds` of wall time.
void spin(double microseconds) {
  const double end = wallSeconds() + 1e-6 * microseconds;
  while (wallSeconds() < end) {
  }
}

// `rounds` of four multiply-adds on 8 lanes, in registers.
__attribute__((target_clones("avx512f", "default"))) double multiplyAdds(long rounds) {
  typedef double Lanes8 __attribute__((vector_size(64)));
  Lanes8 a = {1, 1, 1, 1, 1, 1, 1, 1}, b = a * 1.000001, c = a * 0.999999, d = a * 1.0000001;
  for (long i = 0; i < rounds; ++i) {
    a = a * b + 1e-9;
    c = c * d + 1e-9;
    b = b * 0.9999999 + 1e-7;
    d = d * 1.0000001 - 1e-7;
  }
  double sum = 0.0;
  for (int p = 0; p < 8; ++p) sum += a[p] + c[p];
  return sum;
}

void runCompute(benchmark::State& state, int threads) {
  constexpr Index ITEMS = 256;
  // A call of about 10 ms on one thread, as the steps/ runs with W = 10 ms.
  constexpr long ROUNDS_PER_ITEM = 10000;
  const auto call = [](int count) {
    for (int step = 0; step < 3; ++step)
      parallelFor(ITEMS, count, [](Index begin, Index end, int) {
        double sum = 0.0;
        for (Index i = begin; i < end; ++i) sum += multiplyAdds(ROUNDS_PER_ITEM);
        benchmark::DoNotOptimize(sum);
      });
  };
  timeAgainstOne(state, threads, call, std::chrono::milliseconds(1));
}

void runSteps(benchmark::State& state, double workMs, int threads) {
  constexpr Index ITEMS = 256;
  const auto call = [workMs](int count) {
    for (int step = 0; step < 3; ++step)
      parallelFor(ITEMS, count, [workMs](Index begin, Index end, int) {
        spin(1e3 * workMs / 3.0 * static_cast<double>(end - begin) / ITEMS);
      });
  };
  timeAgainstOne(state, threads, call, std::chrono::milliseconds(1));
}

// Collects every repetition's counters of each benchmark, by name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      auto& repetitions = samples_[r.run_name.function_name];
      repetitions.emplace_back();
      for (const auto& [name, counter] : r.counters) repetitions.back()[name] = counter.value;
    }
  }

  double median(const std::string& benchmark, const std::string& counter) const {
    const auto it = samples_.find(benchmark);
    if (it == samples_.end()) return -1.0;
    std::vector<double> v;
    for (const auto& repetition : it->second) v.push_back(repetition.at(counter));
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
  }

 private:
  std::map<std::string, std::vector<std::map<std::string, double>>> samples_;
};

}  // namespace
}  // namespace robustfit::bench

int main(int argc, char** argv) {
  using namespace robustfit;
  using namespace robustfit::bench;
  // The core's threads are measured; OpenBLAS's own would run beside them.
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  std::vector<int> counts = {1, 2, 4, 8};
  const int all = threadCount(0);
  if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
  std::vector<std::string> names;
  for (Model model : {Model::Line, Model::Homography})
    for (int n : {1000, 10000})
      for (bool cov : {false, true})
        for (bool refine : {false, true})
          for (int threads : counts) {
            const std::string name = std::string("threads/") + modelTraits(model).name +
                                     "/n:" + std::to_string(n) + "/cov:" + (cov ? "1" : "0") +
                                     "/refine:" + (refine ? "1" : "0") +
                                     "/T:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), run, model, n, cov, refine, threads)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            names.push_back(name);
          }
  for (double workMs : {2.0, 10.0})
    for (int threads : counts) {
      const std::string name = "steps/work_ms:" + std::to_string(static_cast<int>(workMs)) +
                               "/T:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), runSteps, workMs, threads)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      names.push_back(name);
    }
  for (int threads : counts) {
    const std::string name = "compute/T:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), runCompute, threads)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    names.push_back(name);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nfitFromSubsets over %d subsets, three loops of W ms (steps/) and of fixed arithmetic "
      "(compute/), on T threads vs one (wall time per call, median over the repetitions; %d "
      "hardware threads available)\n",
      HYPOTHESES, all);
  std::size_t width = 13;
  for (const std::string& name : names) width = std::max(width, name.size());
  std::printf("%-*s %10s %10s %10s %8s %10s %10s   goal 0.8 (T, warm)\n", static_cast<int>(width),
              "configuration", "T [ms]", "warm [ms]", "1 [ms]", "speedup", "efficiency",
              "warm eff.");
  for (const std::string& name : names) {
    const double speedup = reporter.median(name, "speedup");
    if (speedup < 0.0) continue;  // filtered out of this run
    const double threads = reporter.median(name, "threads");
    const double efficiency = reporter.median(name, "efficiency");
    const double warmEfficiency = reporter.median(name, "warm_efficiency");
    const bool goal = threads > 1 && threads <= 8;
    const auto verdict = [](double e) { return e >= 0.8 ? "met" : "MISSED"; };
    std::printf("%-*s %10.2f %10.2f %10.2f %8.2f %10.2f %10.2f   %s%s%s\n", static_cast<int>(width),
                name.c_str(), reporter.median(name, "many_ms"), reporter.median(name, "warm_ms"),
                reporter.median(name, "one_ms"), speedup, efficiency, warmEfficiency,
                goal ? verdict(efficiency) : "-", goal ? ", " : "",
                goal ? verdict(warmEfficiency) : "");
  }
  return 0;
}
