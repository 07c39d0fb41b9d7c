// The estimators on points given as the rows of an interleaved buffer
// (PointRows): the view is checked, copied into the column-major n × d form
// the estimators read, and handed to them, so both forms give the same bits.
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "robustfit/estimators.h"

namespace robustfit {
namespace {

// Throws in every case, so a check that calls it needs no return after it. The text reads
// function:id: message, for example "fitSubspaceRobust:badSize: points.count must be at least 0;
// got -1."
[[noreturn]] void fail(const char* function, const char* id, const std::string& message) {
  throw std::invalid_argument(std::string(function) + ":" + id + ": " + message);
}

// A view that can be read as `count` points of `dimension` doubles each:
// a buffer, sizes in range, and consecutive points that do not overlap.
void requireView(const char* function, const char* name, const PointRows& p) {
  // The order of the checks matters: the later ones rely on count being at least 0 and stride at
  // least 1, which the earlier ones have established.
  const std::string n(name);
  if (p.count < 0)
    fail(function, "badSize", n + ".count must be at least 0; got " + std::to_string(p.count) +
                                  ".");
  if (p.dimension < 1)
    fail(function, "badSize",
         n + ".dimension must be at least 1; got " + std::to_string(p.dimension) + ".");
  // A stride above the dimension is allowed and skips the doubles between points: dimension 2 with
  // stride 3 reads two values and passes over one.
  if (p.stride < p.dimension)
    fail(function, "badStride",
         n + ".stride (doubles from one point to the next) must be at least " + n +
             ".dimension = " + std::to_string(p.dimension) + "; got " +
             std::to_string(p.stride) + ".");
  // Dividing the limit by count avoids forming count * stride, which could itself overflow; count
  // > 0 keeps the division defined. columnMajor relies on this bound for its row offsets.
  if (p.count > 0 && p.stride > std::numeric_limits<std::ptrdiff_t>::max() / p.count)
    fail(function, "badSize",
         n + ".count * " + n + ".stride must be addressable; got " + std::to_string(p.count) +
             " * " + std::to_string(p.stride) + ".");
  // A null buffer is accepted with zero points, since columnMajor then reads no row.
  if (!p.data && p.count > 0) fail(function, "nullInput", n + ".data must be given.");
}

void requireDimension(const char* function, const char* name, const PointRows& p, int dimension,
                      const char* what) {
  if (p.dimension != dimension)
    fail(function, "badSize",
         std::string(name) + ".dimension must be " + std::to_string(dimension) + " (" + what +
             "); got " + std::to_string(p.dimension) + ".");
}

// Two views' matches: x, y in both, as many points in each.
void requireMatches(const char* function, const PointRows& x1, const PointRows& x2) {
  requireView(function, "x1", x1);
  requireView(function, "x2", x2);
  requireDimension(function, "x1", x1, 2, "pixel x, y");
  requireDimension(function, "x2", x2, 2, "pixel x, y");
  // Only x1.count is handed on with the two copies, so it has to hold for x2 as well.
  if (x1.count != x2.count)
    fail(function, "badSize",
         "x1.count and x2.count must be equal (one match per point); got " +
             std::to_string(x1.count) + " and " + std::to_string(x2.count) + ".");
}

// The points as an n × d column-major array.
std::vector<double> columnMajor(const PointRows& p) {
  // The conversions to unsigned need the count and dimension requireView has already accepted; a
  // negative value would turn into a huge size.
  const auto n = static_cast<std::size_t>(p.count);
  const auto d = static_cast<std::size_t>(p.dimension);
  std::vector<double> out(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    // The offset is formed in ptrdiff_t, the type whose range requireView checked count * stride
    // against.
    const double* row = p.data + static_cast<std::ptrdiff_t>(i) * p.stride;
    // Coordinate j of all points lies together, n entries long: with n = 3 and d = 2, the second
    // coordinate of point 1 goes to out[1 + 1 * 3] = out[4].
    for (std::size_t j = 0; j < d; ++j) out[i + j * n] = row[j];
  }
  return out;
}

}  // namespace

HyperplaneEstimate fitHyperplaneRobust(const PointRows& points, const EstimatorOptions& options) {
  requireView("fitHyperplaneRobust", "points", points);
  const std::vector<double> x = columnMajor(points);
  // The pointer argument selects the overload on column-major arrays, so this is not a recursive
  // call.
  return fitHyperplaneRobust(x.data(), points.count, points.dimension, options);
}

SubspaceEstimate fitSubspaceRobust(const PointRows& points, int subspaceDim,
                                   const EstimatorOptions& options) {
  requireView("fitSubspaceRobust", "points", points);
  const std::vector<double> x = columnMajor(points);
  return fitSubspaceRobust(x.data(), points.count, points.dimension, subspaceDim, options);
}

TwoViewEstimate estimateHomographyRobust(const PointRows& x1, const PointRows& x2,
                                         const EstimatorOptions& options) {
  requireMatches("estimateHomographyRobust", x1, x2);
  // Each view is packed by its own stride, so x1 and x2 may be laid out differently.
  const std::vector<double> a = columnMajor(x1), b = columnMajor(x2);
  return estimateHomographyRobust(a.data(), b.data(), x1.count, options);
}

TwoViewEstimate estimateFundamentalRobust(const PointRows& x1, const PointRows& x2,
                                          const EstimatorOptions& options) {
  requireMatches("estimateFundamentalRobust", x1, x2);
  const std::vector<double> a = columnMajor(x1), b = columnMajor(x2);
  return estimateFundamentalRobust(a.data(), b.data(), x1.count, options);
}

MultipleEstimate fitMultipleRobust(ModelKind kind, const PointRows& data,
                                   const MultipleOptions& options) {
  requireView("fitMultipleRobust", "data", data);
  // For these two kinds a row holds a whole match, so one buffer carries both views and the copy
  // has four columns; other kinds keep the dimension given.
  if (kind == ModelKind::Homography || kind == ModelKind::Fundamental)
    requireDimension("fitMultipleRobust", "data", data, 4, "the rows [x1 y1 x2 y2]");
  const std::vector<double> x = columnMajor(data);
  return fitMultipleRobust(kind, x.data(), data.count, data.dimension, options);
}

}  // namespace robustfit
