// Shared pieces of the benchmarks: synthetic data sets with outliers, random
// elemental subsets, the floor operations (a dgemm projection, a plain
// mean-shift pass) and a main that prints core/floor ratios after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/carrier_set.h"

namespace robustfit::bench {

// n points of f carriers each, 60 % of them inliers of one linear model, with
// a covariance per carrier from first-order propagation of the point noise.
struct DataSet {
  int carrierDim = 0;
  int carriersPerPoint = 1;
  int pointCount = 0;
  std::vector<double> carriers;     // m × (n·f), column-major
  std::vector<double> covariances;  // one m × m block per carrier
  // RMS of the inlier carriers' projections on the true model about its
  // offset: the scale a bandwidth is chosen from without covariances.
  double inlierSpread = 0.0;

  CarrierSet view(bool useCovariances) const;
};

// Points near the line y = 0.5·x + 0.2 in [-1, 1]² (noise σ = 0.01), outliers
// uniform in the square. Carriers [x; y; 1] (m = 3, homogeneous: fit with
// skipCentering) or [x; y] (m = 2, centred). With f = 2 each point has a
// second, noisier measurement (3σ) as its other carrier.
DataSet lineData(int pointCount, int carriersPerPoint, bool homogeneous, unsigned seed);

// Point correspondences x ↔ x' in [-1, 1]² under a mild homography (noise
// σ = 0.002 in both images), outliers with x' uniform. Each correspondence
// gives the two rows of its linear constraint as carriers: m = 9, f = 2, and
// the model is the homography's 9 entries (k = 1, skipCentering).
DataSet homographyData(int pointCount, unsigned seed);

// The two models of the fit and refinement benchmarks: a line through
// lineData(n, 1, false) (h = 2, centred) and a homography through
// homographyData (h = 4, skipCentering), both with k = 1.
enum class Model { Line, Homography };

struct ModelTraits {
  const char* name;
  int subsetSize;
  bool skipCentering;
};

ModelTraits modelTraits(Model model);
DataSet modelData(Model model, int pointCount, unsigned seed);

// A kernel window of three noise scales: in projection units without
// covariances, in units of the projected standard deviation with them.
double modelBandwidth(const DataSet& data, bool useCovariances);

// `count` elemental subsets of h distinct 1-based point numbers in 1 … n,
// stored as doubles, subset t at t·h.
std::vector<double> drawSubsets(int pointCount, int subsetSize, int count, unsigned seed);

// projections (k × carrierCount) = thetaᵀ (k × m) · carriers (m × carrierCount)
// as one dgemm call.
void projectWithDgemm(const double* theta, int carrierDim, int constraintCount,
                      const double* carriers, int carrierCount, double* projections);

// One plain Epanechnikov mean-shift pass over the k × n selected projections
// about `position` (k values, moved to the window mean when the window holds
// any point). `scratch` holds k doubles. Returns the number of points in
// the window.
int plainMeanShiftPass(const double* selected, int pointCount, int constraintCount,
                       const double* bandwidths, double* position, double* scratch);

// Σ κ(q_i) under the Epanechnikov kernel (κ = 1 − q inside the unit form,
// 0 outside) of the k × n selected projections about alpha, as one plain
// pass: the least work of one cost evaluation after the projection.
double plainEpanechnikovSum(const double* selected, int pointCount, int constraintCount,
                            const double* alpha, const double* bandwidths);

// The calling thread's CPU time in seconds (time the virtual CPU lost to
// other guests is not counted).
double threadSeconds();

// The timed loop of a core/floor pair: every iteration calls `core` and
// `floor` once each, in alternating order, and times both by the thread's
// CPU clock, so that the two always see the same state of the machine. The
// benchmark's time is the core's (register it with UseManualTime); the
// counters core_us and floor_us are the CPU microseconds per item (`items`
// work items per call) and ratio is core/floor over the whole run.
template <typename Core, typename Floor>
void timeCoreAndFloor(benchmark::State& state, double items, Core&& core, Floor&& floor) {
  double coreSeconds = 0.0, floorSeconds = 0.0;
  bool coreFirst = true;
  for (auto _ : state) {
    double t0 = threadSeconds();
    if (coreFirst)
      core();
    else
      floor();
    double t1 = threadSeconds();
    if (coreFirst)
      floor();
    else
      core();
    double t2 = threadSeconds();
    const double c = coreFirst ? t1 - t0 : t2 - t1, f = coreFirst ? t2 - t1 : t1 - t0;
    coreFirst = !coreFirst;
    state.SetIterationTime(c);
    coreSeconds += c;
    floorSeconds += f;
  }
  const double perItem = 1e6 / (static_cast<double>(state.iterations()) * items);
  state.counters["core_us"] = coreSeconds * perItem;
  state.counters["floor_us"] = floorSeconds * perItem;
  state.counters["ratio"] = coreSeconds / floorSeconds;
}

// A plain timed loop for runs without a floor: core_us is the CPU
// microseconds per item.
template <typename Core>
void timeCore(benchmark::State& state, double items, Core&& core) {
  double seconds = 0.0;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    core();
    seconds += threadSeconds() - t0;
  }
  state.counters["core_us"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * items);
}

// One row of the table: a benchmark timed by timeCoreAndFloor (or by
// timeCore: then the row shows the core's time alone) and the ratio it
// should stay within (0: no goal).
struct TableRow {
  std::string benchmark;
  double goal = 0.0;
};

// Limits OpenBLAS and the core to one thread each (ROBUSTFIT_NUM_THREADS=1,
// so the core runs as its single-threaded floor does), runs the
// registered benchmarks with the usual console output (and --benchmark_out
// if given), then prints one line per row: the medians over the
// repetitions of core_us, floor_us and ratio, the range of the ratio, the
// core's counters named in `extraCounters`, and the goal.
int runWithRatioTable(int argc, char** argv, const std::string& title,
                      const std::vector<TableRow>& rows,
                      const std::vector<std::string>& extraCounters = {});

}  // namespace robustfit::bench
