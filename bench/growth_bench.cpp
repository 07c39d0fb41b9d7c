// Growth with n: the wall time of one fitFromSubsets call (a 2-D line,
// carriers [x; y], 100 subsets, no refinement) and of one separateInliers
// call (the same line, its true model), on one thread and on every thread
// the process may use, for n = 10³ … 10⁶ (the separation up to 10⁵). The
// table gives the median time per call, the time per unit of work (per
// hypothesis and 1000 points for the fit, per point for the separation),
// the log–log slope from the previous n and over the whole series, and the
// speedup of all threads over one. A slope of 1 is linear growth, 2
// quadratic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "common/parallel.h"
#include "fit/fit_from_subsets.h"
#include "separate/separate_inliers.h"

extern "C" {
// OpenBLAS only; left null when another BLAS is linked.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace robustfit::bench {
namespace {

constexpr int SUBSETS = 100;
constexpr int SUBSET_SIZE = 2;
constexpr KernelType KERNEL = Epanechnikov;
const std::vector<int> FIT_SIZES = {1000, 10000, 100000, 1000000};
// The separation stops at 10⁵: its runs from the inliers visit every inlier
// in their window, so it stays quadratic in the number of inliers (about 40
// minutes on one thread at 10⁶).
const std::vector<int> SEPARATION_SIZES = {1000, 3000, 10000, 30000, 100000};

enum class Routine { Fit, Separation };

struct Fixture {
  DataSet data;
  std::vector<double> subsets;
  double bandwidth = 0.0;
};

const Fixture& fixture(int n) {
  static std::map<int, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[n];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->data = lineData(n, 1, false, 5000u + static_cast<unsigned>(n));
    slot->subsets = drawSubsets(n, SUBSET_SIZE, SUBSETS, 17u);
    slot->bandwidth = modelBandwidth(slot->data, false);
  }
  return *slot;
}

// The line of lineData, 0.5·x − y + 0.2 = 0, with a unit normal.
struct TrueLine {
  double theta[2];
  double alpha;
};
TrueLine trueLine() {
  const double norm = std::sqrt(0.5 * 0.5 + 1.0);
  return {{0.5 / norm, -1.0 / norm}, -0.2 / norm};
}

void run(benchmark::State& state, Routine routine, int n, int threads) {
  const Fixture& x = fixture(n);
  const CarrierSet set = x.data.view(false);
  FitOptions options;
  options.kernel = KERNEL;
  options.numThreads = threads;
  const TrueLine line = trueLine();
  std::vector<double> inliers(static_cast<std::size_t>(n));
  int count = 0;
  for (auto _ : state) {
    if (routine == Routine::Fit) {
      const FitResult fit = fitFromSubsets(set, 1, x.subsets.data(), SUBSET_SIZE, SUBSETS,
                                           &x.bandwidth, options);
      benchmark::DoNotOptimize(fit.score);
    } else {
      count = separateInliers(set, line.theta, 1, &line.alpha, &x.bandwidth, KERNEL,
                              inliers.data(), threads);
      benchmark::DoNotOptimize(inliers.data());
    }
    benchmark::ClobberMemory();
  }
  if (routine == Routine::Separation) state.counters["inliers"] = count;
  state.counters["threads"] = threadCount(threads);
}

std::string name(Routine routine, int n, int threads) {
  return std::string(routine == Routine::Fit ? "fit" : "separate") + "/threads:" +
         (threads == 1 ? "1" : "all") + "/n:" + std::to_string(n);
}

// Real time per call of every repetition, by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        seconds_[r.run_name.function_name].push_back(r.GetAdjustedRealTime() /
                                                     benchmark::GetTimeUnitMultiplier(r.time_unit));
  }
  // The median over the repetitions; NaN when the benchmark did not run.
  double median(const std::string& benchmark) const {
    const auto it = seconds_.find(benchmark);
    if (it == seconds_.end() || it->second.empty()) return std::nan("");
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

// Least-squares slope of log t against log n.
double fittedSlope(const std::vector<std::pair<double, double>>& points) {
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  const double count = static_cast<double>(points.size());
  for (const auto& [n, t] : points) {
    const double lx = std::log(n), ly = std::log(t);
    sx += lx;
    sy += ly;
    sxx += lx * lx;
    sxy += lx * ly;
  }
  return (count * sxy - sx * sy) / (count * sxx - sx * sx);
}

void printSeries(const CollectingReporter& reporter, Routine routine,
                 const std::vector<int>& sizes) {
  const bool fit = routine == Routine::Fit;
  std::printf("\n%s (%s)\n", fit ? "fitFromSubsets: 2-D line, 100 subsets, no refinement"
                                 : "separateInliers: 2-D line, true model",
              fit ? "us per hypothesis per 1000 points" : "us per point");
  std::printf("%9s | %12s %10s %6s | %12s %10s %6s | %8s\n", "n", "1 thread [s]", "unit",
              "slope", "all [s]", "unit", "slope", "speedup");
  std::vector<std::pair<double, double>> series[2];
  double previous[2] = {std::nan(""), std::nan("")};
  int previousN = 0;
  for (int n : sizes) {
    double seconds[2];
    for (int s = 0; s < 2; ++s) seconds[s] = reporter.median(name(routine, n, s == 0 ? 1 : 0));
    if (std::isnan(seconds[0]) && std::isnan(seconds[1])) continue;
    std::printf("%9d |", n);
    for (int s = 0; s < 2; ++s) {
      const double t = seconds[s];
      const double unit = fit ? t * 1e6 / SUBSETS / (n / 1000.0) : t * 1e6 / n;
      const double slope = std::log(t / previous[s]) / std::log(static_cast<double>(n) / previousN);
      char slopeText[16] = "-";
      if (!std::isnan(slope)) std::snprintf(slopeText, sizeof slopeText, "%.2f", slope);
      if (std::isnan(t))
        std::printf(" %12s %10s %6s |", "-", "-", "-");
      else
        std::printf(" %12.4g %10.4g %6s |", t, unit, slopeText);
      if (!std::isnan(t)) series[s].push_back({n, t});
      previous[s] = t;
    }
    const double speedup = seconds[0] / seconds[1];
    if (std::isnan(speedup))
      std::printf(" %8s\n", "-");
    else
      std::printf(" %8.2f\n", speedup);
    previousN = n;
  }
  for (int s = 0; s < 2; ++s)
    if (series[s].size() > 1)
      std::printf("log-log slope over n = %g ... %g, %s: %.2f\n", series[s].front().first,
                  series[s].back().first, s == 0 ? "1 thread" : "all threads",
                  fittedSlope(series[s]));
}

}  // namespace
}  // namespace robustfit::bench

int main(int argc, char** argv) {
  using namespace robustfit::bench;
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  for (int threads : {1, 0}) {
    for (int n : FIT_SIZES)
      benchmark::RegisterBenchmark(name(Routine::Fit, n, threads).c_str(), run, Routine::Fit, n,
                                   threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    for (int n : SEPARATION_SIZES)
      benchmark::RegisterBenchmark(name(Routine::Separation, n, threads).c_str(), run,
                                   Routine::Separation, n, threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nGrowth with n, wall time per call (median over the repetitions); "
              "all threads = %d\n",
              robustfit::threadCount(0));
  printSeries(reporter, Routine::Fit, FIT_SIZES);
  printSeries(reporter, Routine::Separation, SEPARATION_SIZES);
  return 0;
}
