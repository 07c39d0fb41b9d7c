#include "estimators/quick_ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ratio/score_fractions.h"
#include "ratio/sort_values.h"

namespace robustfit {
namespace {

std::size_t at(Index i) { return static_cast<std::size_t>(i); }

double dot(const double* a, const double* b, Index m) {
  double s = 0.0;
  for (Index r = 0; r < m; ++r) s += a[r] * b[r];
  return s;
}

// Removes from w its components along the `count` orthonormal columns of
// `basis`, twice (one pass loses orthogonality when w is nearly in their
// span).
void orthogonalise(double* w, const double* basis, int count, Index m) {
  for (int pass = 0; pass < 2; ++pass)
    for (int q = 0; q < count; ++q) {
      const double* b = basis + q * m;
      const double c = dot(b, w, m);
      for (Index r = 0; r < m; ++r) w[r] -= c * b[r];
    }
}

// Elimination stops at a pivot below this share of the largest entry: the
// carriers left are in the span of those before.
constexpr double SPAN_TOLERANCE = 1e-9;

}  // namespace

QuickRanker::QuickRanker(const CarrierSet& data, std::vector<int> sample, int constraintCount,
                         int subsetSize, bool skipCentering, double offset)
    : data_(data),
      sample_(std::move(sample)),
      m_(data.carrierDim),
      k_(constraintCount),
      h_(subsetSize),
      f_(data.carriersPerPoint),
      skipCentering_(skipCentering),
      offset_(offset),
      basis_(at(Index{subsetSize} * data.carriersPerPoint * data.carrierDim)),
      mean_(at(m_)),
      theta_(at(Index{m_} * k_)),
      alpha_(at(k_)),
      residual_(sample_.size()),
      order_(at(data.carrierDim)),
      column_(at(data.carrierDim)),
      fractions_(fractionTable()) {
  // The sample's carriers, row by row: sampleRows_[r·count + c] is entry r of
  // carrier c (point c / f, its carrier c % f).
  const Index m = m_, perPoint = Index{m_} * f_;
  const Index count = static_cast<Index>(sample_.size()) * f_;
  sampleRows_.resize(at(m * count));
  distance_.resize(at(count));
  form_.resize(at(count));
  for (std::size_t j = 0; j < sample_.size(); ++j)
    for (int carrier = 0; carrier < f_; ++carrier)
      for (Index r = 0; r < m; ++r)
        sampleRows_[at(r * count + static_cast<Index>(j) * f_ + carrier)] =
            data.carriers[Index{sample_[j]} * perPoint + carrier * m + r];
}

double QuickRanker::score(const double* subset) {
  const Index m = m_, perPoint = Index{m_} * f_;
  const int columns = h_ * f_;
  std::fill(mean_.begin(), mean_.end(), 0.0);
  for (int q = 0; q < h_; ++q) {
    const double* x = data_.carriers + (static_cast<Index>(subset[q]) - 1) * perPoint;
    for (int j = 0; j < f_; ++j)
      for (Index r = 0; r < m; ++r) mean_[at(r)] += x[j * m + r];
  }
  for (double& v : mean_) v /= columns;

  // The carriers as rows (centred unless the model is homogeneous), then
  // Gaussian elimination with complete pivoting: the rank, and from the
  // echelon form one null vector per free column, orthonormalised.
  double* rows = basis_.data();  // columns × m, row-major
  for (int q = 0, row = 0; q < h_; ++q) {
    const double* x = data_.carriers + (static_cast<Index>(subset[q]) - 1) * perPoint;
    for (int j = 0; j < f_; ++j, ++row)
      for (Index r = 0; r < m; ++r)
        rows[row * m + r] = x[j * m + r] - (skipCentering_ ? 0.0 : mean_[at(r)]);
  }
  // Column j of the working rows holds variable order_[j]: a pivot's column
  // is swapped into place in every row, so the loops run over contiguous
  // entries.
  for (Index r = 0; r < m; ++r) order_[at(r)] = static_cast<int>(r);
  double largest = 0.0;
  for (Index e = 0; e < Index{columns} * m; ++e) largest = std::max(largest, std::fabs(rows[e]));
  int rank = 0;
  for (; rank < columns && rank < m_; ++rank) {
    int pivotRow = rank, pivotColumn = rank;
    double pivot = 0.0;
    for (int i = rank; i < columns; ++i) {
      const double* row = rows + i * m;
      for (int j = rank; j < m_; ++j) {
        const double v = std::fabs(row[j]);
        if (v > pivot) {
          pivot = v;
          pivotRow = i;
          pivotColumn = j;
        }
      }
    }
    if (!(pivot > SPAN_TOLERANCE * largest)) break;
    if (pivotRow != rank)
      for (Index r = 0; r < m; ++r) std::swap(rows[rank * m + r], rows[pivotRow * m + r]);
    if (pivotColumn != rank) {
      for (int i = 0; i < columns; ++i) std::swap(rows[i * m + rank], rows[i * m + pivotColumn]);
      std::swap(order_[at(rank)], order_[at(pivotColumn)]);
    }
    const double* top = rows + rank * m;
    for (int i = rank + 1; i < columns; ++i) {
      double* row = rows + i * m;
      const double factor = row[rank] / top[rank];
      for (int j = rank; j < m_; ++j) row[j] -= factor * top[j];
    }
  }
  if (rank != m_ - k_) return -1.0;
  double* y = column_.data();  // a null vector in the working order
  for (int l = 0; l < k_; ++l) {
    std::fill(y, y + m, 0.0);
    y[rank + l] = 1.0;
    for (int i = rank - 1; i >= 0; --i) {
      const double* row = rows + i * m;
      double sum = 0.0;
      for (int j = i + 1; j < m_; ++j) sum += row[j] * y[j];
      y[i] = -sum / row[i];
    }
    double* w = theta_.data() + l * m;
    for (Index r = 0; r < m; ++r) w[order_[at(r)]] = y[r];
    orthogonalise(w, theta_.data(), l, m);
    const double norm = std::sqrt(dot(w, w, m));
    if (!(norm > 0.0) || !std::isfinite(norm)) return -1.0;
    for (Index r = 0; r < m; ++r) w[r] /= norm;
    alpha_[at(l)] = dot(w, mean_.data(), m);
  }

  // Each sample point's residual: its carriers' largest squared distance
  // from the model, as the carrier selection takes it. Carrier by carrier
  // in the inner loops, which have no chain of dependent additions.
  const std::size_t n = sample_.size();
  const Index count = static_cast<Index>(n) * f_;
  std::fill(form_.begin(), form_.end(), 0.0);
  for (int l = 0; l < k_; ++l) {
    const double* w = theta_.data() + l * m;
    std::fill(distance_.begin(), distance_.end(), -alpha_[at(l)]);
    for (Index r = 0; r < m; ++r) {
      const double* row = sampleRows_.data() + r * count;
      const double t = w[r];
      for (Index c = 0; c < count; ++c) distance_[at(c)] += t * row[c];
    }
    for (Index c = 0; c < count; ++c) form_[at(c)] += distance_[at(c)] * distance_[at(c)];
  }
  for (std::size_t j = 0; j < n; ++j) {
    double best = form_[j * at(f_)];
    for (int carrier = 1; carrier < f_; ++carrier)
      best = std::max(best, form_[j * at(f_) + at(carrier)]);
    residual_[j] = std::isfinite(best) ? best : std::numeric_limits<double>::max();
  }
  sortValues(residual_.data(), residual_.size(), sortKeys_);
  for (std::size_t i = 1; i < n; ++i) residual_[i] += residual_[i - 1];
  double score = 0.0;
  for (const double t : fractions_) {
    const std::size_t idx = std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * t));
    if (idx > 0)
      score =
          std::max(score, (static_cast<double>(idx) - h_) / (std::sqrt(residual_[idx]) + offset_));
  }
  return score;
}

}  // namespace robustfit
