// The estimators on interleaved points (PointRows): the same points as rows
// of a buffer, with a stride beyond the dimension (the gaps hold NaN, so a
// misread cannot pass unnoticed) or packed as std::array, give the bits of
// the column-major call; a view that cannot be read as points throws with
// an identifier naming the fault.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimator_scenes.h"
#include "robustfit/estimators.h"

namespace robustfit {
namespace {

using testing_support::Scene;

// Arithmetic with a NaN gives NaN, so a coordinate read from a gap carries through to the result,
// where a 0 might go unseen.
constexpr double GAP = std::numeric_limits<double>::quiet_NaN();

// Columns first ... first + dimension - 1 of the scene's column-major data as
// rows of `stride` doubles, NaN between the points.
std::vector<double> rows(const Scene& s, int first, int dimension, int stride) {
  // The cast applies to s.n before the product, so the size is computed in size_t. With dimension
  // 2 and stride 3, point 4 fills elements 12 and 13, and 14 stays NaN. The last point has its gap
  // too, and a stride equal to the dimension leaves none.
  std::vector<double> out(static_cast<std::size_t>(s.n) * stride, GAP);
  for (int i = 0; i < s.n; ++i)
    for (int j = 0; j < dimension; ++j)
      out[static_cast<std::size_t>(i) * stride + j] = s.at(i, first + j);
  return out;
}

// Columns first and first + 1 as packed pairs. A view of them is built from the pointer and the
// count alone, so this also covers the constructor that takes the dimension and stride from the
// element type.
std::vector<std::array<double, 2>> pixelArrays(const Scene& s, int first) {
  std::vector<std::array<double, 2>> out(static_cast<std::size_t>(s.n));
  for (int i = 0; i < s.n; ++i)
    out[static_cast<std::size_t>(i)] = {s.at(i, first), s.at(i, first + 1)};
  return out;
}

// Everything an estimate holds, as doubles, for a comparison of bits.
void append(std::vector<double>& out, const EstimateInfo& i) {
  // Eleven values in a fixed order; the check on sizes in the first test counts on that number.
  // Counts and the flag become doubles so that one comparison covers them all.
  out.insert(out.end(), {i.noiseScale, i.bandwidth, i.threshold, i.score, i.inlierFraction,
                         double(i.trials), double(i.refinements), double(i.polishIterations),
                         double(i.inlierCount), i.testValue, double(i.modelFound)});
}
void append(std::vector<double>& out, const std::vector<unsigned char>& mask) {
  for (const unsigned char m : mask) out.push_back(m);
}
// No separators are needed between the parts, since both results of a case are flattened in the
// same way. A line with a mask of 100 entries gives 2 + 1 + 100 + 11 = 114 values.
std::vector<double> bits(const HyperplaneEstimate& e) {
  std::vector<double> out = e.normal;
  out.push_back(e.offset);
  append(out, e.inliers);
  append(out, e.info);
  return out;
}
std::vector<double> bits(const SubspaceEstimate& e) {
  std::vector<double> out = e.basis;
  out.insert(out.end(), e.normals.begin(), e.normals.end());
  out.insert(out.end(), e.point.begin(), e.point.end());
  append(out, e.inliers);
  append(out, e.info);
  return out;
}
std::vector<double> bits(const TwoViewEstimate& e) {
  std::vector<double> out = e.matrix;
  append(out, e.inliers);
  append(out, e.info);
  return out;
}
// The structures follow the labels in the order they are listed, so the same structures in another
// order count as a difference.
std::vector<double> bits(const MultipleEstimate& e) {
  std::vector<double> out(e.labels.begin(), e.labels.end());
  for (const HyperplaneEstimate& h : e.hyperplanes) {
    const std::vector<double> b = bits(h);
    out.insert(out.end(), b.begin(), b.end());
  }
  for (const TwoViewEstimate& t : e.twoViews) {
    const std::vector<double> b = bits(t);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The sizes are compared first because memcmp reads a.size() doubles from both. Unlike ==, a
// comparison of bytes tells 0.0 from -0.0 and lets a NaN equal its own copy.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Both calls of a case use the same options, so equal bits also require that an estimator repeats
// itself exactly on the same points.
TEST(PointRows, InterleavedPointsGiveTheBitsOfColumnMajorOnes) {
  const Scene line = testing_support::hyperplaneScene({0.6, 0.8}, 0.5, 60, 40, 0.01, 1);
  const Scene plane = testing_support::hyperplaneScene({0.36, 0.48, 0.8}, 0.5, 60, 40, 0.01, 2);
  const Scene subspace = testing_support::subspaceScene(5, 2, 60, 40, 0.01, 3);
  const Scene homography = testing_support::homographyScene(60, 40, 1.0, 4);
  const Scene fundamental = testing_support::fundamentalScene(60, 40, 1.0, 5);
  // Two lines for the structures one after another.
  Scene lines = testing_support::hyperplaneScene({0.6, 0.8}, 0.5, 60, 20, 0.005, 6);
  {
    // The normals are perpendicular, 0.6 · 0.8 - 0.8 · 0.6 = 0, so the two lines are clearly
    // distinct structures.
    const Scene other = testing_support::hyperplaneScene({0.8, -0.6}, 0.1, 60, 0, 0.005, 7);
    std::vector<double> data;
    // Column-major data cannot be joined by appending one scene to the other: the x of both scenes
    // must come before the y of both. With 80 and 60 points, the y values start at element 140.
    for (int j = 0; j < 2; ++j)
      for (const Scene* s : {static_cast<const Scene*>(&lines), &other})
        for (int i = 0; i < s->n; ++i) data.push_back(s->at(i, j));
    // The count changes only after the loop, which still reads it as the size of the first scene.
    lines.n += other.n;
    lines.data = data;
  }
  // The views made below point into these buffers, so the buffers must live until the estimators
  // return. For the fundamental matrix, one image is packed and the other has gaps, which shows
  // that each view keeps its own stride.
  const std::vector<double> lineRows = rows(line, 0, 2, 3), planeRows = rows(plane, 0, 3, 4),
                            subspaceRows = rows(subspace, 0, 5, 7),
                            h1 = rows(homography, 0, 2, 3), f1 = rows(fundamental, 0, 2, 2),
                            f2 = rows(fundamental, 2, 2, 5), linesRows = rows(lines, 0, 2, 4),
                            matchRows = rows(homography, 0, 4, 6);
  const std::vector<std::array<double, 2>> h2 = pixelArrays(homography, 2);

  MultipleOptions several;
  // The scene of lines holds two, so a limit of 3 cuts neither off.
  several.maxModels = 3;
  // The estimates are computed while this table is filled, so an exception from an estimator ends
  // the test before any case is compared.
  const struct {
    const char* name;
    std::vector<double> columnMajor, interleaved;
  } cases[] = {
      {"line, stride 3", bits(fitHyperplaneRobust(line.data.data(), line.n, 2)),
       bits(fitHyperplaneRobust(PointRows(lineRows.data(), line.n, 2, 3)))},
      {"plane, stride 4", bits(fitHyperplaneRobust(plane.data.data(), plane.n, 3)),
       bits(fitHyperplaneRobust(PointRows(planeRows.data(), plane.n, 3, 4)))},
      {"subspace, stride 7", bits(fitSubspaceRobust(subspace.data.data(), subspace.n, 5, 2)),
       bits(fitSubspaceRobust(PointRows(subspaceRows.data(), subspace.n, 5, 7), 2))},
      {"homography, stride 3 and std::array",
       bits(estimateHomographyRobust(homography.x1(), homography.x2(), homography.n)),
       bits(estimateHomographyRobust(PointRows(h1.data(), homography.n, 2, 3),
                                     PointRows(h2.data(), homography.n)))},
      {"fundamental matrix, strides 2 and 5",
       bits(estimateFundamentalRobust(fundamental.x1(), fundamental.x2(), fundamental.n)),
       bits(estimateFundamentalRobust(PointRows(f1.data(), fundamental.n, 2),
                                      PointRows(f2.data(), fundamental.n, 2, 5)))},
      {"lines one after another, stride 4",
       bits(fitMultipleRobust(ModelKind::Hyperplane, lines.data.data(), lines.n, 2, several)),
       bits(fitMultipleRobust(ModelKind::Hyperplane, PointRows(linesRows.data(), lines.n, 2, 4),
                              several))},
      {"homographies one after another, rows [x1 y1 x2 y2], stride 6",
       bits(fitMultipleRobust(ModelKind::Homography, homography.data.data(), homography.n, 4,
                              several)),
       bits(fitMultipleRobust(ModelKind::Homography,
                              PointRows(matchRows.data(), homography.n, 4, 6), several))},
  };
  for (const auto& c : cases) {
    // The run information alone makes 11 values, so a larger size asks for something besides it in
    // the comparison.
    EXPECT_GT(c.columnMajor.size(), 11u) << c.name;
    EXPECT_TRUE(sameBits(c.interleaved, c.columnMajor)) << c.name;
  }
}

TEST(PointRows, ViewsThatAreNotPointsThrowNamingTheFault) {
  // Forty doubles cover what the views over it would read, up to 20 points of 2 coordinates,
  // except in the case with the huge stride, which has to be refused before any point is read.
  const std::vector<double> buffer(40, 0.5);
  const double* p = buffer.data();
  // With a 64-bit ptrdiff_t this is 2^61 - 1, and 8 times that is 2^64 - 8, beyond the largest
  // value 2^63 - 1. The product itself overflows, so a check cannot simply multiply and compare.
  const std::ptrdiff_t huge = std::numeric_limits<std::ptrdiff_t>::max() / 4;
  const struct {
    const char* name;
    // A plain function pointer, to which only lambdas without captures convert; the buffer and the
    // huge stride therefore come in as arguments.
    void (*call)(const double*, std::ptrdiff_t);
    const char* starts;
  } cases[] = {
      {"stride below the dimension",
       [](const double* x, std::ptrdiff_t) { fitHyperplaneRobust(PointRows(x, 20, 2, 1)); },
       "fitHyperplaneRobust:badStride: points.stride (doubles from one point to the next) must "
       "be at least points.dimension = 2; got 1."},
      {"negative count",
       [](const double* x, std::ptrdiff_t) { fitSubspaceRobust(PointRows(x, -1, 3), 1); },
       "fitSubspaceRobust:badSize: points.count must be at least 0; got -1."},
      {"dimension 0",
       [](const double* x, std::ptrdiff_t) { fitHyperplaneRobust(PointRows(x, 10, 0)); },
       "fitHyperplaneRobust:badSize: points.dimension must be at least 1; got 0."},
      {"no data",
       [](const double*, std::ptrdiff_t) { fitHyperplaneRobust(PointRows(nullptr, 10, 2)); },
       "fitHyperplaneRobust:nullInput: points.data must be given."},
      {"count times stride beyond the address space",
       [](const double* x, std::ptrdiff_t s) { fitHyperplaneRobust(PointRows(x, 8, 2, s)); },
       "fitHyperplaneRobust:badSize: points.count * points.stride must be addressable; got 8 * "},
      {"three coordinates for a homography",
       [](const double* x, std::ptrdiff_t) {
         // The first view is valid, so the message has to name x2 as the one at fault.
         estimateHomographyRobust(PointRows(x, 10, 2), PointRows(x, 10, 3));
       },
       "estimateHomographyRobust:badSize: x2.dimension must be 2 (pixel x, y); got 3."},
      {"unequal counts",
       [](const double* x, std::ptrdiff_t) {
         // Each view is valid by itself; only the two together are refused.
         estimateFundamentalRobust(PointRows(x, 10, 2), PointRows(x, 9, 2));
       },
       "estimateFundamentalRobust:badSize: x1.count and x2.count must be equal (one match per "
       "point); got 10 and 9."},
      {"two columns for two-view structures",
       [](const double* x, std::ptrdiff_t) {
         // Two columns would do for lines; it is the kind of model that requires four.
         fitMultipleRobust(ModelKind::Fundamental, PointRows(x, 20, 2));
       },
       "fitMultipleRobust:badSize: data.dimension must be 4 (the rows [x1 y1 x2 y2]); got 2."},
  };
  for (const auto& c : cases) {
    try {
      c.call(p, huge);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::invalid_argument& e) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix. The rest of the message stays free, as the digits of the huge stride depend on the
      // platform.
      EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0u) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace robustfit
