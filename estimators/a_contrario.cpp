// The number of false alarms of a model's best count of points, and the
// points that count towards it.
#include "estimators/a_contrario.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

#include "estimators/estimation_problem.h"
#include "ratio/sort_values.h"

namespace robustfit {
namespace {

double logChoose(int n, int k) {
  return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
}

}  // namespace

double ChanceModel::logProbability(double r) const {
  const double value = logFactor + power * std::log(r);
  // NaN (an infinite factor times a zero residual) is certainty too.
  return value < 0.0 ? value : 0.0;
}

NfaTest::NfaTest(int n, int h, int modelsPerSubset) : n_(n), h_(h) {
  if (n <= h) return;
  base_.resize(static_cast<std::size_t>(n - h));
  // C(n, k)·C(k, h) grows by (n − k + 1)/(k − h) from k − 1 to k.
  double value = std::log(static_cast<double>(modelsPerSubset) * (n - h)) + logChoose(n, h + 1) +
                 std::log(h + 1.0);
  base_[0] = value;
  for (int k = h + 2; k <= n; ++k) {
    value += std::log(static_cast<double>(n - k + 1) / (k - h));
    base_[static_cast<std::size_t>(k - h - 1)] = value;
  }
}

Meaningfulness NfaTest::operator()(const double* residual, const ChanceModel& chance,
                                   double floor) const {
  Meaningfulness best;
  if (n_ <= h_) return best;
  sorted_.assign(residual, residual + n_);
  sortValues(sorted_.data(), sorted_.size(), keys_);
  double bestLog = HUGE_VAL;
  for (int k = h_ + 1; k <= n_; ++k) {
    const double r = std::max(sorted_[static_cast<std::size_t>(k - 1)], floor);
    if (!std::isfinite(r)) break;
    const double value =
        base_[static_cast<std::size_t>(k - h_ - 1)] + (k - h_) * chance.logProbability(r);
    // Strict: of equal values the smaller count, whose threshold is tighter.
    if (value < bestLog) {
      bestLog = value;
      best.count = k;
      best.threshold = r;
    }
  }
  if (best.count > 0) best.log10Nfa = bestLog / std::log(10.0);
  return best;
}

Meaningfulness testAgainstBest(const NfaTest& test, const double* residual,
                               const ChanceModel& chance, double floor,
                               const Meaningfulness& best) {
  if (best.log10Nfa < 0.0) {
    const double edge = best.threshold;
    const double radii[5] = {0.25 * edge, 0.5 * edge, edge, 2.0 * edge, 4.0 * edge};
    if (!(test.atRadii(residual, chance, floor, radii, 5).log10Nfa < best.log10Nfa))
      return Meaningfulness{};
  }
  return test(residual, chance, floor);
}

Meaningfulness NfaTest::atRadii(const double* residual, const ChanceModel& chance, double floor,
                                const double* radii, int count) const {
  Meaningfulness best;
  if (n_ <= h_ || count < 1) return best;
  int within[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  count = std::min(count, 8);
  // Counted without branches: residuals fall either side of a radius
  // at random.
  for (int j = 0; j < count; ++j) {
    const double radius = radii[j];
    int inside = 0;
    for (int i = 0; i < n_; ++i) inside += residual[i] <= radius;
    within[j] = inside;
  }
  double bestLog = HUGE_VAL;
  for (int j = 0; j < count; ++j) {
    const int k = within[j];
    if (k <= h_) continue;
    const double value = base_[static_cast<std::size_t>(k - h_ - 1)] +
                         (k - h_) * chance.logProbability(std::max(radii[j], floor));
    if (value < bestLog) {
      bestLog = value;
      best.count = k;
      best.threshold = radii[j];
    }
  }
  if (best.count > 0) best.log10Nfa = bestLog / std::log(10.0);
  return best;
}

std::vector<int> distinctPoints(const CarrierSet& data) {
  const int n = data.pointCount;
  const Index width = Index{data.carrierDim} * data.carriersPerPoint;
  const auto row = [&data, width](int i) { return data.carriers + i * width; };
  // The points in order, each looked up in an open-addressing table of the
  // points kept so far by a hash of its carriers' bits (FNV-1a); only points
  // of equal hash are compared in full, and the first of equal points is
  // kept. The table holds at most n of its 2n or more slots.
  std::size_t slots = 2;
  while (slots < 2 * static_cast<std::size_t>(std::max(n, 1))) slots *= 2;
  std::vector<int> table(slots, -1);
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(n));
  std::vector<int> kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::uint64_t hash = 1469598103934665603ull;
    const double* x = row(i);
    for (Index e = 0; e < width; ++e) {
      std::uint64_t bits;
      const double v = x[e] == 0.0 ? 0.0 : x[e];  // −0 as +0, which compare equal
      std::memcpy(&bits, &v, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
    }
    hashes[static_cast<std::size_t>(i)] = hash;
    std::size_t slot = static_cast<std::size_t>(hash ^ (hash >> 29)) & (slots - 1);
    bool repeat = false;
    for (; table[slot] >= 0; slot = (slot + 1) & (slots - 1)) {
      const int j = table[slot];
      if (hashes[static_cast<std::size_t>(j)] == hash && std::equal(x, x + width, row(j))) {
        repeat = true;
        break;
      }
    }
    if (!repeat) {
      table[slot] = i;
      kept.push_back(i);
    }
  }
  return kept;
}

void refitToGroup(const EstimationProblem& problem, const NfaTest& test,
                  const std::vector<int>& points, double floor, int minCount, int passes,
                  std::vector<double>& model, Meaningfulness& value,
                  std::vector<double>& residual, std::vector<double>& weights) {
  const int m = static_cast<int>(points.size());
  for (int pass = 0; pass < passes && value.count >= minCount; ++pass) {
    std::fill(weights.begin(), weights.end(), 0.0);
    for (int q = 0; q < m; ++q)
      if (residual[static_cast<std::size_t>(q)] <= value.threshold)
        weights[static_cast<std::size_t>(points[static_cast<std::size_t>(q)])] = 1.0;
    std::vector<double> next = model;
    if (!problem.sampleFit(weights.data(), next)) break;
    problem.testResidualsOf(next, points.data(), m, residual.data());
    const Meaningfulness nextValue = test(residual.data(), problem.chance(next), floor);
    if (!(nextValue.log10Nfa < value.log10Nfa)) break;
    model = std::move(next);
    value = nextValue;
  }
}

}  // namespace robustfit
