// Distinct calls into the core may run at the same time: the fit (with
// refinement and covariances), the inlier separation and both fraction
// routines, run from several threads at once on shared read-only inputs,
// give bit for bit what one thread gets alone. Threads that run the same
// call at the same moment would write the same values into any buffer they
// shared, hiding it; so the threads work on different problems, each
// checked against its own single-threaded run.
#include <robustfit/robustfit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "carrier_fixture.h"

namespace robustfit {
namespace {

using testing_support::Values;

constexpr int kM = 2, kK = 1, kF = 2, kN = 150, kH = 2, kSubsets = 30;
constexpr int kThreads = 8;
constexpr int kRounds = 6;
constexpr int kProblems = 3;

// A line y = 0.5 x + 2 in the plane, 90 of the 150 points on it (noise
// 0.01), each point with two carriers and a covariance diag(s², s²) per
// carrier; the seed draws the points and the subsets.
struct Problem {
  Values carriers, covariances, subsets;
  CarrierSet data;

  explicit Problem(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-5.0, 5.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    for (int j = 0; j < kN; ++j) {
      const double x = uniform(random);
      const double y = j < 90 ? 0.5 * x + 2.0 : 2.0 * uniform(random);
      for (int i = 0; i < kF; ++i) {
        carriers.insert(carriers.end(), {x + noise(random), y + noise(random)});
        const double s = 0.01 * (1 + j % 3);
        covariances.insert(covariances.end(), {s * s, 0, 0, s * s});
      }
    }
    std::uniform_int_distribution<int> point(1, kN);
    for (int t = 0; t < kSubsets * kH; ++t) subsets.push_back(point(random));
    data = testing_support::makeData(carriers, kM, kF);
    data.carrierCovariances = covariances.data();
    data.useCovariances = true;
  }
};

// Everything the four routines return for the problem.
struct Results {
  FitResult fit;
  std::vector<std::string> report;
  Values separated, scores, band, bandTheta;
};

bool sameBits(const Values& a, const Values& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void runFit(const Problem& p, Results& r) {
  FitOptions options;
  options.kernel = Epanechnikov;
  options.refineHypotheses = true;
  options.report = [&r](const std::string& line) { r.report.push_back(line); };
  const double bandwidth = 3.0;
  r.fit = fitFromSubsets(p.data, kK, p.subsets.data(), kH, kSubsets, &bandwidth, options);
}

void runSeparation(const Problem& p, const FitResult& model, Results& r) {
  const double bandwidth = 3.0;
  r.separated =
      separateInliers(p.data, model.theta.data(), kK, model.alpha.data(), &bandwidth, Tukey);
}

void runFractions(const Problem& p, Results& r) {
  r.scores.assign(static_cast<std::size_t>(kSubsets * FRACTION_COUNT), 0.0);
  scoreFractions(p.data, kK, p.subsets.data(), kH, kSubsets, false, 0.5, r.scores.data());
  r.band.assign(static_cast<std::size_t>(fractionCount(kN, 0.4)), 0.0);
  r.bandTheta.assign(kM * kK, 0.0);
  inliersForFraction(p.data, kK, p.subsets.data() + 2 * kH, kH, false, 0.4, r.band.data(),
                     r.bandTheta.data());
}

void expectSame(const Results& got, const Results& want, const std::string& where) {
  EXPECT_EQ(got.fit.accepted, want.fit.accepted) << where;
  EXPECT_TRUE(sameBits(got.fit.theta, want.fit.theta)) << where;
  EXPECT_TRUE(sameBits(got.fit.alpha, want.fit.alpha)) << where;
  EXPECT_TRUE(sameBits({got.fit.score}, {want.fit.score})) << where;
  EXPECT_TRUE(sameBits(got.fit.inlierIndices, want.fit.inlierIndices)) << where;
  EXPECT_TRUE(sameBits(got.fit.bestSubset, want.fit.bestSubset)) << where;
  EXPECT_EQ(got.report, want.report) << where;
  EXPECT_TRUE(sameBits(got.separated, want.separated)) << where;
  EXPECT_TRUE(sameBits(got.scores, want.scores)) << where;
  EXPECT_TRUE(sameBits(got.band, want.band)) << where;
  EXPECT_TRUE(sameBits(got.bandTheta, want.bandTheta)) << where;
}

// Runs job(thread, round) for kRounds rounds on each of kThreads threads,
// released together once every thread has started.
template <typename Job>
void runTogether(Job job) {
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) job(t, round);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST(Concurrency, ThreadsGetTheResultsOfOneThread) {
  std::vector<Problem> problems;
  problems.reserve(kProblems);  // each Problem's view points into its own arrays
  std::vector<Results> want(kProblems);
  for (int i = 0; i < kProblems; ++i) {
    problems.emplace_back(11u + static_cast<unsigned>(i));
    Results& w = want[static_cast<std::size_t>(i)];
    runFit(problems.back(), w);
    ASSERT_TRUE(w.fit.accepted);
    ASSERT_FALSE(w.report.empty()) << "the fit must refine some hypothesis";
    runSeparation(problems.back(), w.fit, w);
    ASSERT_FALSE(w.separated.empty());
    runFractions(problems.back(), w);
  }
  // Thread t works on problem (t + round) mod kProblems.
  auto which = [](int t, int round) { return static_cast<std::size_t>((t + round) % kProblems); };
  std::vector<std::vector<Results>> got;
  auto slot = [&got](int t, int round) -> Results& {
    return got[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)];
  };
  auto check = [&](const char* phase) {
    for (int t = 0; t < kThreads; ++t)
      for (int round = 0; round < kRounds; ++round)
        expectSame(slot(t, round), want[which(t, round)],
                   std::string(phase) + ", thread " + std::to_string(t) + ", round " +
                       std::to_string(round));
  };

  // Each routine on all threads at once ...
  got.assign(kThreads, std::vector<Results>(kRounds));
  runTogether([&](int t, int round) { runFit(problems[which(t, round)], slot(t, round)); });
  runTogether([&](int t, int round) {
    runSeparation(problems[which(t, round)], want[which(t, round)].fit, slot(t, round));
  });
  runTogether([&](int t, int round) { runFractions(problems[which(t, round)], slot(t, round)); });
  check("one routine at a time");

  // ... then all of them, in two orders, so that they overlap one another.
  got.assign(kThreads, std::vector<Results>(kRounds));
  runTogether([&](int t, int round) {
    const Problem& p = problems[which(t, round)];
    const FitResult& model = want[which(t, round)].fit;
    Results& r = slot(t, round);
    if (t % 2 == 0) {
      runFit(p, r);
      runSeparation(p, model, r);
      runFractions(p, r);
    } else {
      runFractions(p, r);
      runSeparation(p, model, r);
      runFit(p, r);
    }
  });
  check("mixed");
}

}  // namespace
}  // namespace robustfit
