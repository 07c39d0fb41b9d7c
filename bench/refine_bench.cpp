// The Grassmann refinement: one cost evaluation (costAt) and one whole run of
// optimize, beside the floor of one evaluation: the projection of all
// carriers as one dgemm call plus one plain pass over the selected
// projections. The run starts from the best unrefined hypothesis of 16
// subsets, as the fit would hand it over, and reads the carriers' panels,
// as in a fit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_support.h"
#include "common/carrier_panels.h"
#include "common/carrier_selection.h"
#include "fit/fit_from_subsets.h"
#include "fit/grassmann_optimizer.h"
#include "fit/hypothesis.h"

namespace robustfit::bench {
namespace {

constexpr int CONSTRAINTS = 1;  // k
constexpr int HYPOTHESES = 16;  // subsets the starting model is chosen from
constexpr KernelType KERNEL = Epanechnikov;

std::size_t size(Index count) { return static_cast<std::size_t>(count); }

// One configuration: the data, the starting model in packed form, the weight
// matrices for its theta, and the selected projections about its offset
// (what the floor's pass runs over).
struct Fixture {
  DataSet data;
  double bandwidth = 0.0;
  std::vector<double> start;  // k·(m + 1): theta, then alpha
  std::vector<double> projCovInverses;
  std::vector<double> selected;  // k × n
  CarrierPanels panels;
  int iterations = 0;            // the last pass begun, as optimize reports it
  double lineEvaluations = 0.0;  // line-search evaluations of one run
  bool accepted = false;
};

const Fixture& fixture(Model model, int n, bool useCovariances) {
  static std::map<std::tuple<Model, int, bool>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{model, n, useCovariances}];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  Fixture& x = *slot;
  const ModelTraits t = modelTraits(model);
  x.data = modelData(model, n, 3000u + static_cast<unsigned>(n));
  x.bandwidth = modelBandwidth(x.data, useCovariances);
  const std::vector<double> subsets = drawSubsets(n, t.subsetSize, HYPOTHESES, 13u);
  const CarrierSet set = x.data.view(useCovariances);
  const int m = set.carrierDim, k = CONSTRAINTS, f = set.carriersPerPoint;

  FitOptions options;
  options.kernel = KERNEL;
  options.skipCentering = t.skipCentering;
  const FitResult fit =
      fitFromSubsets(set, k, subsets.data(), t.subsetSize, HYPOTHESES, &x.bandwidth, options);
  x.accepted = fit.accepted;
  if (!fit.accepted) return x;

  // As the refinement hands it over: theta and the mode, or a zero offset
  // with skipCentering.
  x.start.assign(fit.theta.begin(), fit.theta.end());
  for (int j = 0; j < k; ++j) x.start.push_back(t.skipCentering ? 0.0 : fit.alpha[size(j)]);

  if (useCovariances) {
    x.projCovInverses.resize(size(Index{k} * k * set.carrierCount()));
    ProjectedCovarianceWorkspace work(m, k);
    invertProjectedCovariances(x.start.data(), m, k, set.carrierCovariances, set.carrierCount(),
                               x.projCovInverses.data(), work);
  }

  std::vector<double> projections(size(Index{k} * set.carrierCount())), residual(size(n));
  std::vector<double> scratch(size(selectionScratchSize(k)));
  std::vector<int> chosen(size(n));
  x.selected.resize(size(Index{k} * n));
  multiplyTransposed(x.start.data(), MatrixShape{m, k}, set.carriers,
                     MatrixShape{m, static_cast<int>(set.carrierCount())}, projections.data());
  selectCarriers(projections.data(), x.selected.data(), x.projCovInverses.data(),
                 x.start.data() + m * k, residual.data(), chosen.data(), n, f, k, useCovariances,
                 scratch.data());

  x.panels = makeCarrierPanels(set);
  GrassmannOptimizer optimizer;
  optimizer.configure(set.carriers, m, f, n, k, &x.bandwidth, x.projCovInverses.data(), KERNEL,
                      useCovariances, t.skipCentering);
  if (!x.panels.empty()) optimizer.setCarrierPanels(&x.panels);
  std::vector<double> packed = x.start;
  optimizer.optimize(packed.data(), x.iterations);
  x.lineEvaluations = static_cast<double>(optimizer.lineEvaluations());
  return x;
}

void configureFor(GrassmannOptimizer& optimizer, const Fixture& x, Model model,
                  bool useCovariances) {
  const CarrierSet set = x.data.view(useCovariances);
  optimizer.configure(set.carriers, set.carrierDim, set.carriersPerPoint, set.pointCount,
                      CONSTRAINTS, &x.bandwidth, x.projCovInverses.data(), KERNEL, useCovariances,
                      modelTraits(model).skipCentering);
  if (!x.panels.empty()) optimizer.setCarrierPanels(&x.panels);
}

// The floor of one evaluation at the starting model: one dgemm of k × m
// times m × n·f, then one plain pass summing the kernel over the selected
// projections.
class Floor {
 public:
  explicit Floor(const Fixture& x)
      : x_(x),
        projections_(size(Index{CONSTRAINTS} * x.data.carriersPerPoint * x.data.pointCount)) {}

  void operator()() {
    const int m = x_.data.carrierDim, k = CONSTRAINTS, n = x_.data.pointCount;
    projectWithDgemm(x_.start.data(), m, k, x_.data.carriers.data(), n * x_.data.carriersPerPoint,
                     projections_.data());
    const double sum =
        plainEpanechnikovSum(x_.selected.data(), n, k, x_.start.data() + m * k, &x_.bandwidth);
    benchmark::DoNotOptimize(projections_.data());
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }

 private:
  const Fixture& x_;
  std::vector<double> projections_;
};

void runCost(benchmark::State& state, Model model, int n, bool useCovariances) {
  const Fixture& x = fixture(model, n, useCovariances);
  if (!x.accepted) {
    state.SkipWithError("no hypothesis was accepted");
    return;
  }
  GrassmannOptimizer optimizer;
  configureFor(optimizer, x, model, useCovariances);
  auto core = [&] {
    const double cost = optimizer.costAt(x.start.data());
    benchmark::DoNotOptimize(cost);
  };
  timeCoreAndFloor(state, 1, core, Floor(x));
}

void runRefinement(benchmark::State& state, Model model, int n, bool useCovariances) {
  const Fixture& x = fixture(model, n, useCovariances);
  if (!x.accepted) {
    state.SkipWithError("no hypothesis was accepted");
    return;
  }
  GrassmannOptimizer optimizer;
  configureFor(optimizer, x, model, useCovariances);
  std::vector<double> packed(x.start.size());
  auto core = [&] {
    std::copy(x.start.begin(), x.start.end(), packed.begin());
    int iterations = 0;
    optimizer.optimize(packed.data(), iterations);
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
  };
  timeCoreAndFloor(state, 1, core, Floor(x));
  state.counters["lineEvals"] = x.lineEvaluations;
  state.counters["iterations"] = x.iterations;
}

}  // namespace
}  // namespace robustfit::bench

int main(int argc, char** argv) {
  using namespace robustfit::bench;
  std::vector<TableRow> rows;
  for (Model model : {Model::Line, Model::Homography}) {
    for (int n : {1000, 10000}) {
      for (bool cov : {false, true}) {
        const std::string tail = std::string("/") + modelTraits(model).name +
                                 "/n:" + std::to_string(n) + "/cov:" + (cov ? "1" : "0");
        const std::string costName = "costAt" + tail, runName = "optimize" + tail;
        benchmark::RegisterBenchmark(costName.c_str(), runCost, model, n, cov)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(runName.c_str(), runRefinement, model, n, cov)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        rows.push_back({costName, 2.0});
        // Against one evaluation's floor: the run's cost in floor evaluations.
        rows.push_back({runName, 0.0});
      }
    }
  }
  return runWithRatioTable(argc, argv,
                           "One cost evaluation and one optimize run vs one dgemm + one plain pass",
                           rows, {"lineEvals", "iterations"});
}
