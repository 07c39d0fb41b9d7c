// Calls the two-view estimators on the single-structure problems of a folder
// of labelled scenes (index.tsv and <scene>.txt, x1 y1 x2 y2 distance label:
// each structure with the gross outliers is one problem) and prints, per
// problem, the CPU time per call and the result in full (matrix to 17
// digits, inliers, info), so that two builds' outputs can be compared with
// diff and a profiler can watch a loop of calls.
//   scene_driver SCENE_DIR [--kind homography|fundamental|all] [--repeats R] [--seed S]
// Times are the thread's CPU time, the median of R calls. Build against a
// Release build's core (here with the private LAPACK that build made):
//   g++ -O3 -g -std=c++17 -I. -Iinclude bench/real/scene_driver.cpp build/librobustfit_core.a \
//       build/lapack-private/liblapack_pic.a build/lapack-private/libblas.a -lgfortran -pthread \
//       -o scene_driver
// Two builds agree when their outputs, less the times, are equal:
//   diff <(sed '/^mean time/d; s/time_ms=[0-9.]*//' a.txt) <(sed '/^mean time/d; s/time_ms=[0-9.]*//' b.txt)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "robustfit/estimators.h"

namespace {

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

struct Match {
  double x1, y1, x2, y2;
  int label;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scene_driver SCENE_DIR [--kind K] [--repeats R] [--seed S]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string kindWanted = "all";
  int repeats = 1;
  unsigned long long seed = 0;
  for (int a = 2; a + 1 < argc; a += 2) {
    const std::string flag = argv[a];
    if (flag == "--kind") kindWanted = argv[a + 1];
    else if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[a + 1]));
    else if (flag == "--seed") seed = std::strtoull(argv[a + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "scene_driver: unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  std::ifstream index(dir + "/index.tsv");
  if (!index) {
    std::fprintf(stderr, "scene_driver: no %s/index.tsv\n", dir.c_str());
    return 1;
  }
  std::string line;
  std::getline(index, line);  // header
  double totalTime[2] = {0.0, 0.0};
  int calls[2] = {0, 0};
  while (std::getline(index, line)) {
    std::istringstream fields(line);
    std::string scene, kind;
    fields >> scene >> kind;
    if (kindWanted != "all" && kind != kindWanted) continue;
    std::ifstream in(dir + "/" + scene + ".txt");
    std::vector<Match> matches;
    Match m;
    double distance;
    std::string row;
    while (std::getline(in, row)) {
      if (row.empty() || row[0] == '#') continue;
      std::istringstream values(row);
      if (values >> m.x1 >> m.y1 >> m.x2 >> m.y2 >> distance >> m.label) matches.push_back(m);
    }
    int labels = 0;
    for (const Match& q : matches) labels = std::max(labels, q.label);
    for (int j = 1; j <= labels; ++j) {
      std::vector<double> x1, x2;  // n × 2, column-major
      std::vector<const Match*> chosen;
      for (const Match& q : matches)
        if (q.label == 0 || q.label == j) chosen.push_back(&q);
      const int n = static_cast<int>(chosen.size());
      x1.resize(2 * n);
      x2.resize(2 * n);
      for (int i = 0; i < n; ++i) {
        x1[i] = chosen[i]->x1, x1[i + n] = chosen[i]->y1;
        x2[i] = chosen[i]->x2, x2[i + n] = chosen[i]->y2;
      }
      robustfit::EstimatorOptions options;
      options.numThreads = 1;
      options.returnFailures = true;
      options.seed = seed;
      const bool homography = kind == "homography";
      robustfit::TwoViewEstimate e;
      std::vector<double> times;
      for (int r = 0; r < repeats; ++r) {
        const double t0 = cpuSeconds();
        e = homography ? robustfit::estimateHomographyRobust(x1.data(), x2.data(), n, options)
                       : robustfit::estimateFundamentalRobust(x1.data(), x2.data(), n, options);
        times.push_back(cpuSeconds() - t0);
      }
      std::sort(times.begin(), times.end());
      const double median = times[times.size() / 2];
      totalTime[homography ? 0 : 1] += median;
      ++calls[homography ? 0 : 1];
      int tp = 0, fp = 0, fn = 0;
      for (int i = 0; i < n; ++i) {
        const bool truth = chosen[i]->label == j;
        tp += truth && e.inliers[i];
        fp += !truth && e.inliers[i];
        fn += truth && !e.inliers[i];
      }
      const double f1 = tp ? 2.0 * tp / (2.0 * tp + fp + fn) : 0.0;
      std::printf("%s/%d %s n=%d time_ms=%.3f found=%d f1=%.4f inliers=%d trials=%d "
                  "polish=%d sigma=%.17g threshold=%.17g nfa=%.17g\n  matrix",
                  scene.c_str(), j, kind.c_str(), n, 1e3 * median, e.info.modelFound, f1,
                  e.info.inlierCount, e.info.trials, e.info.polishIterations,
                  e.info.noiseScale, e.info.threshold, e.info.testValue);
      for (const double v : e.matrix) std::printf(" %.17g", v);
      std::printf("\n  inliers ");
      for (int i = 0; i < n; ++i) std::putchar(e.inliers[i] ? '1' : '0');
      std::printf("\n");
    }
  }
  for (int t = 0; t < 2; ++t)
    if (calls[t])
      std::printf("mean time per %s call: %.3f ms over %d problems\n",
                  t == 0 ? "homography" : "fundamental", 1e3 * totalTime[t] / calls[t], calls[t]);
  return 0;
}
