// The number of false alarms of a model's best count of points, and the
// points that count towards it.
#include "estimators/a_contrario.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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
  const double logModels = std::log(static_cast<double>(modelsPerSubset) * (n - h));
  for (int k = h + 1; k <= n; ++k)
    base_[static_cast<std::size_t>(k - h - 1)] = logModels + logChoose(n, k) + logChoose(k, h);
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

Meaningfulness NfaTest::atRadii(const double* residual, const ChanceModel& chance, double floor,
                                const double* radii, int count) const {
  Meaningfulness best;
  if (n_ <= h_ || count < 1) return best;
  int within[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  count = std::min(count, 8);
  for (int i = 0; i < n_; ++i)
    for (int j = 0; j < count; ++j)
      if (residual[i] <= radii[j]) ++within[j];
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
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Lexicographic by carriers, then by number, so that the first of equal
  // points is kept.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    const double* x = row(a);
    const double* y = row(b);
    for (Index e = 0; e < width; ++e)
      if (x[e] != y[e]) return x[e] < y[e];
    return a < b;
  });
  std::vector<int> kept;
  kept.reserve(order.size());
  for (std::size_t q = 0; q < order.size(); ++q)
    if (q == 0 || !std::equal(row(order[q]), row(order[q]) + width, row(order[q - 1])))
      kept.push_back(order[q]);
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace robustfit
