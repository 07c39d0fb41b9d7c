#include "estimators/neighbour_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace robustfit {
namespace {

// Cells per side at most: a long thin box keeps a grid of bounded size.
constexpr int MAX_CELLS_PER_SIDE = 1024;

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

NeighbourGrid::NeighbourGrid(std::vector<double> location, std::vector<int> candidates,
                             int count)
    : location_(std::move(location)), candidates_(std::move(candidates)), count_(count) {
  const int n = static_cast<int>(location_.size() / 2);
  if (count_ < 1 || count_ + 1 > static_cast<int>(candidates_.size()))
    throw std::invalid_argument("NeighbourGrid: count must lie in 1 ... candidates - 1");
  for (const double v : location_)
    if (!std::isfinite(v)) throw std::invalid_argument("NeighbourGrid: locations must be finite");
  double x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  x0_ = y0_ = HUGE_VAL;
  for (const int c : candidates_) {
    if (c < 0 || c >= n) throw std::invalid_argument("NeighbourGrid: candidate out of range");
    x0_ = std::min(x0_, location_[at(2 * c)]), x1 = std::max(x1, location_[at(2 * c)]);
    y0_ = std::min(y0_, location_[at(2 * c + 1)]), y1 = std::max(y1, location_[at(2 * c + 1)]);
  }
  double width = x1 - x0_, height = y1 - y0_;
  // Sides beyond the largest double (places near ±DBL_MAX): the cells are
  // laid on halved coordinates, whose differences are finite.
  if (!std::isfinite(width) || !std::isfinite(height)) {
    scale_ = 0.5;
    width = 0.5 * x1 - 0.5 * x0_, height = 0.5 * y1 - 0.5 * y0_;
  }
  const double cells = std::max(1.0, static_cast<double>(candidates_.size()) / NEIGHBOUR_CELL_POINTS);
  cell_ = std::sqrt(width * height / cells);
  // A box of no area (points on a line or at one place): cells along its
  // longer side.
  if (!(cell_ > 0.0) || !std::isfinite(cell_)) cell_ = std::max(width, height) / cells;
  if (!(cell_ > 0.0) || !std::isfinite(cell_)) cell_ = 1.0;
  columns_ = static_cast<int>(std::min<double>(MAX_CELLS_PER_SIDE, width / cell_ + 1.0));
  rows_ = static_cast<int>(std::min<double>(MAX_CELLS_PER_SIDE, height / cell_ + 1.0));
  std::vector<int> cellOf(candidates_.size());
  cellStart_.assign(at(columns_) * at(rows_) + 1, 0);
  for (std::size_t q = 0; q < candidates_.size(); ++q) {
    const int c = candidates_[q];
    cellOf[q] = cellIndex(location_[at(2 * c)], location_[at(2 * c + 1)]);
    ++cellStart_[at(cellOf[q]) + 1];
  }
  for (std::size_t g = 1; g < cellStart_.size(); ++g) cellStart_[g] += cellStart_[g - 1];
  cellPoints_.resize(candidates_.size());
  std::vector<int> filled(cellStart_.begin(), cellStart_.end() - 1);
  for (std::size_t q = 0; q < candidates_.size(); ++q)
    cellPoints_[at(filled[at(cellOf[q])]++)] = candidates_[q];
  neighbours_.resize(at(n) * at(count_));
  found_.assign(at(n), 0);
}

int NeighbourGrid::cellIndex(double x, double y) const {
  // Clamped before the conversion to int, which must be given a value in
  // range.
  const auto cellOf = [this](double offset, int cells) {
    const double g = std::floor(offset / cell_);
    return g >= cells - 1 ? cells - 1 : g > 0.0 ? static_cast<int>(g) : 0;
  };
  if (scale_ == 1.0) return cellOf(x - x0_, columns_) + cellOf(y - y0_, rows_) * columns_;
  return cellOf(scale_ * x - scale_ * x0_, columns_) +
         cellOf(scale_ * y - scale_ * y0_, rows_) * columns_;
}

const int* NeighbourGrid::of(int p) {
  if (p < 0 || p >= static_cast<int>(found_.size()))
    throw std::invalid_argument("NeighbourGrid: point out of range");
  int* out = neighbours_.data() + at(p) * at(count_);
  if (found_[at(p)]) return out;
  const double x = location_[at(2 * p)], y = location_[at(2 * p + 1)];
  const int own = cellIndex(x, y), gx = own % columns_, gy = own / columns_;
  near_.clear();
  for (int ring = 0;; ++ring) {
    for (int cy = std::max(0, gy - ring); cy <= std::min(rows_ - 1, gy + ring); ++cy)
      for (int cx = std::max(0, gx - ring); cx <= std::min(columns_ - 1, gx + ring); ++cx) {
        if (std::max(std::abs(cx - gx), std::abs(cy - gy)) != ring) continue;
        const int g = cx + cy * columns_;
        for (int e = cellStart_[at(g)]; e < cellStart_[at(g) + 1]; ++e) {
          const int c = cellPoints_[at(e)];
          if (c == p) continue;
          const double dx = location_[at(2 * c)] - x, dy = location_[at(2 * c + 1)] - y;
          near_.emplace_back(dx * dx + dy * dy, c);
        }
      }
    if (gx - ring <= 0 && gy - ring <= 0 && gx + ring >= columns_ - 1 && gy + ring >= rows_ - 1)
      break;  // every cell scanned
    if (static_cast<int>(near_.size()) >= count_) {
      // A point (x, y) outside its own cell's clamped range lies in an edge
      // cell, so a candidate outside the rings scanned is farther than
      // ring·cell from it; the count nearest found are the nearest of all
      // once the farthest of them is nearer than that.
      const double reach = ring * cell_ / scale_;
      std::nth_element(near_.begin(), near_.begin() + (count_ - 1), near_.end());
      if (near_[at(count_ - 1)].first < reach * reach) break;
    }
  }
  std::nth_element(near_.begin(), near_.begin() + (count_ - 1), near_.end());
  std::sort(near_.begin(), near_.begin() + count_);
  for (int q = 0; q < count_; ++q) out[q] = near_[at(q)].second;
  found_[at(p)] = 1;
  return out;
}

}  // namespace robustfit
