// fitFromSubsets per hypothesis (no refinement) beside its floor: the
// projection of all carriers as one dgemm call plus, per mean-shift step the
// core took, one plain pass over the n selected projections. Data: a line
// (carriers [x; y], m = 2, f = 1) and point correspondences under a
// homography (m = 9, f = 2, skipCentering), each with 40 % outliers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "common/carrier_selection.h"
#include "fit/fit_from_subsets.h"
#include "fit/hypothesis.h"
#include "fit/score_hypothesis.h"

namespace robustfit::bench {
namespace {

constexpr int CONSTRAINTS = 1;  // k
constexpr int HYPOTHESES = 16;  // D per timed iteration
constexpr KernelType KERNEL = Epanechnikov;

std::size_t size(Index count) { return static_cast<std::size_t>(count); }

// One configuration's data, subsets and bandwidth, and per hypothesis what
// the floor needs: the basis, the start offset, the selected projections and
// the number of mean-shift steps the core takes from there.
struct Fixture {
  DataSet data;
  std::vector<double> subsets;
  double bandwidth = 0.0;
  std::vector<double> thetas;    // m × k per hypothesis
  std::vector<double> starts;    // k per hypothesis
  std::vector<double> selected;  // k × n per hypothesis
  std::vector<int> steps;        // per hypothesis
  double meanSteps = 0.0;
  bool consistent = true;  // the replayed loop found fitFromSubsets' score
};

// Replays the hypothesis loop of fitFromSubsets piece by piece (the same
// calls in the same order) to learn the steps of every mode search.
void replay(Fixture& x, const ModelTraits& t, bool useCovariances) {
  const CarrierSet set = x.data.view(useCovariances);
  const int n = set.pointCount, f = set.carriersPerPoint, m = set.carrierDim, k = CONSTRAINTS;
  const Index block = Index{k} * k;
  HypothesisWorkspace work(set, k, t.subsetSize);
  std::vector<double> selected(size(Index{k} * n)), residual(size(n));
  std::vector<double> covInverses(useCovariances ? size(block * n) : 0, 0.0);
  std::vector<double> scratch(size(selectionScratchSize(k))), mode(size(k)), inliers;
  std::vector<int> chosen(size(n));
  ScoreWorkspace scoreWork(k, n);
  x.thetas.resize(size(Index{m} * k * HYPOTHESES));
  x.starts.resize(size(Index{k} * HYPOTHESES));
  x.selected.resize(size(Index{k} * n * HYPOTHESES));
  x.steps.resize(HYPOTHESES);

  double best = INITIAL_BEST_SCORE;
  long total = 0;
  for (int d = 0; d < HYPOTHESES; ++d) {
    hypothesisFromSubset(set, x.subsets.data() + d * t.subsetSize, t.skipCentering, work);
    if (useCovariances) work.invertCovariances(set);
    selectCarriers(work.projections(), selected.data(), work.projCovInverses(), work.alphaStart(),
                   residual.data(), chosen.data(), n, f, k, useCovariances, scratch.data());
    if (useCovariances)
      for (Index j = 0; j < n; ++j) {
        const double* c = work.projCovInverses() + (j * f + chosen[size(j)]) * block;
        std::copy(c, c + block, covInverses.data() + j * block);
      }
    int steps = 0;
    const double score =
        scoreHypothesis(selected.data(), n, work.alphaStart(), k, covInverses.data(), &x.bandwidth,
                        KERNEL, useCovariances, mode.data(), inliers, scoreWork, &steps);
    if (score > best) best = score;
    std::copy(work.theta(), work.theta() + m * k, x.thetas.begin() + d * m * k);
    std::copy(work.alphaStart(), work.alphaStart() + k, x.starts.begin() + d * k);
    std::copy(selected.begin(), selected.end(), x.selected.begin() + Index{d} * k * n);
    x.steps[size(d)] = steps;
    total += steps;
  }
  x.meanSteps = static_cast<double>(total) / HYPOTHESES;

  FitOptions options;
  options.kernel = KERNEL;
  options.skipCentering = t.skipCentering;
  const FitResult fit =
      fitFromSubsets(set, k, x.subsets.data(), t.subsetSize, HYPOTHESES, &x.bandwidth, options);
  x.consistent = fit.accepted && fit.score == best;
}

const Fixture& fixture(Model model, int n, bool useCovariances) {
  static std::map<std::tuple<Model, int, bool>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{model, n, useCovariances}];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  Fixture& x = *slot;
  const ModelTraits t = modelTraits(model);
  const unsigned seed = 2000u + static_cast<unsigned>(n);
  x.data = modelData(model, n, seed);
  x.subsets = drawSubsets(n, t.subsetSize, HYPOTHESES, 11u);
  x.bandwidth = modelBandwidth(x.data, useCovariances);
  replay(x, t, useCovariances);
  return x;
}

void run(benchmark::State& state, Model model, int n, bool useCovariances) {
  const Fixture& x = fixture(model, n, useCovariances);
  if (!x.consistent) {
    state.SkipWithError("the replayed hypothesis loop disagrees with fitFromSubsets");
    return;
  }
  const ModelTraits t = modelTraits(model);
  const CarrierSet set = x.data.view(useCovariances);
  FitOptions options;
  options.kernel = KERNEL;
  options.skipCentering = t.skipCentering;
  auto core = [&] {
    FitResult fit = fitFromSubsets(set, CONSTRAINTS, x.subsets.data(), t.subsetSize, HYPOTHESES,
                                   &x.bandwidth, options);
    benchmark::DoNotOptimize(fit.score);
    benchmark::ClobberMemory();
  };

  // Per hypothesis: one dgemm of k × m times m × n·f, then as many plain
  // passes as the core's mode search took steps from the same start.
  const int m = x.data.carrierDim, k = CONSTRAINTS, carriers = n * x.data.carriersPerPoint;
  std::vector<double> projections(size(Index{k} * carriers)), position(size(k));
  std::vector<double> scratch(size(k));
  auto floor = [&] {
    for (int d = 0; d < HYPOTHESES; ++d) {
      projectWithDgemm(x.thetas.data() + d * m * k, m, k, x.data.carriers.data(), carriers,
                       projections.data());
      std::copy(x.starts.begin() + d * k, x.starts.begin() + (d + 1) * k, position.begin());
      const double* selected = x.selected.data() + Index{d} * k * n;
      for (int s = 0; s < x.steps[size(d)]; ++s)
        plainMeanShiftPass(selected, n, k, &x.bandwidth, position.data(), scratch.data());
      benchmark::DoNotOptimize(projections.data());
      benchmark::DoNotOptimize(position.data());
      benchmark::ClobberMemory();
    }
  };
  timeCoreAndFloor(state, HYPOTHESES, core, floor);
  state.counters["steps"] = x.meanSteps;
}

}  // namespace
}  // namespace robustfit::bench

int main(int argc, char** argv) {
  using namespace robustfit::bench;
  std::vector<TableRow> rows;
  for (Model model : {Model::Line, Model::Homography}) {
    for (int n : {1000, 10000, 100000}) {
      for (bool cov : {false, true}) {
        const std::string name = std::string("fitFromSubsets/") + modelTraits(model).name +
                                 "/n:" + std::to_string(n) + "/cov:" + (cov ? "1" : "0");
        benchmark::RegisterBenchmark(name.c_str(), run, model, n, cov)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        rows.push_back({name, cov ? 3.0 : 1.5});
      }
    }
  }
  return runWithRatioTable(argc, argv,
                           "fitFromSubsets per hypothesis vs one dgemm + a plain pass per "
                           "mean-shift step",
                           rows, {"steps"});
}
