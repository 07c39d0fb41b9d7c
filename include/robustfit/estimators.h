// Estimators that go from a user's points to a model and an inlier mask in
// one call: lines, planes and hyperplanes, affine subspaces, homographies and
// fundamental matrices, one structure or several. No inlier threshold is
// needed: the noise scale is found from the data.
//
// Points are rows, as MATLAB stores them: an n × d array, column-major, so
// coordinate j of point i is element i + j·n; they must be finite. Masks have
// one entry per point (1 = inlier). Every estimator:
//   1. represents the points by carriers (and, for two-view models, the
//      carriers' covariances by first-order propagation of the pixel noise);
//   2. draws elemental subsets with a seeded generator (for two-view
//      structures among others, in fitMultipleRobust, every other one from a
//      neighbourhood in the first image), screening degenerate ones, until an all-inlier subset has been drawn with the requested
//      confidence (or maxTrials subsets are drawn), judging the inlier share
//      conservatively once a subset stands out from chance: the smaller of
//      the points standing out about the best-scored subset and of the most
//      meaningful subset's group;
//   3. scores the subsets at 40 candidate inlier fractions (for homographies,
//      once a subset stands out, only those that a quick look on a few
//      points finds promising) and tests the best-scored against chance
//      (the a contrario test, estimators/a_contrario.h), refitting those
//      near the best to the points of their group (local optimisation) and,
//      when the whole data rarely give a subset of the most meaningful
//      group, drawing minimal subsets from that group alone, where a tighter
//      structure inside a wide group is found far sooner (inner sampling);
//      the noise scale comes from the most meaningful one's band, guarded
//      by its group: a residual model swamped by outliers, or collapsed onto
//      the points that define a model, is fitted again from the group's
//      scale;
//   4. fits by kernel mode search over the most promising subsets (and, when
//      asked, refines the winner on the Grassmann manifold);
//   5. separates inliers from outliers with a two-component model of the
//      residuals (Gaussian noise about the model, locally uniform outliers),
//      which also re-estimates the noise scale;
//   6. polishes the model by least squares on the inliers and separates again,
//      until the inlier set no longer changes, for the fit's model, the most
//      meaningful one's, runners-up and local optimisations of the winner,
//      and keeps the one that stands out most from chance among those the
//      data can hold; for fundamental matrices, a seven-point search
//      (estimators/seven_point_search.h) and, when a plane dominates the
//      winner's inliers, a re-estimate from the plane and parallax
//      (estimators/plane_parallax.h) replace a winner that stands out when
//      they stand out more; its inliers are those below a threshold counted
//      on its residuals (matches of uneven accuracy keep their tail);
//   7. tests that model against chance: data whose model does not stand out
//      (or is degenerate) hold no model.
// The same call gives the same answer on every run: the subsets come from a
// std::mt19937_64 seeded with `seed` and an integer mapping of our own.
// Sizes or options outside their contract, and points that are not finite,
// throw std::invalid_argument; data that hold no model (no model stands out
// from chance in the a contrario test, estimators/a_contrario.h, or the one
// found is degenerate) throw EstimationError("noModel")
// (robustfit/estimation_error.h), or, with returnFailures, come back with
// info.modelFound false.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "robustfit/estimation_error.h"
#include "robustfit/kernel.h"
#include "robustfit/report.h"

namespace robustfit {

struct EstimatorOptions {
  // The noise's standard deviation in the model's units (distance for
  // hyperplanes and subspaces, pixels for two-view models); 0 finds it.
  double noiseSigma = 0.0;
  // The kernel bandwidth in the same units; 0 takes 3 × the noise scale.
  double bandwidth = 0.0;
  // An inlier threshold in the same units (pixels of Sampson distance for
  // two-view models, distance for hyperplanes and subspaces); 0 finds the
  // threshold from the data. Given, it bypasses the automatic scale: a point
  // is an inlier when its residual is below maxDistance (info.threshold is
  // maxDistance), the noise scale is maxDistance / 3 unless noiseSigma is
  // given, and the bandwidth 3 × the noise scale (maxDistance itself) unless
  // bandwidth is given.
  double maxDistance = 0.0;
  // A quality per point (per match for two-view models), higher = better, or
  // empty. Given, the subsets are drawn PROSAC-style (ProgressiveSampler,
  // estimators/subset_sampler.h, with growthDraws = maxTrials): the first
  // from the best-scored points, each later one from a pool of the
  // best-scored that grows with the draws until, after at most
  // maxTrials + n of them, it holds every point the subsets come from
  // (all n, or the random sample of RANKING_SAMPLE they are ranked on when
  // there are more). Only the order of the scores matters (ties keep the
  // points' order); they must be finite.
  std::vector<double> matchScores;
  KernelType kernel = Epanechnikov;
  // Largest number of (non-degenerate) subsets drawn.
  int maxTrials = 1000;
  // Drawing stops once an all-inlier subset has been drawn with this
  // probability, given the inlier fraction found so far (0 < confidence < 1).
  double confidence = 0.99;
  // Grassmann refinement of the fit's best hypothesis before the polish. Off
  // by default: the polish that follows reaches the same accuracy, and a
  // refinement can cost as much as the rest of the call (bench/README.md,
  // "Design measurements").
  bool refine = false;
  // Least-squares polish on the inliers, alternating with the separation.
  bool polish = true;
  std::uint64_t seed = 0;
  // Threads of the fit, the subset scoring and, for many points, the passes
  // over them (residuals, the residual mixture, the polish;
  // robustfit/threads.h): 0 chooses from the size of each call, at most all
  // hardware threads; a positive count is used as given.
  // ROBUSTFIT_NUM_THREADS caps both. The
  // result is the same for every count.
  int numThreads = 0;
  // Receives progress lines (subsets drawn, scale found, polish passes); may
  // be empty.
  ReportSink progress;
  // Data that hold no model (EstimateInfo::modelFound false: the model
  // found does not stand out from chance, it is degenerate, or every subset
  // was) throw EstimationError("noModel", why) unless this is set; then the
  // model is returned (for data no subset could fix a model of, the least-
  // squares model of all points, or any finite one) with modelFound false
  // and the reason in EstimateInfo::failure.
  bool returnFailures = false;
};

// What a fit found, in the model's units.
struct EstimateInfo {
  double noiseScale = 0.0;      // estimated standard deviation of the inliers' noise
  double bandwidth = 0.0;       // kernel bandwidth used by the fit
  double threshold = 0.0;       // residual below which a point is an inlier
  double score = 0.0;           // kernel score of the fitted hypothesis
  double inlierFraction = 0.0;  // fraction used to decide how many subsets to draw
  int trials = 0;               // subsets drawn (degenerate ones not counted)
  int refinements = 0;          // Grassmann refinements attempted
  int polishIterations = 0;     // least-squares passes
  int inlierCount = 0;
  // The test of the model against chance and its value: "nfa", the a
  // contrario number of false alarms (estimators/a_contrario.h), whose value
  // here is log10 of its smallest value over the model's counts of points.
  // Below 0 the model stands out: fewer than one group of points as tight
  // about a model is expected in data without structure. +∞ when no model
  // could be tested.
  const char* test = "nfa";
  double testValue = HUGE_VAL;
  // False when the data hold no model: testValue ≥ 0, a degenerate model, or
  // no subset that fixes one; `failure` then says why (the message of the
  // EstimationError thrown without EstimatorOptions::returnFailures).
  bool modelFound = true;
  std::string failure;
};

struct HyperplaneEstimate {
  std::vector<double> normal;  // d, unit; its largest-magnitude entry is positive
  double offset = 0.0;         // normalᵀ·x = offset on the hyperplane
  std::vector<unsigned char> inliers;  // n
  EstimateInfo info;
};

struct SubspaceEstimate {
  std::vector<double> basis;    // d × dim, orthonormal columns, by decreasing spread of the inliers
  std::vector<double> normals;  // d × (d − dim), orthonormal, orthogonal to the basis
  std::vector<double> point;    // d: the inliers' centroid projected onto the subspace
  std::vector<unsigned char> inliers;
  EstimateInfo info;
};

struct TwoViewEstimate {
  // Homography: x2 ~ H·[x1; 1], H(3,3) = 1 unless it is near 0 (then unit
  // Frobenius norm). Fundamental matrix: [x2 1]·F·[x1; 1] = 0, rank 2, unit
  // Frobenius norm, largest-magnitude entry positive. 3 × 3, column-major.
  std::vector<double> matrix;
  std::vector<unsigned char> inliers;
  EstimateInfo info;
};

// points: n × d (d ≥ 2), n ≥ d. A line for d = 2, a plane for d = 3.
HyperplaneEstimate fitHyperplaneRobust(const double* points, int pointCount, int dimension,
                                       const EstimatorOptions& options = {});

// An affine subspace of dimension `subspaceDim` (1 ≤ subspaceDim < d) through
// n ≥ subspaceDim + 1 points of dimension d.
SubspaceEstimate fitSubspaceRobust(const double* points, int pointCount, int dimension,
                                   int subspaceDim, const EstimatorOptions& options = {});

// x1, x2: n × 2 pixel coordinates of matched points, n ≥ 4.
TwoViewEstimate estimateHomographyRobust(const double* x1, const double* x2, int pointCount,
                                         const EstimatorOptions& options = {});

// x1, x2: n × 2 pixel coordinates of matched points, n ≥ 8.
TwoViewEstimate estimateFundamentalRobust(const double* x1, const double* x2, int pointCount,
                                          const EstimatorOptions& options = {});

enum class ModelKind { Hyperplane, Subspace, Homography, Fundamental };

struct MultipleOptions {
  EstimatorOptions estimator;
  int maxModels = 10;
  // A structure needs at least this many inliers; 0 takes max(2·h, 10), h
  // the minimal subset size.
  int minInliers = 0;
  // Subspace dimension for ModelKind::Subspace.
  int subspaceDim = 1;
};

// The structures found, in the order found, as the single estimators return
// them: in `hyperplanes` for ModelKind::Hyperplane, `subspaces` for
// ModelKind::Subspace, `twoViews` for ModelKind::Homography and
// ModelKind::Fundamental (the other vectors stay empty). Structure j
// (0-based) has the model fields of its kind, `inliers` over all n points (1
// for the points labelled j + 1: its inliers among the points no earlier
// structure took) and the `info` of its fit.
struct MultipleEstimate {
  ModelKind kind = ModelKind::Hyperplane;
  std::vector<HyperplaneEstimate> hyperplanes;
  std::vector<SubspaceEstimate> subspaces;
  std::vector<TwoViewEstimate> twoViews;
  std::vector<int> labels;  // n: 0 for outliers, j for structure j (1-based)

  // The number of structures found.
  std::size_t count() const {
    return hyperplanes.size() + subspaces.size() + twoViews.size();
  }
  // The info of structure j, 0 ≤ j < count().
  const EstimateInfo& info(std::size_t j) const {
    if (kind == ModelKind::Hyperplane) return hyperplanes.at(j).info;
    if (kind == ModelKind::Subspace) return subspaces.at(j).info;
    return twoViews.at(j).info;
  }
};

// Structures of one kind extracted one after another, each from the points no
// earlier structure took; then a point inside the bands of several structures
// goes to the one under which it is likeliest (its share of the points times
// the density of the point's residual under its noise scale). data: n × d points, or n × 4 [x1 x2] for two-view
// models. Stops after maxModels, when the remaining points hold no structure
// with minInliers inliers standing out from the outliers around it, or when
// fewer points than a minimal subset remain.
MultipleEstimate fitMultipleRobust(ModelKind kind, const double* data, int pointCount,
                                   int columns, const MultipleOptions& options = {});

// Points as the rows of an interleaved buffer, the layout most C++ code holds
// them in: coordinate j of point i is data[i·stride + j]. That is the layout
// of std::vector<std::array<double, 2>>, of an array of cv::Point2d or
// cv::Point3d (stride 2 or 3), of Eigen::Matrix2Xd / Matrix3Xd (d × n,
// column-major: stride d) and of a row-major n × d array; a stride larger
// than the dimension skips the fields between points (x, y, z, intensity
// records read as dimension 3, stride 4). The stride counts doubles, not
// bytes. The view does not own the buffer, which must outlive the call.
// (An n × d column-major array, such as Eigen::MatrixX2d, is the form the
// functions above take directly.)
//
//   std::vector<cv::Point2d> p1, p2;   // matched pixels
//   estimateHomographyRobust(PointRows(&p1[0].x, n, 2), PointRows(&p2[0].x, n, 2));
//   Eigen::Matrix3Xd cloud;            // one point per column
//   fitHyperplaneRobust(PointRows(cloud.data(), int(cloud.cols()), 3));
//
// The overloads below check the view (data given, count ≥ 0, dimension ≥ 1,
// stride ≥ dimension, count·stride addressable; for two-view models
// dimension 2 and as many points in both views; for several structures of
// a two-view kind, dimension 4: the rows [x1 y1 x2 y2]), throwing
// std::invalid_argument with a message that starts with
// "<function>:<identifier>:", copy the points into the column-major n × d
// form and call the function above: the results are those of the same
// points given column-major, bit for bit.
struct PointRows {
  const double* data = nullptr;
  int count = 0;
  int dimension = 0;
  std::ptrdiff_t stride = 0;  // doubles from one point to the next, ≥ dimension

  PointRows() = default;
  // Packed points: stride = dimension.
  PointRows(const double* values, int pointCount, int pointDimension)
      : data(values), count(pointCount), dimension(pointDimension), stride(pointDimension) {}
  PointRows(const double* values, int pointCount, int pointDimension, std::ptrdiff_t pointStride)
      : data(values), count(pointCount), dimension(pointDimension), stride(pointStride) {}
  // pointCount points of D coordinates each, e.g. the elements of a
  // std::vector<std::array<double, 2>>.
  template <std::size_t D>
  PointRows(const std::array<double, D>* points, int pointCount)
      : data(points ? points->data() : nullptr),
        count(pointCount),
        dimension(static_cast<int>(D)),
        stride(static_cast<std::ptrdiff_t>(D)) {
    static_assert(sizeof(std::array<double, D>) == D * sizeof(double),
                  "std::array<double, D> must hold its D doubles unpadded");
  }
};

HyperplaneEstimate fitHyperplaneRobust(const PointRows& points,
                                       const EstimatorOptions& options = {});

SubspaceEstimate fitSubspaceRobust(const PointRows& points, int subspaceDim,
                                   const EstimatorOptions& options = {});

TwoViewEstimate estimateHomographyRobust(const PointRows& x1, const PointRows& x2,
                                         const EstimatorOptions& options = {});

TwoViewEstimate estimateFundamentalRobust(const PointRows& x1, const PointRows& x2,
                                          const EstimatorOptions& options = {});

MultipleEstimate fitMultipleRobust(ModelKind kind, const PointRows& data,
                                   const MultipleOptions& options = {});

}  // namespace robustfit
