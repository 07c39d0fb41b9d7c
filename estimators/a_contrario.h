// The a contrario test of a model against chance (the number of false alarms
// of AC-RANSAC/ORSA). Under the background model the data hold no
// structure: points fall at random over the data's extent, so that a
// point's residual about a given model is at most r with probability p(r).
// A model whose k smallest residuals reach r_(k) stands out from chance when
//   NFA(k) = N·(n − h)·C(n, k)·C(k, h)·p(r_(k))^(k − h) < 1,
// N the models one minimal subset gives and h its size: fewer than one group
// of k points that tight is expected among all that a search over subsets
// could pick from data without structure (the h points that define a model
// fit it by construction and are not counted). The smallest NFA over k gives
// the model's significance, its count of points and the residual that
// bounds them.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/buffer.h"
#include "common/carrier_set.h"

namespace robustfit {

// p(r) = min(1, exp(logFactor)·r^power).
struct ChanceModel {
  double power = 1.0;
  double logFactor = 0.0;
  double logProbability(double r) const;
};

struct Meaningfulness {
  int count = 0;               // k of the smallest NFA (0 when no k > h exists)
  double threshold = 0.0;      // r_(k)
  double log10Nfa = HUGE_VAL;  // log10 NFA(k); the model stands out when it is < 0
};

// The test for n points and minimal subsets of h points, each subset giving
// `modelsPerSubset` models: the terms of log NFA(k) that do not depend on
// the residuals, for every k, computed once.
class NfaTest {
 public:
  NfaTest(int n, int h, int modelsPerSubset);
  int pointCount() const { return n_; }
  // The most meaningful count of n residuals (non-negative, in any order;
  // +∞ for a point the model cannot hold). Residuals below `floor` (> 0)
  // count as `floor`: exact fits measure rounding, not chance.
  Meaningfulness operator()(const double* residual, const ChanceModel& chance, double floor) const;
  // The NFA of the points within each of `count` radii (increasing) alone,
  // without sorting: its smallest is at least that of operator(), so a model
  // whose value here is not below a known one cannot beat it there.
  Meaningfulness atRadii(const double* residual, const ChanceModel& chance, double floor,
                         const double* radii, int count) const;

 private:
  int n_, h_;
  std::vector<double> base_;  // log NFA(k) less (k − h)·log p, k = h + 1 … n
  mutable std::vector<double> sorted_;
  mutable Buffer<std::uint64_t> keys_;
};

// A candidate's test (its residuals on the test's points) for a search that
// keeps the most meaningful model so far, `best`: against a best that
// stands out, first the NFA at 1/4 … 4 times best's edge, no smaller than
// the full test's, so that only a candidate that could beat it is tested in
// full (the edge of a best that does not stand out says nothing of where a
// structure's points lie). A candidate that cannot beat best gets a
// log10Nfa of +∞.
Meaningfulness testAgainstBest(const NfaTest& test, const double* residual,
                               const ChanceModel& chance, double floor,
                               const Meaningfulness& best);

class EstimationProblem;

// Refits `model` to the points of its group (`points`' residuals at most the
// group's edge, value.threshold) while that makes it stand out more: at most
// `passes` refits, each only while the group holds at least `minCount`
// points. `value` is the model's test on entry and on return; `residual`
// (m entries) and `weights` (one per point of the problem) are work space.
void refitToGroup(const EstimationProblem& problem, const NfaTest& test,
                  const std::vector<int>& points, double floor, int minCount, int passes,
                  std::vector<double>& model, Meaningfulness& value,
                  std::vector<double>& residual, std::vector<double>& weights);

// The points that are not exact repeats of an earlier one (0-based,
// increasing), judged by their carriers: repeated points carry no evidence
// of their own, and a repeat of a subset's point fits its model exactly.
std::vector<int> distinctPoints(const CarrierSet& data);

}  // namespace robustfit
