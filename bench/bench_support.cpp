// Synthetic data, the floor operations and the ratio-table main shared by the
// benchmarks.
#include "bench/bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <random>
#include <string>

extern "C" {
// Produces reproducible line and homography data with outliers, does the reference work that the
// core routines are timed against, and turns the counters of a benchmark run into a table. The
// generators fill carriers and covariance blocks point by point and sum the inliers' squared
// projections on the way, which gives the spread that modelBandwidth scales when covariances are
// off. The table is built only after the run: the reporter stores counters under each benchmark's
// registered name, and the rows are looked up by that same name, so the two must match exactly.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, std::size_t transaLength,
            std::size_t transbLength);
// OpenBLAS only; left null when another BLAS is linked.
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace robustfit::bench {
namespace {

// Drawn per point, so a data set holds this share only on average: about 600 of 1000 points,
// varying with the seed.
constexpr double INLIER_SHARE = 0.6;

std::size_t size(Index count) { return static_cast<std::size_t>(count); }

// (θᵀx − offset)² of one carrier x.
double projectionSquare(const double* theta, const double* carrier, int m, double offset) {
  double p = 0.0;
  for (int l = 0; l < m; ++l) p += theta[l] * carrier[l];
  return (p - offset) * (p - offset);
}

// 1 inside the window (t < 1), 0 outside, read off the sign of t − 1 so that
// it compiles without a branch: inliers and outliers come in random order,
// and a mispredicted branch per point would slow the floor down.
inline double windowWeight(double t) { return static_cast<double>(std::signbit(t - 1.0)); }

}  // namespace

// The set borrows the vectors' storage, so this DataSet must outlive it and must not be resized
// while it is in use. Pointer and flag are switched together: without covariances the pointer is
// null and the flag false.
CarrierSet DataSet::view(bool useCovariances) const {
  CarrierSet set;
  set.carriers = carriers.data();
  set.carrierCovariances = useCovariances ? covariances.data() : nullptr;
  set.carrierDim = carrierDim;
  set.carriersPerPoint = carriersPerPoint;
  set.pointCount = pointCount;
  set.useCovariances = useCovariances;
  return set;
}

// Everything comes from one generator in a fixed order, so equal arguments give equal data; adding
// or moving a draw changes the data behind every seed.
DataSet lineData(int pointCount, int carriersPerPoint, bool homogeneous, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::bernoulli_distribution inlier(INLIER_SHARE);
  const double slope = 0.5, intercept = 0.2, sigma = 0.01;

  DataSet data;
  const int m = homogeneous ? 3 : 2, f = carriersPerPoint;
  data.carrierDim = m;
  data.carriersPerPoint = f;
  data.pointCount = pointCount;
  const Index carrierCount = Index{pointCount} * f;
  // Zero filling matters for the covariances: only the x and y variances are written later, and
  // the constant 1 of a homogeneous carrier keeps a zero row and column because it has no noise.
  data.carriers.assign(size(m * carrierCount), 0.0);
  data.covariances.assign(size(Index{m} * m * carrierCount), 0.0);

  // slope·x − y + intercept = 0, scaled to a unit normal.
  double theta[3] = {slope, -1.0, intercept};
  // The normal covers just the entries that multiply a carrier: √1.29 with the constant as third
  // coordinate, √1.25 without it.
  const double norm = homogeneous ? std::sqrt(slope * slope + 1.0 + intercept * intercept)
                                  : std::sqrt(slope * slope + 1.0);
  for (double& v : theta) v /= norm;
  // With two-entry carriers the intercept is not part of the projection. A point on the line then
  // projects to −0.2 / √1.25 ≈ −0.179, which is this offset; homogeneous carriers project to 0.
  const double offset = homogeneous ? 0.0 : -theta[2];

  double squares = 0.0;
  Index inlierCarriers = 0;
  for (int j = 0; j < pointCount; ++j) {
    const bool in = inlier(rng);
    // Drawn for outliers too, although only inliers use it. All carriers of an inlier scatter
    // about this one true point, while each carrier of an outlier gets a position of its own.
    const double x0 = uniform(rng), y0 = slope * x0 + intercept;
    for (int i = 0; i < f; ++i) {
      const double s = i == 0 ? sigma : 3.0 * sigma;
      double x, y;
      if (in) {
        x = x0 + s * normal(rng);
        y = y0 + s * normal(rng);
      } else {
        x = uniform(rng);
        y = uniform(rng);
      }
      const Index c = Index{j} * f + i;
      double* carrier = data.carriers.data() + c * m;
      carrier[0] = x;
      carrier[1] = y;
      if (homogeneous) carrier[2] = 1.0;
      double* cov = data.covariances.data() + c * m * m;
      // Diagonal entries of a column-major block: indices 0 and 4 for m = 3, 0 and 3 for m = 2.
      // Outliers get the same variances as inliers, so the covariances do not give them away.
      cov[0] = s * s;
      cov[1 + m] = s * s;
      if (in) {
        squares += projectionSquare(theta, carrier, m, offset);
        ++inlierCarriers;
      }
    }
  }
  // The lower bound of 1 makes the spread 0 instead of 0/0 when no inlier was drawn. With f = 2
  // the 3σ carriers count as well, so the spread is near σ·√((1 + 9) / 2) ≈ 0.022 rather than
  // 0.01.
  data.inlierSpread = std::sqrt(squares / static_cast<double>(std::max<Index>(inlierCarriers, 1)));
  return data;
}

// Inliers are mapped from the noise-free point and then disturbed in both images; outliers keep
// their first point and get an unrelated second one.
DataSet homographyData(int pointCount, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::bernoulli_distribution inlier(INLIER_SHARE);
  const double sigma = 0.002;
  // Row-major entries of the homography; its denominator stays in [0.85, 1.15].
  double theta[9] = {1.0, 0.1, 0.05, -0.05, 0.95, -0.1, 0.1, 0.05, 1.0};
  const double* H = theta;

  DataSet data;
  const int m = 9, f = 2;
  data.carrierDim = m;
  data.carriersPerPoint = f;
  data.pointCount = pointCount;
  const Index carrierCount = Index{pointCount} * f;
  data.carriers.assign(size(m * carrierCount), 0.0);
  data.covariances.assign(size(Index{m} * m * carrierCount), 0.0);

  double norm = 0.0;
  for (double v : theta) norm += v * v;
  norm = std::sqrt(norm);
  // The spread depends on the length of the model vector, so projections are measured on this unit
  // copy. The mapping can use the unscaled entries, since dividing by w cancels any common factor.
  double unit[9];
  for (int l = 0; l < 9; ++l) unit[l] = theta[l] / norm;

  double squares = 0.0;
  Index inlierCarriers = 0;
  for (int j = 0; j < pointCount; ++j) {
    const bool in = inlier(rng);
    const double x0 = uniform(rng), y0 = uniform(rng);
    double x = x0, y = y0, xp, yp;
    if (in) {
      const double w = H[6] * x0 + H[7] * y0 + H[8];
      xp = (H[0] * x0 + H[1] * y0 + H[2]) / w + sigma * normal(rng);
      yp = (H[3] * x0 + H[4] * y0 + H[5]) / w + sigma * normal(rng);
      x += sigma * normal(rng);
      y += sigma * normal(rng);
    } else {
      xp = uniform(rng);
      yp = uniform(rng);
    }
    // The two rows of a point are neighbouring columns: point 3 has carriers 6 and 7, starting at
    // elements 54 and 63.
    double* c1 = data.carriers.data() + (Index{j} * f) * m;
    double* c2 = c1 + m;
    // Both rows are the mapping multiplied out by w: row1·θ = y'·w − (second numerator) and row2·θ
    // = (first numerator) − x'·w. Both vanish for an exact correspondence.
    const double row1[9] = {0, 0, 0, -x, -y, -1, yp * x, yp * y, yp};
    const double row2[9] = {x, y, 1, 0, 0, 0, -xp * x, -xp * y, -xp};
    std::copy(row1, row1 + 9, c1);
    std::copy(row2, row2 + 9, c2);

    // Jacobians of the two rows by (x, y, x', y'); the covariance is σ²·J·Jᵀ.
    const double j1[4][9] = {{0, 0, 0, -1, 0, 0, yp, 0, 0},
                             {0, 0, 0, 0, -1, 0, 0, yp, 0},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0},
                             {0, 0, 0, 0, 0, 0, x, y, 1}};
    const double j2[4][9] = {{1, 0, 0, 0, 0, 0, -xp, 0, 0},
                             {0, 1, 0, 0, 0, 0, 0, -xp, 0},
                             {0, 0, 0, 0, 0, 0, -x, -y, -1},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0}};
    const double(*jacobians[2])[9] = {j1, j2};
    // Each row gets its own block; the correlation between the two rows of a point is not stored.
    // The Jacobians use the noisy coordinates. Constant entries have zero columns in them, so
    // their rows and columns of the block are zero: in row2 entry 0 has variance σ² = 4e-6 and
    // entry 2 has none.
    for (int i = 0; i < f; ++i) {
      double* cov = data.covariances.data() + (Index{j} * f + i) * m * m;
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
          double sum = 0.0;
          for (int v = 0; v < 4; ++v) sum += jacobians[i][v][a] * jacobians[i][v][b];
          cov[a + b * m] = sigma * sigma * sum;
        }
    }
    if (in) {
      squares += projectionSquare(unit, c1, m, 0.0) + projectionSquare(unit, c2, m, 0.0);
      inlierCarriers += 2;
    }
  }
  data.inlierSpread = std::sqrt(squares / static_cast<double>(std::max<Index>(inlierCarriers, 1)));
  return data;
}

// Must agree with modelData: its line carriers lack the constant 1, so the fit has to find the
// offset by centring, whereas the homography constraint is homogeneous. Four correspondences give
// eight equations, enough for nine entries up to scale.
ModelTraits modelTraits(Model model) {
  return model == Model::Line ? ModelTraits{"line", 2, false} : ModelTraits{"homography", 4, true};
}

DataSet modelData(Model model, int pointCount, unsigned seed) {
  return model == Model::Line ? lineData(pointCount, 1, false, seed)
                              : homographyData(pointCount, seed);
}

// With covariances distances are already in standard deviations, so 3 holds for any data. Without
// them the window follows the data: a spread of 0.01 gives 0.03.
double modelBandwidth(const DataSet& data, bool useCovariances) {
  return useCovariances ? 3.0 : 3.0 * data.inlierSpread;
}

// Needs pointCount ≥ subsetSize ≥ 0 and at least one point, because the loop below runs until
// enough distinct numbers have been found.
std::vector<double> drawSubsets(int pointCount, int subsetSize, int count, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> point(1, pointCount);
  std::vector<double> subsets;
  subsets.reserve(size(Index{subsetSize} * count));
  for (int t = 0; t < count; ++t) {
    // The search for duplicates starts here, so a number may recur in another subset but not
    // within one. With h = 2 and draws 5, 5, 9 the second 5 is dropped and the subset is 5, 9.
    const auto first = subsets.size();
    while (subsets.size() < first + size(subsetSize)) {
      const double p = point(rng);
      if (std::find(subsets.begin() + static_cast<std::ptrdiff_t>(first), subsets.end(), p) ==
          subsets.end())
        subsets.push_back(p);
    }
  }
  return subsets;
}

void projectWithDgemm(const double* theta, int carrierDim, int constraintCount,
                      const double* carriers, int carrierCount, double* projections) {
  const double one = 1.0, zero = 0.0;
  // Matrices are column-major, so theta and carriers have leading dimension m and the result has
  // k. With a zero beta the old contents of projections are not read and need no initialisation.
  // The trailing ones are the lengths Fortran expects for the two character arguments.
  dgemm_("T", "N", &constraintCount, &carrierCount, &carrierDim, &one, theta, &carrierDim, carriers,
         &carrierDim, &zero, projections, &constraintCount, 1, 1);
}

int plainMeanShiftPass(const double* selected, int pointCount, int constraintCount,
                       const double* bandwidths, double* position, double* scratch) {
  const Index n = pointCount, k = constraintCount;
  double weight = 0.0;
  // One constraint needs neither the inner loop nor scratch, so this case runs as a single flat
  // loop.
  if (k == 1) {
    const double y = position[0], h = bandwidths[0];
    double total = 0.0;
    for (Index i = 0; i < n; ++i) {
      const double x = selected[i];
      const double u = (y - x) / h;
      const double g = windowWeight(u * u);
      weight += g;
      total += g * x;
    }
    // The Epanechnikov profile has a constant slope inside the window, so the step is a plain
    // mean. From position 0 with h = 1, the values 0.2, 0.4 and 3 get weights 1, 1 and 0; the
    // position becomes 0.3 and the result is 2. An empty window leaves the position alone and
    // returns 0.
    if (weight > 0.0) position[0] = total / weight;
    return static_cast<int>(weight);
  }
  double* total = scratch;
  // The sums are kept apart from position, which must stay fixed until every point has been
  // weighted against the same centre.
  std::fill(total, total + k, 0.0);
  for (Index i = 0; i < n; ++i) {
    const double* x = selected + i * k;
    double t = 0.0;
    for (Index l = 0; l < k; ++l) {
      const double u = (position[l] - x[l]) / bandwidths[l];
      t += u * u;
    }
    const double g = windowWeight(t);
    weight += g;
    for (Index l = 0; l < k; ++l) total[l] += g * x[l];
  }
  if (weight > 0.0)
    for (Index l = 0; l < k; ++l) position[l] = total[l] / weight;
  return static_cast<int>(weight);
}

double plainEpanechnikovSum(const double* selected, int pointCount, int constraintCount,
                            const double* alpha, const double* bandwidths) {
  const Index n = pointCount, k = constraintCount;
  double sum = 0.0;
  if (k == 1) {
    const double a = alpha[0], h = bandwidths[0];
    for (Index i = 0; i < n; ++i) {
      const double r = (selected[i] - a) / h;
      const double q = r * r;
      // The weight cancels the negative values of 1 − q outside the window. With a = 0 and h = 2,
      // the value 1 adds 0.75 and the value 3, with q = 2.25, adds nothing. The sum is not divided
      // by n.
      sum += windowWeight(q) * (1.0 - q);
    }
    return sum;
  }
  for (Index i = 0; i < n; ++i) {
    const double* z = selected + i * k;
    double q = 0.0;
    for (Index l = 0; l < k; ++l) {
      const double r = (z[l] - alpha[l]) / bandwidths[l];
      q += r * r;
    }
    sum += windowWeight(q) * (1.0 - q);
  }
  return sum;
}

// Only differences between two readings on the same thread mean anything. Work handed to other
// threads does not show up here.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

namespace {

// The counters of every repetition of a benchmark, by name, in order.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  CollectingReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // Keeps the usual console output; the collecting below comes on top of it.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as mean and standard deviation arrive as runs too and would otherwise be
      // counted as further repetitions.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // The function name is the registered name without suffixes such as the manual-time marker,
      // so it equals the name in a table row.
      auto& repetitions = samples_[run.run_name.function_name];
      repetitions.emplace_back();
      for (const auto& [name, counter] : run.counters) repetitions.back()[name] = counter.value;
    }
  }

  // Every repetition's value of `counter`; empty when there is none.
  std::vector<double> values(const std::string& benchmark, const std::string& counter) const {
    std::vector<double> out;
    const auto it = samples_.find(benchmark);
    if (it == samples_.end()) return out;
    for (const auto& repetition : it->second) {
      const auto value = repetition.find(counter);
      if (value != repetition.end()) out.push_back(value->second);
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::map<std::string, double>>> samples_;
};

// Takes a copy because it sorts, and needs at least one value. {3, 1, 2, 10} gives (2 + 3) / 2 =
// 2.5; an odd count gives the middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The median with two decimals, or "-" when there is no value.
std::string number(const std::vector<double>& v) {
  if (v.empty()) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", median(v));
  return text;
}

}  // namespace

int runWithRatioTable(int argc, char** argv, const std::string& title,
                      const std::vector<TableRow>& rows,
                      const std::vector<std::string>& extraCounters) {
  // The weak symbol is null when the linked BLAS does not define it, hence the test before the
  // call.
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  // The floors run on one thread, so the core must too (thread_bench
  // measures its threads).
  setenv("ROBUSTFIT_NUM_THREADS", "1", 1);
  // Initialize removes the flags it knows from argv, so whatever is left is unknown and ends the
  // program before anything is timed.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The length of "configuration", so that padding the heading to this width never cuts it.
  std::size_t width = 13;
  for (const TableRow& row : rows) width = std::max(width, row.benchmark.size());
  char line[512];
  std::cout << "\n"
            << title
            << "\n(CPU time per item and core/floor, median over the repetitions; the core and"
               " its floor are timed alternately)\n";
  std::string header = "configuration";
  header.resize(width, ' ');
  std::snprintf(line, sizeof line, "%s %12s %12s %7s %13s", header.c_str(), "core [us]",
                "floor [us]", "ratio", "ratio range");
  std::cout << line;
  for (const std::string& c : extraCounters) {
    std::snprintf(line, sizeof line, " %11s", c.c_str());
    std::cout << line;
  }
  std::cout << "   goal\n";

  for (const TableRow& row : rows) {
    const std::vector<double> core = reporter.values(row.benchmark, "core_us");
    if (core.empty()) continue;  // filtered out of this run
    const std::vector<double> floor = reporter.values(row.benchmark, "floor_us");
    const std::vector<double> ratio = reporter.values(row.benchmark, "ratio");
    std::string range = "-";
    // A range needs at least two repetitions; a single one shows "-".
    if (ratio.size() > 1) {
      const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
      char text[40];
      std::snprintf(text, sizeof text, "%.2f-%.2f", *lo, *hi);
      range = text;
    }
    std::string label = row.benchmark;
    label.resize(width, ' ');
    std::snprintf(line, sizeof line, "%s %12s %12s %7s %13s", label.c_str(), number(core).c_str(),
                  number(floor).c_str(), number(ratio).c_str(), range.c_str());
    std::cout << line;
    for (const std::string& name : extraCounters) {
      std::snprintf(line, sizeof line, " %11s",
                    number(reporter.values(row.benchmark, name)).c_str());
      std::cout << line;
    }
    // The verdict uses the unrounded median: 1.504 is printed as 1.50 and still misses a goal of
    // 1.5. A missed goal leaves the exit code at 0.
    if (row.goal > 0.0 && !ratio.empty())
      std::snprintf(line, sizeof line, "   %.1fx %s\n", row.goal,
                    median(ratio) <= row.goal ? "met" : "MISSED");
    else
      std::snprintf(line, sizeof line, "   -\n");
    std::cout << line;
  }
  return 0;
}

}  // namespace robustfit::bench
