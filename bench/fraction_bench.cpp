// scoreFractions and inliersForFraction per hypothesis, beside their floor:
// the projection of all carriers as one dgemm call plus a std::sort of the
// same n residuals. Data: a line with 40 % outliers, carriers [x; y; 1].
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "common/carrier_selection.h"
#include "fit/hypothesis.h"
#include "fraction/inliers_for_fraction.h"
#include "ratio/score_fractions.h"
#include "ratio/sort_with_index.h"

namespace robustfit::bench {
namespace {

// Times two fraction routines on synthetic lines of 1000 to 100000 points and also times the
// single steps of a hypothesis. A fixture built once per (n, f) draws the subsets and derives each
// hypothesis's basis and residuals before any timing, so the core, the floor and the stages all
// work from the same hypotheses. The main function registers every benchmark together with a table
// row of the same name and leaves running and printing to the shared table runner.
constexpr int CONSTRAINTS = 1;         // k
constexpr int SUBSET_SIZE = 2;         // h: two points fix a line
// Also the item count given to the timers, which turns their totals into time per hypothesis.
// Every timed call must therefore process exactly this many.
constexpr int HYPOTHESES = 16;         // D per timed iteration
constexpr double FRACTION = 0.5;       // φ of inliersForFraction
constexpr bool SKIP_CENTERING = true;  // homogeneous carriers

std::size_t size(Index count) { return static_cast<std::size_t>(count); }

// The data of one (n, f) configuration with, per hypothesis, its basis and
// its unsorted plain residuals (the values the floor sorts).
struct Fixture {
  DataSet data;
  std::vector<double> subsets;
  std::vector<double> thetas;     // m × k per hypothesis
  std::vector<double> residuals;  // n per hypothesis
};

// Built at first use and kept for the whole process, so references to it stay valid. The cache has
// no lock and expects calls from one thread. The key leaves out covariances because the stored
// residuals are computed without them and serve both settings.
const Fixture& fixture(int n, int f) {
  static std::map<std::pair<int, int>, std::unique_ptr<Fixture>> cache;
  auto& slot = cache[{n, f}];
  if (slot) return *slot;
  slot = std::make_unique<Fixture>();
  Fixture& x = *slot;
  // The seed varies with the configuration: n = 1000 and f = 2 give 2002. The subsets depend on n
  // alone, so f = 1 and f = 2 use the same point numbers.
  x.data = lineData(n, f, true, 1000u + static_cast<unsigned>(n) + static_cast<unsigned>(f));
  x.subsets = drawSubsets(n, SUBSET_SIZE, HYPOTHESES, 7u);

  const CarrierSet set = x.data.view(false);
  const int m = set.carrierDim, k = CONSTRAINTS;
  HypothesisWorkspace work(set, k, SUBSET_SIZE);
  std::vector<double> selected(size(Index{k} * n)), scratch(size(selectionScratchSize(k)));
  std::vector<int> chosen(size(n));
  x.thetas.resize(size(Index{m} * k * HYPOTHESES));
  x.residuals.resize(size(Index{n} * HYPOTHESES));
  for (int d = 0; d < HYPOTHESES; ++d) {
    hypothesisFromSubset(set, x.subsets.data() + d * SUBSET_SIZE, SKIP_CENTERING, work);
    // The workspace is reused by the next hypothesis, so its basis has to be copied out before the
    // loop goes on.
    std::copy(work.theta(), work.theta() + m * k, x.thetas.begin() + d * m * k);
    // The residuals go straight into slice d of the fixture; with n = 1000, hypothesis 2 starts at
    // element 2000. The null covariances go with the false flag. The selected projections and
    // chosen indices are overwritten in each round and not kept.
    selectCarriers(work.projections(), selected.data(), nullptr, work.alphaStart(),
                   x.residuals.data() + Index{d} * n, chosen.data(), n, f, k, false,
                   scratch.data());
  }
  return x;
}

// The floor of one timed call: per hypothesis, one dgemm of k × m times
// m × n·f, then a std::sort of a fresh copy of that hypothesis's n residuals.
class Floor {
 public:
  // Holds a reference to the fixture, which the cache keeps alive. Both buffers are allocated
  // here, outside the timed calls.
  explicit Floor(const Fixture& x)
      : x_(x),
        projections_(size(Index{CONSTRAINTS} * x.data.carriersPerPoint * x.data.pointCount)),
        values_(size(x.data.pointCount)) {}

  void operator()() {
    const int m = x_.data.carrierDim, k = CONSTRAINTS, n = x_.data.pointCount;
    for (int d = 0; d < HYPOTHESES; ++d) {
      projectWithDgemm(x_.thetas.data() + d * m * k, m, k, x_.data.carriers.data(),
                       n * x_.data.carriersPerPoint, projections_.data());
      const double* r = x_.residuals.data() + Index{d} * n;
      // Sorting works in place, so without a fresh copy later iterations would sort data already
      // in order. The copy counts towards the floor's time.
      std::copy(r, r + n, values_.begin());
      std::sort(values_.begin(), values_.end());
      // Nothing reads the results, so these calls keep the compiler from dropping the work.
      benchmark::DoNotOptimize(projections_.data());
      benchmark::DoNotOptimize(values_.data());
      benchmark::ClobberMemory();
    }
  }

 private:
  const Fixture& x_;
  std::vector<double> projections_, values_;
};

void runScoreFractions(benchmark::State& state, int n, int f, bool useCovariances) {
  const Fixture& x = fixture(n, f);
  const CarrierSet set = x.data.view(useCovariances);
  std::vector<double> scores(size(Index{HYPOTHESES} * FRACTION_COUNT));
  auto core = [&] {
    // One call covers all hypotheses and fills FRACTION_COUNT scores for each, so no loop is
    // needed to match the floor.
    scoreFractions(set, CONSTRAINTS, x.subsets.data(), SUBSET_SIZE, HYPOTHESES, SKIP_CENTERING, 0.0,
                   scores.data());
    benchmark::DoNotOptimize(scores.data());
    benchmark::ClobberMemory();
  };
  // The floor does no covariance work, so its task is the same for both settings. The temporary
  // lives until the timing call returns.
  timeCoreAndFloor(state, HYPOTHESES, core, Floor(x));
}

void runInliersForFraction(benchmark::State& state, int n, int f, bool useCovariances) {
  const Fixture& x = fixture(n, f);
  const CarrierSet set = x.data.view(useCovariances);
  std::vector<double> inliers(size(fractionCount(n, FRACTION)));
  std::vector<double> theta(size(Index{set.carrierDim} * CONSTRAINTS));
  auto core = [&] {
    // This routine takes one subset per call, so the loop supplies the number of hypotheses that
    // the floor also handles. Each round overwrites the same two output buffers.
    for (int d = 0; d < HYPOTHESES; ++d) {
      inliersForFraction(set, CONSTRAINTS, x.subsets.data() + d * SUBSET_SIZE, SUBSET_SIZE,
                         SKIP_CENTERING, FRACTION, inliers.data(), theta.data());
      benchmark::DoNotOptimize(inliers.data());
      benchmark::ClobberMemory();
    }
  };
  timeCoreAndFloor(state, HYPOTHESES, core, Floor(x));
}

// The pieces of a hypothesis on their own, per hypothesis, to show where the
// core's time goes beside the floor's; only Covariances reads the covariances.
enum class Stage {
  ProjectionLoop,
  ProjectionDgemm,
  SortWithIndex,
  StdSort,
  Hypothesis,
  Selection,
  Covariances
};

// Runs one stage for all hypotheses. The buffers for every stage are allocated up front, so
// allocating them is not part of the measured time.
void runStage(benchmark::State& state, int n, int f, Stage stage) {
  const Fixture& x = fixture(n, f);
  const CarrierSet set = x.data.view(stage == Stage::Covariances);
  const int m = set.carrierDim, k = CONSTRAINTS, carriers = n * f;
  std::vector<double> projections(size(Index{k} * carriers)), values(size(n));
  std::vector<double> selected(size(Index{k} * n)), scratch(size(selectionScratchSize(k)));
  std::vector<int> order(size(n)), chosen(size(n));
  HypothesisWorkspace work(set, k, SUBSET_SIZE);
  timeCore(state, HYPOTHESES, [&] {
    for (int d = 0; d < HYPOTHESES; ++d) {
      const double* theta = x.thetas.data() + d * m * k;
      const double* r = x.residuals.data() + Index{d} * n;
      switch (stage) {
        case Stage::ProjectionLoop:
          multiplyTransposed(theta, MatrixShape{m, k}, set.carriers, MatrixShape{m, carriers},
                             projections.data());
          break;
        case Stage::ProjectionDgemm:
          projectWithDgemm(theta, m, k, set.carriers, carriers, projections.data());
          break;
        case Stage::SortWithIndex:
          std::copy(r, r + n, values.begin());
          // The index starts as 0 … n − 1 and must be reset along with the values, since both are
          // passed to be sorted. The last argument is the final index, not the count. Copy and
          // reset are part of this stage's time.
          std::iota(order.begin(), order.end(), 0);
          sortWithIndex(values.data(), order.data(), 0, n - 1);
          break;
        case Stage::StdSort:
          std::copy(r, r + n, values.begin());
          std::sort(values.begin(), values.end());
          break;
        // These three share the hypothesis step, so the cost of selection or inversion is the
        // difference from the plain stage: 12 µs against 9 µs would mean 3 µs for the addition.
        case Stage::Hypothesis:
        case Stage::Selection:
        case Stage::Covariances:
          hypothesisFromSubset(set, x.subsets.data() + d * SUBSET_SIZE, SKIP_CENTERING, work);
          // Has to follow hypothesisFromSubset, which prepares the workspace for the current
          // subset.
          if (stage == Stage::Covariances) work.invertCovariances(set);
          if (stage == Stage::Selection)
            selectCarriers(work.projections(), selected.data(), nullptr, work.alphaStart(),
                           values.data(), chosen.data(), n, f, k, false, scratch.data());
          break;
      }
      benchmark::DoNotOptimize(projections.data());
      benchmark::DoNotOptimize(values.data());
      benchmark::DoNotOptimize(work.projections());
      benchmark::ClobberMemory();
    }
  });
}

}  // namespace
}  // namespace robustfit::bench

// Registers 24 benchmarks with a floor and 42 stages, one table row for each.
int main(int argc, char** argv) {
  using namespace robustfit::bench;
  std::vector<TableRow> rows;
  for (int n : {1000, 10000, 100000}) {
    for (int f : {1, 2}) {
      for (bool cov : {false, true}) {
        const std::string tail =
            "/n:" + std::to_string(n) + "/f:" + std::to_string(f) + "/cov:" + (cov ? "1" : "0");
        const std::string scoreName = "scoreFractions" + tail;
        const std::string inlierName = "inliersForFraction" + tail;
        // Manual time is required here because timeCoreAndFloor reports only the core's share of
        // each iteration.
        benchmark::RegisterBenchmark(scoreName.c_str(), runScoreFractions, n, f, cov)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(inlierName.c_str(), runInliersForFraction, n, f, cov)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        // The floor leaves covariances out, so with them the ratio is printed without a verdict; a
        // goal of 0 means none.
        const double goal = cov ? 0.0 : 1.5;
        rows.push_back({scoreName, goal});
        rows.push_back({inlierName, goal});
      }
    }
  }
  // Counterparts stand next to each other, so the table shows the library's projection and sort
  // directly beside dgemm and std::sort.
  const std::pair<const char*, Stage> stages[] = {
      {"stage/projection.multiplyTransposed", Stage::ProjectionLoop},
      {"stage/projection.dgemm", Stage::ProjectionDgemm},
      {"stage/sort.sortWithIndex", Stage::SortWithIndex},
      {"stage/sort.std::sort", Stage::StdSort},
      {"stage/hypothesisFromSubset", Stage::Hypothesis},
      {"stage/hypothesisFromSubset+selectCarriers", Stage::Selection},
      {"stage/hypothesisFromSubset+invertCovariances", Stage::Covariances}};
  for (int n : {1000, 10000, 100000})
    for (int f : {1, 2})
      for (const auto& [name, stage] : stages) {
        const std::string full =
            std::string(name) + "/n:" + std::to_string(n) + "/f:" + std::to_string(f);
        // No manual time here: timeCore sets no iteration time, and the table takes its figure
        // from the core_us counter instead.
        benchmark::RegisterBenchmark(full.c_str(), runStage, n, f, stage)
            ->Unit(benchmark::kMicrosecond);
        // Stages have no floor, so their floor, ratio and goal columns all show "-".
        rows.push_back({full, 0.0});
      }
  return runWithRatioTable(argc, argv, "Fraction routines per hypothesis vs one dgemm + std::sort",
                           rows);
}
