// The nearest neighbours of points in an image, for subsets drawn from
// neighbourhoods: a grid of square cells over the candidates' bounding box,
// searched in rings of cells about a point's own.
#pragma once

#include <utility>
#include <vector>

namespace robustfit {

// About this many candidates to a cell.
constexpr double NEIGHBOUR_CELL_POINTS = 4.0;

class NeighbourGrid {
 public:
  // location: 2 values (x, y) per point, for points 0 … location.size()/2 − 1;
  // candidates: the points that may be neighbours (distinct, each in range);
  // count: neighbours per point, 1 ≤ count ≤ candidates.size() − 1.
  // Throws std::invalid_argument otherwise, or for a location that is not
  // finite.
  NeighbourGrid(std::vector<double> location, std::vector<int> candidates, int count);

  int count() const { return count_; }
  // The `count` candidates nearest point p (p itself left out), by
  // increasing distance, ties by increasing number: what sorting every
  // candidate by (squared distance, number) gives. Found on the first call
  // for p and kept; valid while the grid lives.
  const int* of(int p);

 private:
  std::vector<double> location_;
  std::vector<int> candidates_;
  int count_;
  double x0_ = 0.0, y0_ = 0.0, cell_ = 1.0;
  // Coordinates are taken times this (1, or ½ when the box's sides would
  // overflow) for the cells; cell_ is in those units.
  double scale_ = 1.0;
  int columns_ = 1, rows_ = 1;
  std::vector<int> cellStart_, cellPoints_;  // candidates by cell, row by row
  std::vector<int> neighbours_;              // count per point
  std::vector<unsigned char> found_;
  std::vector<std::pair<double, int>> near_;  // work space
  int cellIndex(double x, double y) const;
};

}  // namespace robustfit
