// The ordered reductions against the plain loops they stand for: the
// best-of (first of equal scores, never NaN, floor strict) and the scan of
// candidates built again and taken in order (the same outcome and the same
// log of refinements), on 1 … 8 threads; the earliest item's exception,
// and empty input.
#include "common/ordered_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace robustfit {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double FLOOR = -100.0;
constexpr int kThreadCounts[] = {1, 2, 3, 4, 8};

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

// About a microsecond of work, so that the helpers take part in loops of
// a few hundred items.
void spin() {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(1)) {
  }
}

// Scores of `count` items drawn from few values, so that the highest comes
// many times far apart; some items have no score, some score NaN.
std::vector<double> drawScores(Index count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 9);
  std::vector<double> scores(at(count));
  for (double& s : scores) {
    const int v = pick(rng);
    s = v == 0 ? NaN : v == 1 ? -200.0 : static_cast<double>(v);
  }
  return scores;
}

// ---- firstBest ----

struct Best {
  Index item = -1;
  double score = FLOOR;
};

// The loop firstBest stands for; an item whose score is -200 has none.
Best plainBest(const std::vector<double>& scores) {
  Best best;
  for (Index t = 0; t < static_cast<Index>(scores.size()); ++t) {
    const double s = scores[at(t)];
    if (s == -200.0) continue;
    if (s > best.score) best = {t, s};
  }
  return best;
}

TEST(FirstBest, FirstOfTheHighestForEveryThreadCount) {
  const struct {
    const char* name;
    std::vector<double> scores;
  } cases[] = {
      {"empty", {}},
      {"one item", {3.0}},
      {"at the floor only", {FLOOR, FLOOR}},  // strictly above the floor
      {"NaN and no score only", {NaN, -200.0, NaN}},
      {"all equal", std::vector<double>(600, 5.0)},
      {"the highest last", [] {
         std::vector<double> s(600, 1.0);
         s.back() = 2.0;
         return s;
       }()},
      {"ties far apart", drawScores(700, 7)},
      {"ties far apart, another draw", drawScores(1000, 8)},
  };
  for (const auto& c : cases) {
    const Best want = plainBest(c.scores);
    const Index count = static_cast<Index>(c.scores.size());
    for (int threads : kThreadCounts) {
      for (int round = 0; round < 5; ++round) {
        const std::string where =
            std::string(c.name) + " on " + std::to_string(threads) + " threads";
        // What each worker copied aside, as the caller would its results.
        std::vector<Index> slot(at(threads), -1);
        std::atomic<int> badWorker{0};
        const BestItem got = firstBest(
            count, threads, FLOOR,
            [&](Index t, int worker, double& s) {
              if (worker < 0 || worker >= threads) ++badWorker;
              spin();
              s = c.scores[at(t)];
              return s != -200.0;
            },
            [&](Index t, int worker) { slot[at(worker)] = t; });
        ASSERT_EQ(badWorker.load(), 0) << where;
        ASSERT_EQ(got.item, want.item) << where;
        if (want.item < 0) continue;
        EXPECT_EQ(got.score, want.score) << where;
        ASSERT_GE(got.worker, 0) << where;
        ASSERT_LT(got.worker, threads) << where;
        EXPECT_EQ(slot[at(got.worker)], want.item) << where << ": the winner's slot";
      }
    }
  }
}

// Two items throw; the caller gets the earlier one's error, as the loop
// would, and never a result.
TEST(FirstBest, RethrowsTheEarliestItemsException) {
  for (int threads : kThreadCounts) {
    for (int round = 0; round < 10; ++round) {
      try {
        firstBest(
            1000, threads, FLOOR,
            [](Index t, int, double& s) {
              spin();
              if (t == 313 || t == 777) throw std::runtime_error("item " + std::to_string(t));
              s = static_cast<double>(t % 7);
              return true;
            },
            [](Index, int) {});
        ADD_FAILURE() << "no exception on " << threads << " threads";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 313") << threads << " threads";
      }
    }
  }
}

// ---- scanCandidates ----

// A model of the refinement loop: item t has plain score p_t and, when
// refined, f_t (kept only when higher). The loop refines t when
// p_t > 0.9 · best and accepts when its score exceeds the best strictly.
constexpr double RATIO = 0.9;

struct Items {
  std::vector<double> plain, refined;  // NaN plain: no score
};

Items drawItems(Index count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Items items;
  for (Index t = 0; t < count; ++t) {
    const double u = uniform(rng);
    // Mostly low scores, a few ties at the top, a slowly rising best so
    // that refinements come throughout, and items without a score.
    double p = u < 0.05 ? NaN : u < 0.15 ? 10.0 : u < 0.3 ? static_cast<double>(t) / 100.0
                                                          : uniform(rng);
    items.plain.push_back(p);
    items.refined.push_back(uniform(rng) < 0.5 ? p + uniform(rng) : p - 1.0);
  }
  return items;
}

struct Outcome {
  Index winner = -1;
  double best = FLOOR;
  std::vector<std::string> log;  // the refinements, in the loop's order
};

Outcome plainLoop(const Items& items, Index count) {
  Outcome o;
  for (Index t = 0; t < count; ++t) {
    double s = items.plain[at(t)];
    if (std::isnan(s)) continue;
    if (s > RATIO * o.best) {
      o.log.push_back("refine " + std::to_string(t));
      s = std::max(s, items.refined[at(t)]);
    }
    if (s > o.best) {
      o.best = s;
      o.winner = t;
    }
  }
  return o;
}

struct Built : BuiltCandidate {
  double plain = 0.0, refined = 0.0;
  bool wasRefined = false;
};

bool mayMatter(double p, double bound) { return p > bound || p > RATIO * bound; }

// The stages of the model on `o`, with checks of the scan's contract: a
// build only for a listed candidate, takes in increasing item order, on
// the calling thread, and at most `limit` built and not yet taken.
struct Model {
  const Items& items;
  Outcome o;
  std::thread::id caller = std::this_thread::get_id();
  Index lastTaken = -1;
  std::atomic<int> outstanding{0}, mostOutstanding{0}, misplaced{0};

  CandidateStages stages(Index window) {
    CandidateStages s;
    s.floor = FLOOR;
    s.window = window;
    s.score = [this](Index t, int, double& score) {
      spin();
      score = items.plain[at(t)];
      return !std::isnan(score);
    };
    s.mayMatter = mayMatter;
    s.build = [this](Index t, double bound, int) -> std::unique_ptr<BuiltCandidate> {
      spin();
      const int now = ++outstanding;
      int most = mostOutstanding.load();
      while (now > most && !mostOutstanding.compare_exchange_weak(most, now)) {
      }
      auto b = std::make_unique<Built>();
      b->plain = items.plain[at(t)];
      b->refined = b->plain;
      if (b->plain > RATIO * bound) {
        b->wasRefined = true;
        b->refined = std::max(b->plain, items.refined[at(t)]);
      }
      return b;
    };
    s.take = [this](Index t, BuiltCandidate* built) {
      if (std::this_thread::get_id() != caller || t <= lastTaken) ++misplaced;
      lastTaken = t;
      if (built == nullptr) return o.best;
      --outstanding;
      const Built& b = static_cast<const Built&>(*built);
      double score = b.plain;
      if (score > RATIO * o.best) {
        o.log.push_back("refine " + std::to_string(t));
        if (!b.wasRefined) ++misplaced;  // built with a bound above the true best
        score = b.refined;
      }
      if (score > o.best) {
        o.best = score;
        o.winner = t;
      }
      return o.best;
    };
    return s;
  }
};

TEST(ScanCandidates, TheOutcomeAndLogOfThePlainLoop) {
  const struct {
    const char* name;
    Index count;
    Index window;
    unsigned seed;
  } cases[] = {
      {"empty", 0, 100, 1},
      {"one item", 1, 100, 2},
      {"few items", 5, 100, 3},
      {"many items", 800, 100, 4},
      {"many items, a window of one", 800, 1, 5},
  };
  for (const auto& c : cases) {
    const Items items = drawItems(c.count, c.seed);
    const Outcome want = plainLoop(items, c.count);
    if (c.count >= 800) {
      ASSERT_GE(want.log.size(), 10u) << c.name << ": refinements throughout";
    }
    for (int threads : kThreadCounts) {
      for (int round = 0; round < 3; ++round) {
        const std::string where =
            std::string(c.name) + " on " + std::to_string(threads) + " threads";
        Model model{items, {}};
        scanCandidates(c.count, threads, model.stages(c.window));
        EXPECT_EQ(model.o.winner, want.winner) << where;
        EXPECT_EQ(model.o.best, want.best) << where;
        EXPECT_EQ(model.o.log, want.log) << where;
        EXPECT_EQ(model.misplaced.load(), 0) << where;
        EXPECT_EQ(model.outstanding.load(), 0) << where << ": every build taken";
        EXPECT_LE(model.mostOutstanding.load(), std::max<Index>(2 * threads, c.window)) << where;
      }
    }
  }
}

// A score that throws at item 400 (and a later one at 600): the candidates
// before 400 are built and taken as the loop would, then the earlier
// item's exception comes.
TEST(ScanCandidates, AScoreExceptionAfterTheCandidatesBeforeIt) {
  const Index count = 800;
  const Items items = drawItems(count, 9);
  const Outcome want = plainLoop(items, 400);
  for (int threads : kThreadCounts) {
    for (int round = 0; round < 5; ++round) {
      const std::string where = std::to_string(threads) + " threads";
      Model model{items, {}};
      CandidateStages stages = model.stages(100);
      const auto score = stages.score;
      stages.score = [score](Index t, int worker, double& s) {
        if (t == 400 || t == 600) throw std::runtime_error("item " + std::to_string(t));
        return score(t, worker, s);
      };
      try {
        scanCandidates(count, threads, stages);
        ADD_FAILURE() << "no exception on " << where;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 400") << where;
      }
      EXPECT_EQ(model.o.log, want.log) << where;
      EXPECT_EQ(model.o.winner, want.winner) << where;
    }
  }
}

// A build or a take that throws ends the scan with its exception, on every
// thread count (and the helpers end: the call returns).
TEST(ScanCandidates, BuildAndTakeExceptionsPropagate) {
  const Index count = 500;
  const Items items = drawItems(count, 10);
  for (const bool inBuild : {true, false}) {
    for (int threads : kThreadCounts) {
      const std::string where =
          std::string(inBuild ? "build" : "take") + " on " + std::to_string(threads) + " threads";
      Model model{items, {}};
      CandidateStages stages = model.stages(100);
      std::atomic<int> calls{0};
      if (inBuild) {
        const auto build = stages.build;
        stages.build = [&calls, build](Index t, double bound, int worker) {
          if (++calls == 5) throw std::runtime_error("build");
          return build(t, bound, worker);
        };
      } else {
        const auto take = stages.take;
        stages.take = [&calls, take](Index t, BuiltCandidate* built) {
          if (++calls == 5) throw std::runtime_error("take");
          return take(t, built);
        };
      }
      try {
        scanCandidates(count, threads, stages);
        ADD_FAILURE() << "no exception: " << where;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), inBuild ? "build" : "take") << where;
      }
    }
  }
}

}  // namespace
}  // namespace robustfit
