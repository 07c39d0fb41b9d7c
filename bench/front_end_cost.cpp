// Times the C++ estimators on the cases front_end_cost.py wrote, the
// reference the Python and Octave calls of front_end_cost.sh are measured
// against: per case, the median wall time of R calls after W warm-up calls,
// and the result (inlier count, model to 17 digits) to compare.
//   front_end_cost DATA_DIR REPEATS WARMUP SEED > cpp.txt
// DATA_DIR/cases.txt lists "name kind n d"; DATA_DIR/<name>.txt holds the n
// rows of the case, "x y" or "x y z" for a hyperplane, "x1 y1 x2 y2" for a
// homography or a fundamental matrix, as written with %.17g.
// front_end_cost.sh builds it against a Release build's core and private
// LAPACK (as bench/real/scene_driver.cpp is built).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "robustfit/estimators.h"

namespace {

struct Result {
  int inliers = 0;
  std::vector<double> model;  // matrix (column-major) or normal then offset
};

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The n rows of `columns` numbers in `path`, column-major (n × columns).
std::vector<double> readColumnMajor(const std::string& path, int n, int columns) {
  std::ifstream in(path);
  std::vector<double> values(static_cast<std::size_t>(n) * columns);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < columns; ++j)
      if (!(in >> values[i + static_cast<std::size_t>(j) * n])) {
        std::fprintf(stderr, "front_end_cost: %s: row %d is short\n", path.c_str(), i + 1);
        std::exit(1);
      }
  return values;
}

int count(const std::vector<unsigned char>& mask) {
  return static_cast<int>(std::count(mask.begin(), mask.end(), 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: front_end_cost DATA_DIR REPEATS WARMUP SEED\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int repeats = std::atoi(argv[2]);
  const int warmup = std::atoi(argv[3]);
  robustfit::EstimatorOptions options;
  options.numThreads = 1;
  options.seed = std::strtoull(argv[4], nullptr, 10);

  std::ifstream cases(dir + "/cases.txt");
  std::string name, kind;
  int n = 0, d = 0;
  while (cases >> name >> kind >> n >> d) {
    const bool twoView = kind == "homography" || kind == "fundamental";
    const std::vector<double> data = readColumnMajor(dir + "/" + name + ".txt", n, twoView ? 4 : d);
    Result result;
    const auto call = [&]() {
      if (twoView) {
        const double* x1 = data.data();
        const double* x2 = data.data() + 2 * static_cast<std::size_t>(n);
        const robustfit::TwoViewEstimate e =
            kind == "homography" ? robustfit::estimateHomographyRobust(x1, x2, n, options)
                                 : robustfit::estimateFundamentalRobust(x1, x2, n, options);
        result.inliers = count(e.inliers);
        result.model = e.matrix;
      } else {
        const robustfit::HyperplaneEstimate e =
            robustfit::fitHyperplaneRobust(data.data(), n, d, options);
        result.inliers = count(e.inliers);
        result.model = e.normal;
        result.model.push_back(e.offset);
      }
    };
    for (int r = 0; r < warmup; ++r) call();
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
      const double t0 = nowSeconds();
      call();
      times.push_back(nowSeconds() - t0);
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %.6f %d", name.c_str(), 1e3 * times[times.size() / 2], result.inliers);
    for (const double v : result.model) std::printf(" %.17g", v);
    std::printf("\n");
  }
  return 0;
}
